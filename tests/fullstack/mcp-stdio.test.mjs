// The MCP server over its pipes with a WebSocket client playing the page:
// the road of one answer without a window.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import WebSocket from 'ws';
import { startMcpServer } from './support/mcp-client.mjs';

// A real 1x1 PNG, so the bytes that come back can be compared exactly.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function openPage(port) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws?lang=en`);
  const inbox = [];
  const waiters = [];
  socket.on('message', (data) => {
    inbox.push(JSON.parse(data.toString()));
    for (const waiter of [...waiters]) waiter();
  });
  return {
    socket,
    opened: new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    }),
    send(message) { socket.send(JSON.stringify(message)); },
    waitFor(match, timeout = 10000) {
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
  };
}

const newSession = (message) =>
  message.type === 'session_updated' && message.action === 'new_session_created';

describe('MCP over stdio with a page on the WebSocket', () => {
  let mcp;
  let page;

  beforeEach(async () => {
    // No window in this suite: a page is played by the test.
    mcp = await startMcpServer({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    await mcp.webReady();
    page = openPage(mcp.port);
    await page.opened;
    await page.waitFor((message) => message.type === 'connection_established');
  });

  afterEach(async () => {
    page?.socket.close();
    await mcp?.close();
  });

  it('initializes, lists the tool with its schema and answers ping', async () => {
    const init = await mcp.initialize('2025-03-26');
    expect(init.result.protocolVersion).toBe('2025-03-26');
    expect(init.result.capabilities.tools).toBeDefined();

    const list = await mcp.request('tools/list');
    const [tool] = list.result.tools;
    expect(tool.name).toBe('interactive_feedback');
    expect(tool.inputSchema.required).toEqual(['project_directory', 'summary']);
    expect(Object.keys(tool.inputSchema.properties).sort()).toEqual(['project_directory', 'summary', 'timeout']);
    expect(tool.inputSchema.properties.timeout.default).toBe(600);

    expect((await mcp.request('ping')).result).toEqual({});
  });

  it('returns the text and the image the user submits', async () => {
    await mcp.initialize();
    const answer = mcp.callFeedback({ project_directory: '/tmp/demo-project', summary: '# Refactor done\n\n- tests pass' });

    const announced = await page.waitFor(newSession);
    expect(announced.session_info.summary).toBe('# Refactor done\n\n- tests pass');
    expect(announced.session_info.project_directory).toBe('/tmp/demo-project');
    expect(announced.session_info.status).toBe('waiting');
    expect(announced.messageCode).toBe('session.created');

    // The page reads the session in progress over HTTP, as the client does.
    const current = await (await fetch(`http://127.0.0.1:${mcp.port}/api/current-session`)).json();
    expect(current.session_id).toBe(announced.session_info.session_id);

    // A pending call blocks nothing else.
    expect((await mcp.request('ping')).result).toEqual({});

    page.send({
      type: 'submit_feedback',
      feedback: '請把函式名稱改短一點',
      images: [{ name: 'dot.png', size: 70, type: 'image/png', data: PNG_BASE64, timestamp: Date.now() }],
      settings: { image_size_limit: 0, enable_base64_detail: false },
    });
    const { result } = await answer;
    expect(result.isError).toBe(false);
    expect(result.content).toEqual([
      { type: 'text', text: '請把函式名稱改短一點' },
      { type: 'image', data: PNG_BASE64, mimeType: 'image/png' },
    ]);
    await page.waitFor((message) => message.type === 'feedback_received');
  });

  it('says so when the user ends the task, when the time runs out and when a newer call replaces one', async () => {
    await mcp.initialize();

    const ended = mcp.callFeedback({ project_directory: '/tmp/p', summary: 'first' });
    await page.waitFor(newSession);
    page.send({ type: 'end_task' });
    expect((await ended).result.content[0].text).toMatch(/ended the task/);

    const timedOut = await mcp.callFeedback({ project_directory: '/tmp/p', summary: 'second', timeout: 1 });
    expect(timedOut.result.content[0].text).toMatch(/No answer came from the user within 1 second\b/);

    const older = mcp.callFeedback({ project_directory: '/tmp/p', summary: 'third' });
    const newer = mcp.callFeedback({ project_directory: '/tmp/p', summary: 'fourth', timeout: 1 });
    expect((await older).result.content[0].text).toMatch(/replaced by a newer/);
    expect((await newer).result.content[0].text).toMatch(/No answer came/);
  });

  it('answers a malformed line with a JSON-RPC error and keeps serving', async () => {
    await mcp.initialize();
    mcp.sendLine('{"jsonrpc": "2.0", "id": 1, "method": ');
    const parseError = await mcp.waitFor((message) => message.error?.code === -32700);
    expect(parseError.id).toBeNull();

    const unknown = await mcp.request('resources/read', { uri: 'file:///etc/passwd' });
    expect(unknown.error.code).toBe(-32601);

    const badArgs = await mcp.callFeedback({ project_directory: '/tmp/p' });
    expect(badArgs.result.isError).toBe(true);
    expect(badArgs.result.content[0].text).toMatch(/summary/);

    expect((await mcp.request('ping')).result).toEqual({});
  });

  it("keeps a page's command off the agent's channel", async () => {
    await mcp.initialize();
    const pending = mcp.callFeedback({ project_directory: tmpdir(), summary: 'commands' });
    await page.waitFor(newSession);

    // `cat` would swallow the agent's next messages if it shared our input.
    page.send({ type: 'run_command', command: 'echo out-line; cat; echo err-line >&2' });
    const complete = await page.waitFor((message) => message.type === 'command_complete');
    expect(complete.exit_code).toBe(0);
    await page.waitFor((message) => message.type === 'command_output' && message.output.includes('out-line'));
    expect((await mcp.request('ping')).result).toEqual({});
    expect(mcp.proc.stdout).not.toMatch(/out-line|err-line/);

    page.send({ type: 'end_task' });
    await pending;
  });

  it('ends cleanly when the agent closes standard input', async () => {
    await mcp.initialize();
    mcp.proc.child.stdin.end();
    const { code } = await mcp.proc.exited;
    expect(code).toBe(0);
    expect(mcp.proc.stdout.trim().split('\n')).toHaveLength(1); // the initialize answer only
  });
});

describe('MCP with its web port already taken', () => {
  let mcp;
  let holder;
  let home;
  afterEach(async () => {
    await mcp?.close();
    await new Promise((resolve) => (holder ? holder.close(resolve) : resolve()));
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('serves on a free port and starts the window on the address it really got', async () => {
    holder = createServer();
    await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
    const taken = holder.address().port;

    // A stand-in window that writes down the address it was given.
    home = mkdtempSync(join(tmpdir(), 'brenvar-window-'));
    const given = join(home, 'web-url.txt');
    const window = join(home, 'window.sh');
    writeFileSync(window, `#!/bin/sh\nprintf '%s' "$MCP_WEB_URL" > '${given}'\n`);
    chmodSync(window, 0o755);

    mcp = await startMcpServer({ env: { MCP_WEB_PORT: String(taken), MCP_BRENVAR_DESKTOP: window } });
    const [, port] = await mcp.proc.waitForOutput(/web service on http:\/\/127\.0\.0\.1:(\d+)/, 15000, 'stderr');
    expect(Number(port)).not.toBe(taken);

    await mcp.initialize();
    const call = mcp.callFeedback({ project_directory: tmpdir(), summary: 'x', timeout: 1 });
    await vi.waitFor(() => expect(existsSync(given) && readFileSync(given, 'utf8')).toBe(`http://127.0.0.1:${port}`), { timeout: 10000 });
    expect((await call).result.content[0].text).toMatch(/no answer|沒有/i);
  });
});
