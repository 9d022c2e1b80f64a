// Where the window's page keeps its memory, read through WebKit's remote
// inspector: the engine's own split (script heap, code, images, layers,
// the rest), then the live script heap after a full collection, by class.
// The window must run with BRENVAR_DEVTOOLS=1 and
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT. Usage:
//   node bench/page-memory.mjs [--address 127.0.0.1:9333] [--eval 'js'] [--snapshot file.json] [--top 15]
// --eval runs an expression in the page first (for experiments: replacing
// one of the page's functions to see what its work keeps).
import { writeFileSync } from 'node:fs';
import { WebSocket } from 'ws';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}

const address = option('--address', '127.0.0.1:9333');
const top = Number(option('--top', 15));
const mib = (bytes) => (bytes / 1048576).toFixed(1);

// The inspector's page target speaks through Target messages: each command
// goes inside sendMessageToTarget, each answer comes back inside
// dispatchMessageFromTarget.
async function connect() {
  const socket = new WebSocket(`ws://${address}/socket/1/1/WebPage`);
  const answers = new Map();
  const events = [];
  let targetId;
  let announced;
  const targetKnown = new Promise((resolve) => { announced = resolve; });
  socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.method === 'Target.targetCreated') {
      targetId = message.params.targetInfo.targetId;
      announced();
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message);
      if (inner.id !== undefined && answers.has(inner.id)) {
        answers.get(inner.id)(inner);
        answers.delete(inner.id);
      } else if (inner.method) {
        events.push(inner);
      }
    }
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', (error) => reject(new Error(`no inspector at ${address} (${error.message}); start the window with BRENVAR_DEVTOOLS=1 and WEBKIT_INSPECTOR_HTTP_SERVER=${address}`)));
  });
  await targetKnown;
  let nextId = 1;
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    answers.set(id, (answer) => (answer.error ? reject(new Error(`${method}: ${answer.error.message}`)) : resolve(answer.result)));
    socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId, message: JSON.stringify({ id, method, params }) } }));
  });
  return { send, events, close: () => socket.close() };
}

const inspector = await connect();
try {
  const expression = option('--eval');
  if (expression) {
    const { result } = await inspector.send('Runtime.evaluate', { expression, returnByValue: true });
    console.log(`evaluated: ${JSON.stringify(result.value)}`);
  }
  await inspector.send('Heap.enable');
  await inspector.send('Heap.gc');

  await inspector.send('Memory.enable');
  await inspector.send('Memory.startTracking');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await inspector.send('Memory.stopTracking');
  const update = inspector.events.filter((event) => event.method === 'Memory.trackingUpdate').at(-1);
  if (update) console.log(`engine: ${update.params.event.categories.map((c) => `${c.type} ${mib(c.size)}`).join(', ')} MiB`);

  const { snapshotData } = await inspector.send('Heap.snapshot');
  const snapshotFile = option('--snapshot');
  if (snapshotFile) writeFileSync(snapshotFile, snapshotData);
  // Nodes are flat: id, size, class index, flags.
  const { nodes, nodeClassNames } = JSON.parse(snapshotData);
  const byClass = new Map();
  let total = 0;
  for (let i = 0; i < nodes.length; i += 4) {
    const name = nodeClassNames[nodes[i + 2]];
    const entry = byClass.get(name) ?? { count: 0, bytes: 0 };
    entry.count += 1;
    entry.bytes += nodes[i + 1];
    byClass.set(name, entry);
    total += nodes[i + 1];
  }
  console.log(`live script heap: ${mib(total)} MiB in ${nodes.length / 4} cells; largest classes:`);
  for (const [name, entry] of [...byClass].sort((a, b) => b[1].bytes - a[1].bytes).slice(0, top)) {
    console.log(`  ${String(entry.count).padStart(7)} ${(entry.bytes / 1024).toFixed(0).padStart(7)} KiB  ${name}`);
  }
  const { result } = await inspector.send('Runtime.evaluate', { expression: 'document.getElementsByTagName("*").length', returnByValue: true });
  console.log(`elements in the document: ${result.value}`);
} finally {
  inspector.close();
}
