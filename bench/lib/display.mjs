// A private X server and session bus for the benchmark, so the programs under
// test start the same way on every run and never touch the user's desktop.
import { spawn } from 'node:child_process';

function firstLine(stream, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${timeoutMs} ms`)), timeoutMs);
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on('end', () => {
      clearTimeout(timer);
      reject(new Error(`${what} exited before it was ready`));
    });
  });
}

/** Starts Xvfb and dbus-daemon; returns { display, busAddress, stop() }. */
export async function startDisplay() {
  const started = [];
  const stop = () => {
    for (const child of started.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
  };
  try {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    started.push(xvfb);
    xvfb.stderr.resume();
    const display = ':' + await firstLine(xvfb.stdio[3], 'Xvfb');

    // The bus's activation chatter on standard error is not the benchmark's output.
    const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    started.push(dbus);
    const busAddress = await firstLine(dbus.stdout, 'dbus-daemon');
    return { display, busAddress, stop };
  } catch (error) {
    stop();
    throw error;
  }
}
