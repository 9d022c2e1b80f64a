// A scripted backend for browser tests: it serves the real main page and client
// files, answers the HTTP API from per-test fixtures, and records every request
// and WebSocket frame so a test can assert on what the page sent.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { join, dirname, extname, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const root = join(dirname(fileURLToPath(import.meta.url)), '../../..');
const staticDir = join(root, 'web/static');
const localesDir = join(root, 'web/locales');

// The broken image a canary asks for (runCanary in tests/support/xss-corpus.mjs).
export const CANARY_IMAGE = /^\/canary-missing-image-[\w.-]+$/;

const contentTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.ico': 'image/x-icon',
};

export function loadTranslations() {
  const translations = {};
  for (const lang of ['zh-TW', 'zh-CN', 'en']) {
    try {
      translations[lang] = JSON.parse(readFileSync(join(localesDir, `${lang}.json`), 'utf8'));
    } catch {
      translations[lang] = {};
    }
  }
  return translations;
}

/**
 * options.sessionId   filled into the main page
 * options.fixtures    { 'GET /api/x': value | (request) => value | {status, json, body, headers} }
 * options.onMessage   (message, socket, backend) => void, for scripted replies to frames
 * options.autoConnect send connection_established on connect (default true)
 * options.sessionStatus the status_info of the current session, or a function
 *                      giving it; by default the session of the
 *                      'GET /api/current-session' fixture, or none. get_status
 *                      is answered as the real server does (a waiting session
 *                      announced once to a page that has not shown it, else a
 *                      status report), and so are heartbeat and user_typing.
 * options.answerStatus false: get_status goes unanswered, as from a server
 *                      slow to answer (the page hears nothing of its session)
 * A request with no fixture is answered 404 and recorded in `unanswered`: the
 * test fails on it (browser-test.mjs), as on a console error the page logs.
 * Only a broken image a test's canary asks for (/canary-missing-image-…) is
 * a 404 the test meant.
 */
export async function startTestBackend(options = {}) {
  const sessionId = options.sessionId ?? 'test-session';
  const fixtures = {
    'GET /health': { status: 'ok' },
    // The document itself, language codes at the top, as the client reads it.
    'GET /api/translations': () => loadTranslations(),
    ...options.fixtures,
  };
  const requests = [];
  const unanswered = [];
  const frames = [];
  const sockets = new Set();
  const waiters = [];

  function record(entry, list) {
    list.push(entry);
    for (const waiter of [...waiters]) {
      if (waiter.list === list && waiter.predicate(entry)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(entry);
      }
    }
  }

  async function answerFixture(req, res, url, body) {
    const key = `${req.method} ${url.pathname}`;
    if (!(key in fixtures)) {
      if (!CANARY_IMAGE.test(url.pathname)) unanswered.push(key);
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ success: false, error: `no fixture for ${key}` }));
      return;
    }
    let value = fixtures[key];
    if (typeof value === 'function') value = await value({ method: req.method, url, body, headers: req.headers });
    const isEnvelope = value && typeof value === 'object' && ('status' in value) && ('json' in value || 'body' in value);
    const status = isEnvelope ? value.status : 200;
    const headers = { 'Content-Type': 'application/json; charset=utf-8', ...(isEnvelope ? value.headers : {}) };
    res.writeHead(status, headers);
    res.end(isEnvelope ? (value.body ?? JSON.stringify(value.json)) : JSON.stringify(value));
  }

  async function serveStatic(res, pathname) {
    const relative = normalize(decodeURIComponent(pathname.slice('/static/'.length)));
    const file = join(staticDir, relative);
    if (!file.startsWith(staticDir + sep)) return notFound(res);
    try {
      const data = await readFile(file);
      res.writeHead(200, { 'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream' });
      res.end(data);
    } catch {
      notFound(res);
    }
  }

  function notFound(res) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = raw;
    try { body = raw ? JSON.parse(raw) : undefined; } catch { /* keep the raw text */ }
    record({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body, time: Date.now() }, requests);
    try {
      if (req.method === 'GET' && url.pathname === '/') {
        const html = (await readFile(join(root, 'web/page/index.html'), 'utf8')).replaceAll('__BRENVAR_SESSION_ID__', sessionId).replaceAll('__BRENVAR_VERSION__', '0.0.0-test');
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(html);
      } else if (req.method === 'GET' && url.pathname.startsWith('/static/')) {
        await serveStatic(res, url.pathname);
      } else {
        await answerFixture(req, res, url, body);
      }
    } catch (error) {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(String(error));
    }
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== '/ws') return socket.destroy();
    record({ method: 'UPGRADE', path: url.pathname, query: Object.fromEntries(url.searchParams), time: Date.now(), refused: backend.refuseSockets || undefined }, requests);
    if (backend.refuseSockets) return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.query = Object.fromEntries(url.searchParams);
      ws.shownSession = ws.query.session_token || '';
      ws.on('close', () => sockets.delete(ws));
      ws.on('message', (data) => {
        let message;
        try { message = JSON.parse(String(data)); } catch { message = String(data); }
        record({ direction: 'in', message, time: Date.now() }, frames);
        if (message && message.type === 'ping') backend.send({ type: 'pong', timestamp: Date.now() }, ws);
        if (message && message.type === 'get_status' && options.answerStatus !== false) answerStatus(ws);
        if (message && message.type === 'heartbeat') backend.send({ type: 'heartbeat_response', timestamp: Date.now() }, ws);
        // No countdown runs here, so the page may stop whatever it shows.
        if (message && message.type === 'user_typing') backend.send({ type: 'countdown_stop' }, ws);
        options.onMessage?.(message, ws, backend);
      });
      if (options.autoConnect !== false) {
        const greeting = {
          type: 'connection_established',
          session_token: ws.query.session_token || 'token-1',
          messageCode: 'system.connectionEstablished',
          timestamp: Date.now(),
        };
        // The real server names its current session, which the page gives
        // back as its token when it reconnects.
        const current = currentStatus();
        if (current.session_id) greeting.session_id = current.session_id;
        backend.send(greeting, ws);
      }
    });
  });

  // As the real server reports its current session: the scripted one, else
  // the one the page reads from its fixture, else none.
  function currentStatus() {
    if (options.sessionStatus) return typeof options.sessionStatus === 'function' ? options.sessionStatus() : options.sessionStatus;
    const session = fixtures['GET /api/current-session'];
    if (!session || typeof session !== 'object' || !session.session_id) return { status: 'no_session', message: 'no session is open' };
    return {
      session_id: session.session_id, status: session.status ?? 'waiting', message: `session ${session.session_id}`,
      project_directory: session.project_directory ?? '', created_at: session.created_at ?? null, summary: session.summary ?? '',
    };
  }

  function answerStatus(ws) {
    const info = currentStatus();
    if (info.status === 'waiting' && ws.shownSession !== info.session_id) {
      ws.shownSession = info.session_id;
      backend.send({ type: 'session_updated', action: 'session_shown', session_info: info, project_directory: info.project_directory ?? '' }, ws);
    } else {
      backend.send({ type: 'status_update', status_info: info }, ws);
    }
  }

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  const backend = {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    frames,
    /** 'METHOD /path' of each request no fixture answered, other than a canary's image. */
    unanswered,
    fixtures,
    /** Set to true to turn every WebSocket upgrade away (the page sees a failed connect). */
    refuseSockets: false,
    get sockets() { return [...sockets]; },
    /** Messages the page sent over the WebSocket, optionally of one type. */
    received(type) {
      return frames.filter((f) => f.direction === 'in' && (!type || f.message?.type === type)).map((f) => f.message);
    },
    /** Sends a message to one socket, or to every open socket. */
    send(message, socket) {
      const text = typeof message === 'string' ? message : JSON.stringify(message);
      for (const ws of socket ? [socket] : sockets) {
        record({ direction: 'out', message, time: Date.now() }, frames);
        ws.send(text);
      }
    },
    /** Closes every open socket with a code and reason. */
    closeSockets(code = 1000, reason = '') {
      for (const ws of sockets) ws.close(code, reason);
    },
    waitForRequest(predicate, timeout = 5000) { return wait(requests, predicate, timeout); },
    waitForFrame(predicate, timeout = 5000) { return wait(frames, predicate, timeout); },
    waitForMessage(type, timeout = 5000) {
      return wait(frames, (f) => f.direction === 'in' && f.message?.type === type, timeout).then((f) => f.message);
    },
    async stop() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };

  function wait(list, predicate, timeout) {
    const found = list.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = { list, predicate, resolve };
      waiters.push(waiter);
      setTimeout(() => {
        const index = waiters.indexOf(waiter);
        if (index >= 0) {
          waiters.splice(index, 1);
          reject(new Error(`timed out after ${timeout} ms waiting on the test backend`));
        }
      }, timeout).unref();
    });
  }

  return backend;
}
