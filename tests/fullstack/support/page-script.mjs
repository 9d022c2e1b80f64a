// Runs script in the page of the real window, through the web view's remote
// inspector: a window started with `pageScriptEnv(port)` in its environment
// (developer extras on, the inspector's HTTP server on that port) is reached
// with `connectPageScript(port)`. For the steps where driving the page by
// input is not the point of the test: opening a dialog, reading a state.
import WebSocket from 'ws';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function pageScriptEnv(port) {
  return { BRENVAR_DEVTOOLS: '1', WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
}

/** The inspector's socket path of the page served by the backend, once it is listed. */
async function pageSocketPath(port, timeout) {
  const deadline = Date.now() + timeout;
  let listing = '';
  while (Date.now() < deadline) {
    try {
      listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      // Each target is a row: its address, then the button that opens its socket.
      const row = listing.split('<tr').find((r) => r.includes('http://127.0.0.1') && r.includes('/WebPage'));
      if (row) return row.match(/\/socket\/\d+\/\d+\/WebPage/)[0];
    } catch { /* the window has not started its inspector server yet */ }
    await sleep(250);
  }
  throw new Error(`the window's inspector never listed the backend's page; it listed:\n${listing}`);
}

/**
 * Resolves with { evaluate(expression), waitFor(expression, what), close() }.
 * `evaluate` returns the expression's value (JSON-serialisable values only);
 * `waitFor` polls until it is truthy and returns it.
 */
export async function connectPageScript(port, timeout = 30000) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}${await pageSocketPath(port, timeout)}`);
  let target = null;
  let nextId = 1;
  const pending = new Map();
  const targetKnown = [];
  socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    // The page's own target changes when it navigates; the newest one answers.
    if (message.method === 'Target.targetCreated') {
      target = message.params.targetInfo.targetId;
      targetKnown.splice(0).forEach((resolve) => resolve());
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const reply = JSON.parse(message.params.message);
      const waiting = pending.get(reply.id);
      if (!waiting) return;
      pending.delete(reply.id);
      if (reply.error) waiting.reject(new Error(reply.error.message));
      else if (reply.result.wasThrown) waiting.reject(new Error(`the page threw: ${reply.result.result.description}`));
      else waiting.resolve(reply.result.result.value);
    }
  });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  if (!target) {
    await Promise.race([
      new Promise((resolve) => targetKnown.push(resolve)),
      sleep(timeout).then(() => { throw new Error('the inspector announced no page target'); }),
    ]);
  }

  function evaluate(expression) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({
        id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: target, message: JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }) },
      }));
    });
  }

  async function waitFor(expression, what, limit = 20000) {
    const deadline = Date.now() + limit;
    let value;
    while (Date.now() < deadline) {
      value = await evaluate(expression);
      if (value) return value;
      await sleep(200);
    }
    throw new Error(`the page never showed ${what} (${expression} was ${JSON.stringify(value)})`);
  }

  return { evaluate, waitFor, close: () => socket.close() };
}
