// The MCP server over its pipes with a WebSocket client playing the page:
// the road of one answer without a window.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startMcpServer } from './support/mcp-client.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { openPage } from './support/ws-page.mjs';
import { startServer } from './support/real-server.mjs';

// A real 1x1 PNG, so the bytes that come back can be compared exactly.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const newSession = (message) =>
  message.type === 'session_updated' && message.action === 'new_session_created';

describe('MCP over stdio with a page on the WebSocket', () => {
  let mcp;
  let page;

  beforeEach(async () => {
    // No window in this suite: a page is played by the test.
    mcp = await startMcpServer({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    await mcp.webReady();
    page = await openPage(mcp.address);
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
    const current = await (await fetch(`${mcp.address}/api/current-session`)).json();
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

  it('answers a malformed line with a JSON-RPC error and keeps serving', async () => {
    await mcp.initialize();
    mcp.sendLine('{"jsonrpc": "2.0", "id": 41, "method": ');
    const parseError = await mcp.waitFor((message) => message.error?.code === -32700);
    expect(parseError.id).toBe(41); // still readable, so the agent can match it to its call
    mcp.sendLine('{"jsonrpc": "2.0", "method": ');
    expect((await mcp.waitFor((message) => message.error?.code === -32700)).id).toBeNull();

    // A string cut inside an emoji leaves a lone surrogate; the call still goes through.
    const cut = mcp.callFeedback({ project_directory: tmpdir(), summary: 'party \ud83c', timeout: 1 });
    const shown = await page.waitFor(newSession);
    expect(shown.session_info.summary).toBe('party \ufffd');
    expect((await cut).result.content[0].text).toMatch(/No answer came/);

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

const submit = (feedback, sessionId) => ({
  type: 'submit_feedback', feedback, images: [],
  settings: { image_size_limit: 0, enable_base64_detail: false }, session_id: sessionId,
});

const statusOf = (sessionId, status) => (message) => message.type === 'status_update'
  && message.status_info?.session_id === sessionId && message.status_info.status === status;

// Every way a feedback call ends, through the real server: what the agent is
// answered, what a page hears, what the history keeps, and how a later
// answer to the ended session is refused with a message the page shows.
describe('how a feedback call ends', () => {
  const stoppedAnswer = { text: /feedback service stopped before the user answered/, isError: true };
  const ENDINGS = [
    { ending: 'answered', end: ({ page, sessionId }) => page.send(submit('Ship it', sessionId)),
      agent: { text: /^Ship it$/, isError: false }, status: 'feedback_submitted', refusal: 'session.alreadyAnswered' },
    { ending: 'task ended', end: ({ page }) => page.send({ type: 'end_task' }),
      agent: { text: /ended the task/, isError: false }, status: 'completed', refusal: 'session.taskEnded' },
    { ending: 'timed out', timeout: 1, end: () => {},
      agent: { text: /No answer came from the user within 1 second\b/, isError: false }, status: 'timeout', refusal: 'session.timedOut' },
    // What the TypeScript SDK sends when its own request timeout passes.
    { ending: 'cancelled', end: ({ mcp, call }) => mcp.notify('notifications/cancelled', { requestId: call.id, reason: 'Request timed out' }),
      agent: null, status: 'cancelled', refusal: 'session.cancelledByAgent' },
    { ending: 'replaced', end: ({ mcp }) => { mcp.callFeedback({ project_directory: tmpdir(), summary: 'newer' }).catch(() => {}); },
      agent: { text: /replaced by a newer/, isError: false }, status: 'expired', refusal: 'session.replaced' },
    { ending: 'server stopped', end: ({ mcp }) => mcp.proc.child.kill('SIGTERM'),
      agent: stoppedAnswer, status: 'stopped', stops: true },
    { ending: 'agent closed its input', end: ({ mcp }) => mcp.proc.child.stdin.end(),
      agent: stoppedAnswer, status: 'stopped', stops: true },
  ];

  let mcp;
  let page;
  afterEach(async () => {
    page?.socket.close();
    await mcp?.close();
  });

  it.each(ENDINGS)('$ending', async (row) => {
    mcp = await startMcpServer({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    await mcp.webReady();
    page = await openPage(mcp.address);
    await mcp.initialize();

    const call = mcp.callFeedback({ project_directory: tmpdir(), summary: `# ${row.ending}`, ...(row.timeout ? { timeout: row.timeout } : {}) });
    let answered = false;
    call.then(() => { answered = true; }, () => {});
    const sessionId = (await page.waitFor(newSession)).session_info.session_id;
    await row.end({ mcp, page, call, sessionId });

    // The agent
    if (row.agent) {
      const { result } = await call;
      expect(result.isError).toBe(row.agent.isError);
      expect(result.content[0].text).toMatch(row.agent.text);
    }
    // The page
    await page.waitFor(statusOf(sessionId, row.status));
    if (!row.agent) {
      expect((await mcp.request('ping')).result).toEqual({});
      expect(answered).toBe(false); // a cancelled call gets no answer
    }
    // The history
    let history;
    if (row.stops) {
      expect(await page.closed).toBe(1001);
      expect((await mcp.proc.exited).code).toBe(0);
      // The history as the next server on the same folder serves it.
      const next = await startServer({ dataDir: mcp.dataDir });
      try {
        history = (await (await fetch(`${next.address}/api/load-session-history`)).json()).sessions;
      } finally {
        await next.stop();
      }
    } else {
      history = (await (await fetch(`${mcp.address}/api/all-sessions`)).json()).sessions;
    }
    expect(history.find((entry) => entry.session_id === sessionId)).toMatchObject({ status: row.status, summary: `# ${row.ending}` });
    if (row.stops) return; // nobody is left to answer

    // A later answer
    page.send(submit('too late', sessionId));
    const refusal = await page.waitFor((message) => message.type === 'notification');
    expect(refusal).toMatchObject({ messageCode: row.refusal, severity: 'error' });
    expect(refusal.message).toMatch(/answer/); // in English for pages without a translation
    expect(page.inbox.filter((message) => message.type === 'feedback_received')).toHaveLength(row.status === 'feedback_submitted' ? 1 : 0);
  });
});

// The official TypeScript client gives up on a quiet request after its own
// timeout and cancels it; the session must end with it, not wait for an
// answer that would reach nobody.
describe('a call the TypeScript SDK client gives up on', () => {
  let agent;
  let page;
  afterEach(async () => {
    page?.socket.close();
    await agent?.close();
  });

  it('ends its session as cancelled, and the page refuses a later answer', async () => {
    agent = await connectAgent({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    const { client } = agent;
    const address = await agent.address();
    page = await openPage(address);

    const call = client.callTool({ name: 'interactive_feedback', arguments: { project_directory: tmpdir(), summary: 'slow user' } },
      undefined, { timeout: 1500 });
    const sessionId = (await page.waitFor(newSession)).session_info.session_id;
    await expect(call).rejects.toThrow(/timed out/i);
    await page.waitFor(statusOf(sessionId, 'cancelled'));
    const history = (await (await fetch(`${address}/api/all-sessions`)).json()).sessions;
    expect(history.find((entry) => entry.session_id === sessionId)?.status).toBe('cancelled');

    page.send(submit('answer to nobody', sessionId));
    expect(await page.waitFor((message) => message.type === 'notification')).toMatchObject({ messageCode: 'session.cancelledByAgent' });
    expect(await client.ping()).toEqual({});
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
    await vi.waitFor(() => expect(existsSync(given) && readFileSync(given, 'utf8')).toMatch(new RegExp(`^http://127\\.0\\.0\\.1:${port}/k/[0-9a-f]{64}$`)), { timeout: 10000 });
    expect((await call).result.content[0].text).toMatch(/no answer|沒有/i);
  });
});
