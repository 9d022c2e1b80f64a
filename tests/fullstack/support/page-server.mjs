// A loopback HTTP server for full-stack tests of the shell: it serves pages
// the test writes, answers /health, and collects what pages report back by
// fetching /report?… (so a page inside the window can tell the test what it saw).
import http from 'node:http';

export async function startPageServer({ host = '127.0.0.1', port = 0, pages = {}, healthDelayMs = 0 } = {}) {
  const routes = new Map(Object.entries(pages));
  const reports = [];
  const requests = [];
  const waiters = new Set();

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, `http://${req.headers.host}`);
    requests.push({ method: req.method, path: url.pathname, search: url.search });
    const headers = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
    if (url.pathname === '/report') {
      const report = Object.fromEntries(url.searchParams);
      reports.push(report);
      for (const waiter of [...waiters]) waiter(report);
      res.writeHead(204, headers).end();
      return;
    }
    if (url.pathname === '/health') {
      setTimeout(() => {
        res.writeHead(200, { ...headers, 'Content-Type': 'application/json' }).end('{"status":"ok"}');
      }, healthDelayMs);
      return;
    }
    const page = routes.get(url.pathname);
    if (page === undefined) {
      res.writeHead(404, headers).end('not found');
      return;
    }
    const body = typeof page === 'function' ? page(url) : page;
    res.writeHead(200, { ...headers, 'Content-Type': 'text/html; charset=utf-8' }).end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;

  return {
    host,
    port: actualPort,
    url: `http://${host}:${actualPort}`,
    reports,
    requests,
    setPage(path, html) { routes.set(path, html); },
    /** Resolves with the first report (already in or still to come) that matches. */
    waitForReport(match, timeout = 15000) {
      const found = reports.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const waiter = (report) => {
          if (!match(report)) return;
          waiters.delete(waiter);
          clearTimeout(timer);
          resolve(report);
        };
        const timer = setTimeout(() => {
          waiters.delete(waiter);
          reject(new Error(`no matching report within ${timeout} ms; reports: ${JSON.stringify(reports)}`));
        }, timeout);
        waiters.add(waiter);
      });
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/** Script text for a page: report(name, value) fetches /report on the page's own server. */
export function reporterScript(base = '') {
  return `function report(name, value) {
    var q = new URLSearchParams({ name: name, value: typeof value === 'string' ? value : JSON.stringify(value) });
    return fetch('${base}/report?' + q.toString()).catch(function () {});
  }`;
}
