// Answers with large screenshots reach the agent within the line size that
// common MCP clients take: scaled, still pictures, and the text says so.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { decodeImage, noisyPng } from './support/images.mjs';
import { startMcpServer } from './support/mcp-client.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { openPage } from './support/ws-page.mjs';
import { addressFile } from './support/backend-access.mjs';

const MiB = 1024 * 1024;
const newSession = (message) => message.type === 'session_updated' && message.action === 'new_session_created';

// Two screenshots of a large screen, about 6 MiB each: 12 MiB of PNG, 16 MiB
// as Base64. Their noise makes even a JPEG at full size too large.
const SHOT_WIDTH = 3648;
const SHOT_HEIGHT = 2052;
const shots = [1, 2].map(() => noisyPng(SHOT_WIDTH, SHOT_HEIGHT, { bits: 2 }));

function imageRecord(name, bytes) {
  return { name, size: bytes.length, type: 'image/png', data: bytes.toString('base64'), timestamp: Date.now() };
}

function submitShots(page, settings = { image_size_limit: 0, enable_base64_detail: false }) {
  page.send({
    type: 'submit_feedback',
    feedback: 'The header overlaps the menu, see both screenshots',
    images: [imageRecord('shot-1.png', shots[0]), imageRecord('shot-2.png', shots[1])],
    settings,
  });
}

// The text names each image with its original and sent size; every image
// decodes at the size the text gives, smaller than the original, same shape.
function expectScaledShots(result) {
  expect(result.isError).toBe(false);
  const [text, ...images] = result.content;
  expect(text.type).toBe('text');
  expect(text.text.startsWith('The header overlaps the menu, see both screenshots\n\n')).toBe(true);
  expect(images).toHaveLength(2);
  images.forEach((image, i) => {
    expect(image.type).toBe('image');
    expect(image.mimeType).toBe('image/jpeg');
    const decoded = decodeImage(Buffer.from(image.data, 'base64'));
    expect(decoded.format).toBe('JPEG');
    expect(decoded.width).toBeLessThan(SHOT_WIDTH);
    expect(decoded.width / decoded.height).toBeCloseTo(SHOT_WIDTH / SHOT_HEIGHT, 1);
    expect(text.text).toContain(
      `[Image ${i + 1} (shot-${i + 1}.png: image/png, 6 MiB, ${SHOT_WIDTH}x${SHOT_HEIGHT}) was scaled to ` +
        `${decoded.width}x${decoded.height} and sent as image/jpeg (`,
    );
  });
}

describe('large answers over MCP', () => {
  let mcp;
  let page;
  afterEach(async () => {
    page?.close();
    await mcp?.close();
  });

  async function start(args = []) {
    mcp = await startMcpServer({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' }, args });
    await mcp.webReady();
    page = await openPage(mcp.address);
    await mcp.initialize();
  }

  it('keeps two 6 MiB screenshots under the 8 MiB line, scaled, and says so', async () => {
    await start();
    const call = mcp.callFeedback({ project_directory: tmpdir(), summary: 'Fixed the layout' }, 60000);
    await page.waitFor(newSession);
    submitShots(page);

    const answer = await call;
    expect(mcp.lineBytes(answer)).toBeLessThanOrEqual(8 * MiB);
    expectScaledShots(answer.result);
    await page.waitFor((message) => message.type === 'feedback_received');
  });

  it('refuses what cannot fit with its reason, keeps waiting, and takes the next answer within --max-result-mib', async () => {
    await start(['--max-result-mib', '1']);
    const call = mcp.callFeedback({ project_directory: tmpdir(), summary: 'Fixed the layout' }, 60000);
    await page.waitFor(newSession);

    page.send({ type: 'submit_feedback', feedback: 'x'.repeat(MiB + 10), images: [], settings: { image_size_limit: 0, enable_base64_detail: false } });
    const refusal = await page.waitFor((message) => message.type === 'notification');
    expect(refusal).toMatchObject({ messageCode: 'feedbackLimits.textTooLong', params: { limit: '1 MiB' }, severity: 'error' });
    // This page saw the session created but never asked for it, so the
    // first answer to its question is the announcement of it.
    page.send({ type: 'get_status' });
    const status = await page.waitFor((message) => message.type === 'session_updated' && message.action === 'session_shown');
    expect(status.session_info.status).toBe('waiting');

    // The user answers again; the page asked for a note on every image.
    const dot = noisyPng(2, 2);
    page.send({
      type: 'submit_feedback',
      feedback: 'Shorter now',
      images: [imageRecord('dot.png', dot), imageRecord('shot-1.png', shots[0])],
      settings: { image_size_limit: 0, enable_base64_detail: true },
    });
    const answer = await call;
    expect(mcp.lineBytes(answer)).toBeLessThanOrEqual(MiB);
    const [text, kept, scaled] = answer.result.content;
    expect(text.text).toMatch(new RegExp(`^Shorter now\\n\\n\\[Image 1 \\(dot\\.png: image/png, ${dot.length} B, 2x2\\) is sent as it was\\.\\]\\n` +
      `\\[Image 2 \\(shot-1\\.png: image/png, 6 MiB, ${SHOT_WIDTH}x${SHOT_HEIGHT}\\) was scaled to \\d+x\\d+ and sent as image/jpeg \\(.+\\) so that the answer fits the 1 MiB limit of one tool result\\.\\]$`));
    expect(kept).toEqual({ type: 'image', data: dot.toString('base64'), mimeType: 'image/png' });
    expect(decodeImage(Buffer.from(scaled.data, 'base64')).width).toBeLessThan(SHOT_WIDTH);
  });
});

describe('large answers to the MCP TypeScript SDK client', () => {
  let agent;
  let page;
  afterEach(async () => {
    page?.close();
    await agent?.close();
  });

  it('receives two 6 MiB screenshots without losing the connection', async () => {
    agent = await connectAgent({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    let closed = false;
    agent.client.onclose = () => { closed = true; };

    page = await openPage(await agent.address());
    const call = agent.client.callTool(
      { name: 'interactive_feedback', arguments: { project_directory: tmpdir(), summary: 'Fixed the layout' } },
      undefined,
      { timeout: 60000 },
    );
    await page.waitFor(newSession);
    submitShots(page);

    const result = await call.catch((error) => {
      throw new Error(`${error.message}; server stderr:\n${agent.stderr}`);
    });
    expectScaledShots(result);
    expect(closed).toBe(false);
  });
});

// About 70 MB on the socket: eight of the screenshots above as Base64.
function submitEightShots(page, sessionId) {
  page.send({
    type: 'submit_feedback',
    feedback: 'Eight screenshots of the same fault',
    images: Array.from({ length: 8 }, (_, i) => imageRecord(`shot-${i + 1}.png`, shots[i % 2])),
    settings: { image_size_limit: 0, enable_base64_detail: false },
    session_id: sessionId,
  });
}

describe('a large answer and the agent\'s channel', () => {
  let mcp;
  let page;
  afterEach(async () => {
    page?.socket.close();
    await mcp?.close();
  });

  async function answerBeingPrepared() {
    mcp = await startMcpServer({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    await mcp.webReady();
    await mcp.initialize();
    page = await openPage(mcp.address);
    const call = mcp.callFeedback({ project_directory: tmpdir(), summary: 'large answer', timeout: 600 }, 180000);
    const sessionId = (await page.waitFor(newSession)).session_info.session_id;
    submitEightShots(page, sessionId);
    await mcp.proc.waitForOutput(/reading a page's message of (\d+) MiB/, 60000, 'stderr');
    return { call, sessionId };
  }

  it('answers a ping written while the answer is prepared before the answer is done', async () => {
    const { call } = await answerBeingPrepared();
    const events = [];
    call.then(() => events.push('answer'), () => {});
    await mcp.request('ping');
    events.push('ping');
    expect(events).toEqual(['ping']);
    expect(mcp.proc.stderr).not.toMatch(/an answer with \d+ images was prepared/);
  }, 240000);

  it('a closed standard input while the answer is prepared stops the session, removes the address file and exits 0', async () => {
    const { call, sessionId } = await answerBeingPrepared();
    mcp.proc.child.stdin.end();
    expect(await mcp.proc.exited).toEqual({ code: 0, signal: null });
    // The agent still read why no answer came.
    expect((await call).result.content[0].text).toMatch(/service stopped before the user answered/);
    expect(existsSync(addressFile(mcp.runtimeDir))).toBe(false);
    const status = execFileSync('sqlite3', [
      join(mcp.dataDir, 'mcp-brenvar.sqlite3'),
      `SELECT json_extract(record, '$.status') FROM sessions WHERE session_id = '${sessionId}'`,
    ]).toString().trim();
    expect(status).toBe('stopped');
  }, 240000);
});
