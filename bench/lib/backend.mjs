// The benchmark's stand-in for the backend on a free loopback port: /health for the
// loading page's probe, and a page at / that reports its own load event by
// requesting /loaded, which is the moment a start-up run ends.
import http from 'node:http';
import { performance } from 'node:perf_hooks';

const PAGE = `<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>bench backend</title></head>
<body><h1>Backend page</h1><p>Loaded by the start-up benchmark.</p>
<script>addEventListener('load', function () { fetch('/loaded', { cache: 'no-store' }); });</script>
</body></html>`;

export async function startBackend({ host = '127.0.0.1', port = 0 } = {}) {
  const listeners = { health: [], loaded: [] };
  const notify = (kind) => {
    const at = performance.now();
    for (const resolve of listeners[kind].splice(0)) resolve(at);
  };

  const server = http.createServer((req, res) => {
    const path = new URL(req.url, `http://${host}`).pathname;
    // The loading page probes from its own scheme, so the answer must allow
    // any origin for the page to see the status.
    const headers = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
    if (path === '/') {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    } else if (path === '/health') {
      notify('health');
      res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
      res.end('{"status":"ok"}');
    } else if (path === '/loaded') {
      notify('loaded');
      res.writeHead(204, headers);
      res.end();
    } else {
      res.writeHead(404, headers);
      res.end();
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(error.code === 'EADDRINUSE'
      ? new Error(`${host}:${port} is in use; stop whatever listens there (a backend?) and run the benchmark again`)
      : error));
    server.listen(port, host, resolve);
  });

  return {
    url: `http://${host}:${server.address().port}`,
    /** Resolves with performance.now() at the next request of the kind ('health' or 'loaded'). */
    next(kind) {
      return new Promise((resolve) => listeners[kind].push(resolve));
    },
    stop() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
