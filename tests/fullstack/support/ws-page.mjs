// A WebSocket client on /ws that plays the page: it keeps every message the
// backend sends and waits for the ones a test expects.
import WebSocket from 'ws';
import { socketAddress } from './backend-access.mjs';

/** `address` is the backend's keyed address (backend-access.mjs). */
export async function openPage(address) {
  const socket = new WebSocket(socketAddress(address), { maxPayload: 256 * 1024 * 1024 });
  const inbox = [];
  const waiters = [];
  socket.on('message', (data) => {
    inbox.push(JSON.parse(data.toString()));
    for (const waiter of [...waiters]) waiter();
  });
  // Resolves with the close code, whoever closes.
  const closed = new Promise((resolve) => socket.once('close', (code) => resolve(code)));
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  return {
    socket,
    inbox,
    closed,
    send(message) { socket.send(JSON.stringify(message)); },
    /** Resolves with the first message, received or still to come, that matches. */
    waitFor(match, timeout = 20000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = inbox.find(match);
          if (!found) return;
          waiters.splice(waiters.indexOf(check), 1);
          clearTimeout(limit);
          resolve(found);
        };
        const limit = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1);
          reject(new Error(`the page got no matching message; it got: ${JSON.stringify(inbox.map((m) => m.type))}`));
        }, timeout);
        waiters.push(check);
        check();
      });
    },
    close() { socket.close(); },
  };
}
