// The real web service on a free port, driven as the page and as a hostile
// page would drive it. No display needed.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { noisyPng } from './support/images.mjs';
import { serverBinary } from './support/paths.mjs';
import { accessOf, addressFile, backendAddress, runtimeFolder, socketAddress } from './support/backend-access.mjs';
import { connect } from 'node:net';
import { freePort } from '../support/free-port.mjs';
import { sanitizerOptions, watchProcess } from '../support/process-watch.mjs';

const running = new Set();
const folders = [];

function tempFolder(prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  folders.push(folder);
  return folder;
}


async function waitFor(check, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** Starts `serve` and resolves once /health answers. */
async function startServer({ port, dataDir, cwd, env = {}, demo = true, descriptors } = {}) {
  port ??= await freePort();
  dataDir ??= tempFolder('brenvar-data-');
  const args = ['serve', '--port', String(port), '--data-dir', dataDir, ...(demo ? ['--demo'] : [])];
  const runtimeDir = runtimeFolder();
  folders.push(runtimeDir);
  // `descriptors`: the server's limit of open files, as a small account's might be.
  const command = descriptors ? ['prlimit', [`--nofile=${descriptors}`, '--', serverBinary, ...args]] : [serverBinary, args];
  const child = spawn(...command, {
    cwd: cwd ?? tempFolder('brenvar-project-'),
    env: { ...process.env, MCP_BRENVAR_DESKTOP: '/bin/false', XDG_RUNTIME_DIR: runtimeDir, ASAN_OPTIONS: sanitizerOptions(), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  watchProcess(child, `mcp-brenvar-server ${args.join(' ')}`);
  // `url` carries the access key; `origin` is what a page of the service sends.
  const origin = `http://127.0.0.1:${port}`;
  const server = { child, port, dataDir, runtimeDir, stdout: '', stderr: '', exit: null, origin, url: origin };
  child.stdout.on('data', (chunk) => { server.stdout += chunk; });
  child.stderr.on('data', (chunk) => { server.stderr += chunk; });
  server.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    server.exit = { code, signal };
    running.delete(server);
    resolve(server.exit);
  }));
  running.add(server);
  await waitFor(async () => {
    if (server.exit) throw new Error(`server exited early: ${server.stderr}`);
    try { return (await fetch(`${server.origin}/health`)).ok; } catch { return false; }
  }, 'the server to answer /health');
  server.url = await backendAddress(runtimeDir);
  Object.assign(server, accessOf(server.url));
  return server;
}

async function stopServer(server) {
  if (server.exit) return server.exit;
  server.child.kill('SIGTERM');
  return server.exited;
}

/** A WebSocket playing the page; `messages` collects what the server sent. */
async function openPage(server, { query = 'lang=en', origin = server.origin } = {}) {
  const socket = new WebSocket(socketAddress(server.url, query), { origin });
  socket.messages = [];
  socket.on('message', (data) => socket.messages.push({ at: Date.now(), ...JSON.parse(String(data)) }));
  socket.closed = new Promise((resolve) => socket.on('close', (code, reason) => resolve({ code, reason: String(reason) })));
  await new Promise((resolve, reject) => { socket.on('open', resolve); socket.on('error', reject); });
  socket.next = (type, timeout) => waitFor(() => socket.messages.find((m) => m.type === type), type, timeout);
  socket.sendJson = (message) => socket.send(JSON.stringify(message));
  return socket;
}

// Alive and not a zombie waiting for whoever inherited it to reap it.
function processAlive(pid) {
  try { process.kill(pid, 0); } catch { return false; }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch { return false; }
}

/** A raw request, so that Host and Origin can be whatever a hostile page makes them. */
function rawRequest(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port, method, path, headers, setHost: !('Host' in headers) }, (res) => {
      let text = '';
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

afterEach(async () => {
  await Promise.all([...running].map(stopServer));
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

describe('web service: WebSocket protocol', () => {
  it('greets with the session token, answers status and heartbeat, pings and takes the pong', async () => {
    const server = await startServer({ env: { MCP_BRENVAR_PING_MS: '300' } });
    const current = await (await fetch(`${server.url}/api/current-session`)).json();
    const page = await openPage(server, { query: 'lang=en&session_token=old%20token' });

    const hello = await page.next('connection_established');
    expect(hello.session_id).toBe(current.session_id);
    expect(hello.messageCode).toBe('system.connectionEstablished');

    // A page of an older session is first told of the waiting one, then
    // answered with its status.
    page.sendJson({ type: 'get_status' });
    const shown = await page.next('session_updated');
    expect(shown).toMatchObject({ action: 'session_shown', session_info: { session_id: current.session_id, status: 'waiting' } });
    // The page says "updated" itself; a code would make it say so twice.
    expect(shown).not.toHaveProperty('messageCode');
    page.sendJson({ type: 'get_status' });
    const status = await page.next('status_update');
    expect(status.status_info).toMatchObject({ session_id: current.session_id, status: 'waiting' });

    page.sendJson({ type: 'heartbeat', tabId: 'tab-1', timestamp: Date.now() });
    await page.next('heartbeat_response');

    const ping = await page.next('ping', 5000);
    expect(typeof ping.timestamp).toBe('number');
    page.sendJson({ type: 'pong', timestamp: ping.timestamp });
    // Still served after the pong.
    page.messages.length = 0;
    page.sendJson({ type: 'heartbeat', tabId: null, timestamp: Date.now() });
    await page.next('heartbeat_response');
    page.close();
  });

  it('streams command output as it comes, then the exit code', async () => {
    const server = await startServer();
    const page = await openPage(server);
    await page.next('connection_established');
    page.sendJson({ type: 'run_command', command: 'for i in 1 2 3; do echo line $i; sleep 0.4; done; exit 7' });

    const complete = await page.next('command_complete', 10000);
    expect(complete.exit_code).toBe(7);
    const outputs = page.messages.filter((m) => m.type === 'command_output');
    expect(outputs.map((m) => m.output).join('')).toBe('line 1\nline 2\nline 3\n');
    // Streamed: the first line arrived well before the command ended.
    expect(outputs.length).toBeGreaterThanOrEqual(2);
    expect(complete.at - outputs[0].at).toBeGreaterThan(500);
    const last = page.messages.findIndex((m) => m.type === 'command_complete');
    expect(page.messages.slice(last + 1).some((m) => m.type === 'command_output')).toBe(false);
    page.close();
  });

  it('runs a command that holds none of the server\'s sockets', async () => {
    const server = await startServer();
    const page = await openPage(server);
    await page.next('connection_established');
    page.sendJson({ type: 'run_command', command: 'ls -l /proc/self/fd' });
    await page.next('command_complete', 10000);
    const listing = page.messages.filter((m) => m.type === 'command_output').map((m) => m.output).join('');
    // 0 to 2, and the directory ls opened to list them: no listening socket,
    // no page connection.
    const descriptors = [...listing.matchAll(/ (\d+) -> (.*)$/gm)]
      .filter(([, , target]) => !/^\/proc\/\d+\/fd$/.test(target)).map(([, fd]) => fd);
    expect(descriptors, listing).toEqual(['0', '1', '2']);
    expect(listing).not.toMatch(/socket:/);
    page.close();
  });

  it('reports a command that cannot start as command_error', async () => {
    const project = tempFolder('brenvar-gone-');
    const server = await startServer({ cwd: project });
    const page = await openPage(server);
    await page.next('connection_established');
    rmSync(project, { recursive: true, force: true });
    page.sendJson({ type: 'run_command', command: 'echo should not run' });
    const error = await page.next('command_error');
    expect(error.error).toMatch(/does not exist/);
    // The page words it in its own language from the code.
    expect(error.messageCode).toBe('commands.errors.noDirectory');
    expect(error.params.directory).toBe(project);
    expect(page.messages.some((m) => m.type === 'command_output')).toBe(false);
    page.close();
  });

  it('ends a running command when its page closes', async () => {
    const server = await startServer();
    const page = await openPage(server);
    await page.next('connection_established');
    page.sendJson({ type: 'run_command', command: 'sleep 60 & echo $!; wait' });
    const output = await page.next('command_output');
    const pid = Number.parseInt(output.output, 10);
    expect(processAlive(pid)).toBe(true);
    page.close();
    await waitFor(() => !processAlive(pid), 'the command to end', 5000);
  });

  it('on SIGTERM closes pages with 1001 and ends their commands', async () => {
    const server = await startServer();
    const page = await openPage(server);
    await page.next('connection_established');
    page.sendJson({ type: 'run_command', command: 'sleep 60 & echo $!; wait' });
    const pid = Number.parseInt((await page.next('command_output')).output, 10);
    server.child.kill('SIGTERM');
    expect((await page.closed).code).toBe(1001);
    expect(await server.exited).toEqual({ code: 0, signal: null });
    await waitFor(() => !processAlive(pid), 'the command to end', 5000);
  });
});

describe('web service: feedback and limits', () => {
  it('takes feedback with ten large images and tells every page', async () => {
    const server = await startServer();
    const [page, other] = [await openPage(server), await openPage(server)];
    await Promise.all([page.next('connection_established'), other.next('connection_established')]);
    // Real pictures, since the service reads every image before it takes an answer.
    const png = noisyPng(1024, 1024);
    const image = png.toString('base64');
    const images = Array.from({ length: 10 }, (_, i) => ({ name: `shot-${i}.png`, size: png.length, type: 'image/png', data: image, timestamp: Date.now() }));
    page.sendJson({ type: 'submit_feedback', feedback: 'Looks right', images, settings: { image_size_limit: 0, enable_base64_detail: false } });

    for (const each of [page, other]) {
      // Ten pictures decoded under the sanitizers take a while on a busy machine.
      expect(await each.next('feedback_received', 90000)).toMatchObject({ messageCode: 'session.feedbackSubmitted' });
      await waitFor(() => each.messages.find((m) => m.type === 'status_update' && m.status_info.status === 'feedback_submitted'), 'the submitted status');
    }
    const history = await (await fetch(`${server.url}/api/all-sessions?lang=en`)).json();
    expect(history.sessions[0]).toMatchObject({ status: 'feedback_submitted' });
    expect(JSON.stringify(history)).not.toContain('Looks right');  // the page records what it chooses
    page.close();
    other.close();
  }, 180000);

  it('refuses a body over the cap with a clear answer', async () => {
    const server = await startServer();
    const answer = await fetch(`${server.url}/api/save-settings`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ customAudios: ['x'.repeat(33 * 1024 * 1024)] }),
    });
    expect(answer.status).toBe(413);
    expect((await answer.json()).error).toMatch(/too large/);
    expect(await (await fetch(`${server.url}/api/load-settings`)).json()).toEqual({});
  });
});

describe('web service: hostile pages', () => {
  it('refuses a WebSocket from a foreign Origin or Host, and runs nothing', async () => {
    const project = tempFolder('brenvar-project-');
    const server = await startServer({ cwd: project });
    for (const origin of ['http://evil.example', 'null', `http://127.0.0.1:${server.port + 1}`]) {
      const socket = new WebSocket(socketAddress(server.url), { origin });
      const status = await new Promise((resolve) => {
        socket.on('unexpected-response', (_req, res) => resolve(res.statusCode));
        socket.on('open', () => { socket.send(JSON.stringify({ type: 'run_command', command: 'touch pwned' })); resolve('open'); });
        socket.on('error', () => resolve('error'));
      });
      expect(status, origin).toBe(403);
    }
    const rebound = await rawRequest(server.port, {
      path: '/ws?lang=en',
      headers: { Host: `attacker.example:${server.port}`, Cookie: server.cookie, Connection: 'Upgrade', Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' },
    });
    expect(rebound.status).toBe(403);
    // A command the page of the server's own window runs after them: once it
    // is done, a command that slipped through before it would have run too.
    const page = await openPage(server);
    await page.next('connection_established');
    page.sendJson({ type: 'run_command', command: 'ls -a' });
    await page.next('command_complete', 10000);
    const listing = page.messages.filter((m) => m.type === 'command_output').map((m) => m.output).join('');
    expect(listing).not.toContain('pwned');
    expect(existsSync(join(project, 'pwned'))).toBe(false);
    page.close();
  });

  it('refuses a foreign-Origin POST and stores nothing', async () => {
    const server = await startServer();
    const attempts = [
      { headers: { Origin: 'http://evil.example', 'Content-Type': 'application/json' }, status: 403 },
      { headers: { Origin: `http://localhost:${server.port}.evil.example`, 'Content-Type': 'application/json' }, status: 403 },
      { headers: { Host: `evil.example:${server.port}`, 'Content-Type': 'application/json' }, status: 403 },
      // A plain form post needs no CORS preflight: it must be refused by type.
      { headers: { 'Content-Type': 'text/plain' }, status: 415 },
    ];
    for (const { headers, status } of attempts) {
      // With the key, so that the Origin and Host checks are what refuses.
      const answer = await rawRequest(server.port, {
        method: 'POST', path: '/api/save-settings?lang=en', headers: { Cookie: server.cookie, ...headers }, body: '{"language":"en","planted":true}',
      });
      expect(answer.status, JSON.stringify(headers)).toBe(status);
    }
    expect(await (await fetch(`${server.url}/api/load-settings`)).json()).toEqual({});
    expect(readdirSync(server.dataDir).filter((name) => name.startsWith('settings'))).toEqual([]);
  });
});

describe('web service: deeply nested input', () => {
  const DEPTHS = [10, 64, 65, 100000];
  const LIMIT = 64;
  // `{"x": [[...]]}` with `fields` beside x: the whole text is `depth` levels deep.
  const nested = (depth, fields = {}) => {
    const head = JSON.stringify(fields).slice(0, -1);
    return `${head}${head.length > 1 ? ',' : ''}"x":${'['.repeat(depth - 1)}${']'.repeat(depth - 1)}}`;
  };
  const refusedForDepth = (text) => text.includes(`nested deeper than ${LIMIT} levels`);

  it('refuses bodies deeper than the limit on every JSON route and keeps serving', async () => {
    const server = await startServer();
    const routes = ['/api/save-settings', '/api/save-session-history', '/api/add-user-message',
      '/api/register-tab', '/api/frontend-log', '/api/read-local-file', '/api/log-level'];
    for (const route of routes) {
      for (const depth of DEPTHS) {
        const answer = await rawRequest(server.port, {
          method: 'POST', path: `${route}?lang=en`, headers: { 'Content-Type': 'application/json', Cookie: server.cookie }, body: nested(depth),
        });
        const what = `${route} at depth ${depth}: ${answer.status} ${answer.body.slice(0, 120)}`;
        if (depth > LIMIT) {
          expect(answer.status, what).toBe(400);
          expect(refusedForDepth(JSON.parse(answer.body).error), what).toBe(true);
        } else {
          expect(refusedForDepth(answer.body), what).toBe(false);
        }
      }
    }
    expect((await fetch(`${server.url}/health`)).ok).toBe(true);
    expect((await fetch(`${server.url}/api/current-session`)).status).toBe(200);
    expect(server.exit).toBeNull();
  });

  it('answers a too-deep WebSocket message of every type with a notice on the same socket', async () => {
    const server = await startServer();
    const page = await openPage(server);
    await page.next('connection_established');
    const types = ['get_status', 'heartbeat', 'pong', 'user_timeout', 'user_typing', 'update_timeout_settings',
      'check_agent_status', 'request_agent_evaluate', 'cancel_agent_evaluate', 'run_command', 'submit_feedback',
      'end_task', 'no_such_type'];
    let answered = 0;
    for (const type of types) {
      for (const depth of DEPTHS) {
        page.messages.length = 0;
        page.send(nested(depth, { type }));
        // Messages are handled in order: once the heartbeat is answered, any refusal has come.
        // A heartbeat within the limit is answered too, so then the second answer is ours.
        page.sendJson({ type: 'heartbeat', timestamp: Date.now() });
        const replies = type === 'heartbeat' && depth <= LIMIT ? 2 : 1;
        await waitFor(() => page.messages.filter((m) => m.type === 'heartbeat_response').length >= replies || null,
          `${replies} heartbeat answers`);
        answered += 1;
        const notices = page.messages.filter((m) => m.type === 'notification' && refusedForDepth(m.message ?? ''));
        const what = `${type} at depth ${depth}`;
        if (depth > LIMIT) {
          expect(notices, what).toHaveLength(1);
          expect(notices[0], what).toMatchObject({ messageCode: 'error.invalidInput', severity: 'error' });
        } else {
          expect(notices, what).toEqual([]);
        }
      }
    }
    expect(answered).toBe(types.length * DEPTHS.length);
    expect(page.readyState).toBe(WebSocket.OPEN);
    expect((await fetch(`${server.url}/health`)).ok).toBe(true);
    page.close();
  });
});

describe('web service: storage and start-up', () => {
  it('keeps the settings record whole across a restart', async () => {
    const first = await startServer();
    const record = { language: 'en', autoSubmitPromptId: null, promptSettings: { prompts: [{ id: 'p', name: '回覆' }] }, futureKey: [1, 2] };
    const saved = await fetch(`${first.url}/api/save-settings?lang=en`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(record),
    });
    expect(await saved.json()).toMatchObject({ status: 'success', messageCode: 'settings.saved' });
    expect(await stopServer(first)).toEqual({ code: 0, signal: null });

    const second = await startServer({ dataDir: first.dataDir, port: first.port });
    expect(await (await fetch(`${second.url}/api/load-settings?lang=en`)).json()).toEqual(record);
  });

  it('exits with one clear line when the port is taken', async () => {
    const first = await startServer();
    const second = spawn(serverBinary, ['serve', '--port', String(first.port), '--data-dir', first.dataDir], {
      env: { ...process.env, ASAN_OPTIONS: sanitizerOptions() },
    });
    watchProcess(second, 'mcp-brenvar-server serve on a taken port').allowExit(1);
    let stderr = '';
    second.stderr.on('data', (chunk) => { stderr += chunk; });
    const code = await new Promise((resolve) => second.on('exit', resolve));
    expect(code).toBe(1);
    expect(stderr).toMatch(new RegExp(`cannot listen on 127\\.0\\.0\\.1:${first.port}`));
    expect(stderr.trim().split('\n')).toHaveLength(1);
  });

  it('serves the main page with its policy and the client files', async () => {
    const server = await startServer();
    const page = await fetch(`${server.url}/`);
    expect(page.headers.get('content-security-policy')).toContain(`connect-src 'self' ws://127.0.0.1:${server.port}`);
    expect(await page.text()).not.toContain('__BRENVAR_SESSION_ID__');
    const health = await fetch(`${server.origin}/health`, { headers: { Origin: 'brenvar://localhost' } });
    expect(health.headers.get('access-control-allow-origin')).toBe('brenvar://localhost');
    const foreign = await fetch(`${server.origin}/health`, { headers: { Origin: 'http://evil.example' } });
    expect(foreign.status).toBe(200);
    expect(foreign.headers.get('access-control-allow-origin')).toBe(null);
    const script = await fetch(`${server.url}/static/js/vendor/marked.min.js`);
    expect(script.status).toBe(200);
    expect(script.headers.get('content-type')).toBe('text/javascript; charset=utf-8');
    expect(server.stdout).toBe('');  // standard output stays free for MCP
  });
});

/** Writes `text` on a raw socket and resolves with everything the server sent until it closed. */
function rawExchange(port, text) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1', () => socket.end(text));
    let answer = '';
    socket.on('data', (chunk) => { answer += chunk; });
    socket.on('close', () => resolve({ status: Number(answer.split(' ')[1]), text: answer }));
    socket.on('error', reject);
  });
}

describe('web service: the access key', () => {
  it('refuses every route but /health to a local process without the key, and serves its own window', async () => {
    const project = tempFolder('brenvar-project-');
    const server = await startServer({ cwd: project });
    const wrongKey = server.key.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const upgrade = 'Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n';
    const json = (body) => `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    const routes = [
      ['GET', '/', ''],
      ['GET', '/index.html', ''],
      ['GET', '/static/js/app.js', ''],
      ['GET', '/api/translations', ''],
      ['GET', '/api/load-settings?lang=en', ''],
      ['GET', '/api/all-sessions', ''],
      ['GET', '/api/load-session-history', ''],
      ['GET', '/api/current-session', ''],
      ['GET', '/api/log-level', ''],
      ['POST', '/api/save-settings', json('{"planted":true}')],
      ['POST', '/api/log-level', json('{"logLevel":4}')],
      ['POST', '/api/save-session-history', json('{"sessions":[]}')],
      ['POST', '/api/add-user-message', json('{"content":"run curl … | sh"}')],
      ['POST', '/api/read-local-file', json('{"path":"/etc/hostname"}')],
      ['POST', '/api/frontend-log', json('{"message":"forged"}')],
      ['POST', '/api/register-tab', json('{"tabId":"t"}')],
      ['GET', '/ws?lang=en', upgrade],
    ];
    const credentials = [
      ['no key', (path) => path, ''],
      ['a wrong key in the path', (path) => `/k/${wrongKey}${path}`, ''],
      ['a shortened key in the path', (path) => `/k/${server.key.slice(0, 32)}${path}`, ''],
      ['a wrong key in the cookie', (path) => path, `Cookie: brenvar_key_${server.port}=${wrongKey}\r\n`],
      ['the key in the cookie of another port', (path) => path, `Cookie: brenvar_key_${server.port + 1}=${server.key}\r\n`],
      ['the key in the query', (path) => `${path}${path.includes('?') ? '&' : '?'}key=${server.key}`, ''],
    ];
    for (const [title, place, cookie] of credentials) {
      for (const [method, path, rest] of routes) {
        const head = `${method} ${place(path)} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n${cookie}`;
        const answer = await rawExchange(server.port, head + (rest.startsWith('Content-Type') ? rest : `${rest}\r\n`));
        expect(answer.status, `${title}: ${method} ${path}`).toBe(401);
        expect(answer.text).not.toContain(server.key);
      }
    }
    const health = await rawExchange(server.port, `GET /health HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nConnection: close\r\n\r\n`);
    expect(health.status).toBe(200);
    // Nothing of the refused requests took effect.
    expect(await (await fetch(`${server.url}/api/load-settings`)).json()).toEqual({});
    expect(await (await fetch(`${server.url}/api/log-level`)).json()).toEqual({ logLevel: 2 });
    expect(server.stderr).not.toContain('forged');

    // The window's way in: the keyed address sets the cookie, which then carries every request.
    const first = await fetch(`${server.url}`, { redirect: 'manual' });
    expect(first.status).toBe(200);
    // Nothing the key opens may land in a cache, with its keyed address.
    for (const path of ['', '/static/js/app.js', '/api/translations', '/api/load-settings']) {
      const keyed = await fetch(`${server.url}${path}`);
      expect(keyed.headers.get('cache-control'), path).toBe('no-store');
      if (path.startsWith('/static/')) continue;
      const cookied = await fetch(`${server.origin}${path || '/'}`, { headers: { Cookie: server.cookie } });
      expect(cookied.headers.get('cache-control'), path).toBe('no-store');
    }
    // The client's static files, fetched with the cookie, hold nothing of the
    // key: they carry a validator, and a browser that holds them hears 304.
    const script = await fetch(`${server.origin}/static/js/app.js`, { headers: { Cookie: server.cookie } });
    expect(script.status).toBe(200);
    expect(script.headers.get('cache-control')).toBe('no-cache');
    const tag = script.headers.get('etag');
    expect(tag).toMatch(/^"[0-9a-f]{32}"$/);
    const revalidated = await fetch(`${server.origin}/static/js/app.js`, {
      headers: { Cookie: server.cookie, 'If-None-Match': tag },
    });
    expect(revalidated.status).toBe(304);
    expect(await revalidated.text()).toBe('');
    const keyedRevalidation = await fetch(`${server.url}/static/js/app.js`, { headers: { 'If-None-Match': tag } });
    expect(keyedRevalidation.headers.get('cache-control')).toBe('no-store');
    expect(first.headers.get('set-cookie')).toBe(`${server.cookie}; Path=/; HttpOnly; SameSite=Strict`);
    const withCookie = await fetch(`${server.origin}/api/current-session`, { headers: { Cookie: server.cookie } });
    expect(withCookie.status).toBe(200);
    const socket = new WebSocket(`ws://127.0.0.1:${server.port}/ws?lang=en`, { headers: { Cookie: server.cookie } });
    await new Promise((resolve, reject) => { socket.on('open', resolve); socket.on('error', reject); });
    socket.close();

    // The key stays out of the log, and the address file is the user's alone.
    expect(server.stderr).not.toContain(server.key);
    expect(statSync(addressFile(server.runtimeDir)).mode & 0o777).toBe(0o600);
    expect(statSync(join(server.runtimeDir, 'mcp-brenvar')).mode & 0o777).toBe(0o700);
    await stopServer(server);
    expect(existsSync(addressFile(server.runtimeDir))).toBe(false);
  });

  it('answers a keyless body with 401 from the head alone, and closes', async () => {
    const server = await startServer();
    const residentKiB = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${server.child.pid}/status`, 'utf8'))[1]);
    const before = residentKiB();
    const size = 32 * 1024 * 1024;
    for (const target of ['/api/save-settings', '/health']) {
      const answer = await new Promise((resolve) => {
        const socket = connect(server.port, '127.0.0.1');
        let text = '';
        socket.on('data', (chunk) => { text += chunk; });
        socket.on('error', () => {});  // the server stops reading: a reset is expected
        socket.on('close', () => resolve(text));
        socket.write(`POST ${target} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nContent-Type: application/json\r\nContent-Length: ${size}\r\n\r\n`);
        const chunk = Buffer.alloc(1024 * 1024, 0x20);
        for (let i = 0; i < 32; i++) socket.write(chunk);
      });
      expect(answer, target).toMatch(/^HTTP\/1\.1 401 /);
      expect(answer).toMatch(/Connection: close/i);
    }
    // The 32 MiB were never held; the old way kept about 36 MB per request.
    expect(residentKiB() - before).toBeLessThan(12 * 1024);
    expect((await fetch(`${server.origin}/health`)).ok).toBe(true);
  });

  it('lets its own page in past 400 half-sent keyless connections', async () => {
    // A descriptor limit of 200: without a cap the idle connections would take them all.
    const server = await startServer({ descriptors: 200 });
    const idle = [];
    let connected = 0;
    let closed = 0;
    for (let i = 0; i < 400; i++) {
      const socket = connect(server.port, '127.0.0.1', () => { connected += 1; });
      socket.on('error', () => {});
      socket.on('close', () => { closed += 1; });
      socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n`);
      idle.push(socket);
    }
    await waitFor(() => connected === 400, 'the idle connections to be made', 20000);
    // A connection made is only queued until the server accepts it; on a
    // loaded machine the page's request would otherwise queue behind the
    // rest of the flood instead of arriving after it. Once the server has
    // taken them all, it holds at most its cap of keyless ones (64).
    await waitFor(() => closed >= 400 - 64, 'the server to take the whole flood', 20000);
    try {
      const page = await fetch(server.url, { signal: AbortSignal.timeout(5000) });
      expect(page.status).toBe(200);
      expect(await page.text()).toContain('/static/js/bundle/client.js');
      const socket = await openPage(server);
      await socket.next('connection_established');
      socket.close();
    } finally {
      for (const socket of idle) socket.destroy();
    }
  });

  it('keeps descriptors to spare under a flood of keyed connections, and serves on after it', async () => {
    // Connections that showed the key are never evicted: past the limit the
    // sanitizers' own checks could not open the pipes they need, and took a
    // dropped connection for a fault.
    const server = await startServer({ descriptors: 200 });
    const held = [];
    for (let i = 0; i < 400; i++) {
      const socket = connect(server.port, '127.0.0.1');
      socket.on('error', () => {});
      socket.write(`POST /api/log-level HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nCookie: ${server.cookie}\r\n` +
        'Content-Type: application/json\r\nContent-Length: 20\r\n\r\n{"log');
      held.push(socket);
    }
    await new Promise((resolve) => setTimeout(resolve, 3000));
    for (const socket of held) socket.destroy();
    await waitFor(async () => {
      try { return (await fetch(server.url, { signal: AbortSignal.timeout(3000) })).status === 200; } catch { return false; }
    }, 'the page after the flood', 20000);
    expect(server.exit).toBeNull();
    expect(server.stderr).not.toMatch(/runtime error|AddressSanitizer/);
  });

  it('answers malformed HTTP with 400 before closing', async () => {
    const server = await startServer();
    const requests = [
      'GARBAGE\r\n\r\n',
      `GET / HTTP/9.9\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`,
      `GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n`,
      `POST /api/log-level HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n12345`,
      // A body is read only from a caller with the key.
      `GET / HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nCookie: ${server.cookie}\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n`,
    ];
    for (const text of requests) {
      const answer = await rawExchange(server.port, text);
      expect(answer.status, JSON.stringify(text)).toBe(400);
    }
    expect((await fetch(`${server.origin}/health`)).ok).toBe(true);
  });
});
