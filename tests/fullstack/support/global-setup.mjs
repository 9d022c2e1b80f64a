// One X server and one session bus for the whole full-stack run, started here
// so the suite needs nothing set up by hand.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { artifactsDir } from './paths.mjs';

function readFirstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    stream.on('end', () => reject(new Error('stream ended before the first line')));
  });
}

export default async function setup({ provide }) {
  mkdirSync(artifactsDir, { recursive: true });

  // -noreset: by default the server resets when its last client leaves, and a
  // client that connects during the reset (a window starting while a test polls
  // with xdotool) is dropped and cannot open the display.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  xvfb.stderr.resume();
  const display = ':' + await readFirstLine(xvfb.stdio[3]);

  const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'pipe'] });
  // As root in a container the bus cannot raise its descriptor limit; it says
  // so on every start, and that is no fault of the run.
  dbus.stderr.setEncoding('utf8').on('data', (text) => {
    const lines = text.split('\n').filter((line) => line && !line.includes('Failed to set fd limit'));
    if (lines.length) process.stderr.write(lines.join('\n') + '\n');
  });
  const busAddress = await readFirstLine(dbus.stdout);

  process.env.DISPLAY = display;
  process.env.DBUS_SESSION_BUS_ADDRESS = busAddress;
  provide('display', display);
  provide('busAddress', busAddress);

  return () => {
    dbus.kill('SIGTERM');
    xvfb.kill('SIGTERM');
  };
}
