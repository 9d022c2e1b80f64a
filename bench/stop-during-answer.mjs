// What the agent waits for while the user's large answer is on its way: a
// ping written while a 70 MB page answer is read and fitted, and the server's
// exit after the agent closes its standard input at that moment. Usage:
//   node bench/stop-during-answer.mjs BIN_DIR [--runs N]
// No display: the window is a stand-in that exits at once, and the answer
// comes from a WebSocket client playing the page.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';
import WebSocket from 'ws';
import { startAgent, wallNow } from './lib/agent.mjs';
import { median, quantile } from './lib/stats.mjs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function parseArgs(argv) {
  const binDir = argv.find((arg, index) => !arg.startsWith('--') && !argv[index - 1]?.startsWith('--'));
  if (!binDir) throw new Error('usage: node bench/stop-during-answer.mjs BIN_DIR [--runs N]');
  const at = argv.indexOf('--runs');
  return { server: join(resolve(binDir), 'mcp-brenvar-server'), runs: Number(at >= 0 ? argv[at + 1] : 10) };
}

// Eight pictures of 6.3 MB as Base64: about 67 MB on the socket. Random bytes
// behind a PNG signature: the reading is measured, not the decoding.
const picture = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), randomBytes(6_300_000)]).toString('base64');

async function openPage(address) {
  const url = new URL(address);
  const socket = new WebSocket(`ws://${url.host}${url.pathname}/ws?lang=en`, { maxPayload: 256 * 1024 * 1024 });
  const inbox = [];
  socket.on('message', (data) => inbox.push(JSON.parse(data.toString())));
  await new Promise((done, fail) => { socket.once('open', done); socket.once('error', fail); });
  return { socket, inbox };
}

async function waitUntil(check, what, ms = 60000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
    await sleep(5);
  }
}

// One round: the answer is sent, and once the server reads it either a ping
// is written or standard input is closed. Times in ms from that write.
async function round(server, closeInput) {
  const agent = await startAgent(server, { env: { ...process.env, MCP_BRENVAR_DESKTOP: '/bin/true' } });
  const page = await openPage(agent.address);
  agent.call({ project_directory: '/tmp', summary: 'large answer', timeout: 600 });
  await waitUntil(() => page.inbox.some((m) => m.type === 'session_updated'), 'session');
  page.socket.send(JSON.stringify({
    type: 'submit_feedback', feedback: 'eight pictures',
    images: Array.from({ length: 8 }, (_, i) => ({ name: `p${i}.png`, type: 'image/png', data: picture })),
    settings: { image_size_limit: 0, enable_base64_detail: false },
  }));
  await waitUntil(() => /reading a page's message/.test(agent.stderr), 'reading');
  if (!closeInput) {
    const ping = agent.request('ping', {});
    const { at } = await ping.answer;
    const figure = at - ping.sentAt;
    // Random bytes are no picture: the answer ends refused, the call waits on.
    await waitUntil(() => page.inbox.some((m) => m.type === 'notification'), 'the answer to be done');
    page.socket.close();
    await agent.stop();
    return figure;
  }
  const exited = new Promise((done) => { const timer = setInterval(() => { try { process.kill(agent.pid, 0); } catch { clearInterval(timer); done(wallNow()); } }, 2); });
  const closedAt = wallNow();
  const stopped = agent.stop();
  const figure = (await exited) - closedAt;
  await stopped;
  page.socket.close();
  return figure;
}

async function main() {
  const { server, runs } = parseArgs(process.argv.slice(2));
  if (!existsSync(server)) throw new Error(`${server} is missing; build it first (make release)`);
  const pings = [];
  const exits = [];
  for (let i = 0; i < runs; i += 1) {
    pings.push(await round(server, false));
    exits.push(await round(server, true));
  }
  const row = (label, values, target) => console.log(`${label.padEnd(52)}${median(values).toFixed(1).padStart(9)}`
    + `${quantile(values, 0.9).toFixed(1).padStart(9)}${String(values.length).padStart(5)}   ${target}`);
  console.log(`${'figure (ms)'.padEnd(52)}${'median'.padStart(9)}${'p90'.padStart(9)}${'n'.padStart(5)}   target`);
  row('ping while a 67 MB answer is read', pings, '≤ 50 ms');
  row('stdin closed while a 67 MB answer is read → exit', exits, '≤ 1000 ms');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
