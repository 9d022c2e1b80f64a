// The benchmark's end of the probe: a loopback listener the preloaded library
// in each watched window connects to. Reports arrive as lines
// "<µs when the window's process received it> <JSON from the page>".
import net from 'node:net';
import { appendFileSync, writeFileSync } from 'node:fs';

export async function startProbeHub(commandFile) {
  writeFileSync(commandFile, '');
  const reports = [];
  const waiters = new Set();
  const server = net.createServer((socket) => {
    let pending = '';
    socket.setEncoding('utf8');
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      pending += chunk;
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        const space = line.indexOf(' ');
        if (line.startsWith('hello ')) {
          hub.windowPid = Number(line.slice(6));
          continue;
        }
        const report = { ...JSON.parse(line.slice(space + 1)), receivedAt: Number(line.slice(0, space)) / 1000 };
        if (['page', 'dom-ready', 'load', 'native'].includes(report.kind)) {
          hub.milestones.push(report);
          continue;
        }
        reports.push(report);
        for (const waiter of [...waiters]) waiter(report);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const hub = {
    windowPid: null,
    milestones: [],
    port: server.address().port,
    /** Resolves with the next report (or one already in) that matches. */
    waitFor(match, timeoutMs = 30000, what = 'a probe report') {
      const found = reports.findIndex(match);
      if (found >= 0) return Promise.resolve(reports.splice(found, 1)[0]);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { waiters.delete(waiter); reject(new Error(`no ${what} within ${timeoutMs} ms`)); }, timeoutMs);
        const waiter = (report) => {
          if (!match(report)) return;
          waiters.delete(waiter);
          clearTimeout(timer);
          reports.splice(reports.indexOf(report), 1);
          resolve(report);
        };
        waiters.add(waiter);
      });
    },
    /** Gives a command to the page of the window that connected last. */
    send(command) {
      appendFileSync(commandFile, JSON.stringify(command) + '\n');
    },
    clear() { reports.length = 0; },
    stop() { return new Promise((resolve) => server.close(resolve)); },
  };
  return hub;
}
