// The images' yardstick: a bare relay in a process of its own that takes
// WebSocket messages on loopback and writes each, with a newline, to its
// standard output, a pipe; the same physical path as an answer from the
// page through the server to the agent, without anything done on the way.
import { spawn } from 'node:child_process';
import { WebSocket } from 'ws';
import { wallNow } from './agent.mjs';

const RELAY = `
const { WebSocketServer } = require(process.argv[1]);
const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 1 << 30 });
server.on('listening', () => process.stderr.write(server.address().port + '\\n'));
server.on('connection', (socket) => socket.on('message', (data) => {
  process.stdout.write(data);
  process.stdout.write('\\n');
}));
`;

export async function startPipeRelay() {
  const wsPath = new URL('../../node_modules/ws/index.js', import.meta.url).pathname;
  const child = spawn(process.execPath, ['-e', RELAY, wsPath], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    child.stderr.once('data', (chunk) => resolve(Number(String(chunk).trim())));
    child.once('exit', (code) => reject(new Error(`the relay ended (${code})`)));
  });
  const client = new WebSocket(`ws://127.0.0.1:${port}`, { maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => { client.on('open', resolve); client.on('error', reject); });
  let waiting = null;
  child.stdout.on('data', (chunk) => {
    if (!waiting) return;
    waiting.left -= chunk.length;
    if (waiting.left <= 0) { const done = waiting.done; waiting = null; done(wallNow()); }
  });
  return {
    // ms from serialising `message` to its last byte read from the pipe.
    async send(message) {
      const at = wallNow();
      const text = JSON.stringify(message);
      const arrived = new Promise((done) => { waiting = { left: Buffer.byteLength(text) + 1, done }; });
      client.send(text);
      return (await arrived) - at;
    },
    stop() { client.close(); child.kill('SIGTERM'); },
  };
}
