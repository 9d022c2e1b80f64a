import { beforeAll, describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { clientFixtures } from './support/client-page.mjs';

describe('scripted test backend', () => {
  const ui = useBrowser();
  let backend;

  beforeAll(async () => {
    backend = await ui.startBackend({
      sessionId: 'sess-42',
      fixtures: { ...clientFixtures(), 'POST /api/echo': ({ body }) => ({ success: true, echoed: body }) },
    });
  });

  it('serves the main page with the session id, records HTTP and WebSocket traffic', async () => {
    const page = await ui.openPage();
    await page.goto(backend.url + '/');
    expect(await page.content()).toContain('sess-42');
    expect(await page.evaluate(() => typeof window.Lumeno)).toBe('object');

    const echoed = await page.evaluate(async () => {
      const res = await fetch('/api/echo', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"a":1}' });
      return res.json();
    });
    expect(echoed).toEqual({ success: true, echoed: { a: 1 } });
    expect(backend.requests.map((r) => `${r.method} ${r.path}`)).toContain('POST /api/echo');

    // A request no fixture answers is a 404 the test is charged with: taken
    // back here, it would fail the test once it ends.
    expect(await page.evaluate(async () => (await fetch('/api/not-scripted')).status)).toBe(404);
    expect(backend.unanswered.splice(0)).toEqual(['GET /api/not-scripted']);

    const closed = page.evaluate(() => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ws?lang=en`);
      ws.onopen = () => ws.send(JSON.stringify({ type: 'get_status', probe: 'harness' }));
      ws.onclose = (event) => resolve({ code: event.code, reason: event.reason });
    }));
    // The page's own client connects too; wait for this socket's frame.
    await backend.waitForFrame((f) => f.direction === 'in' && f.message?.probe === 'harness');
    backend.closeSockets(4004, 'gone');
    expect(await closed).toEqual({ code: 4004, reason: 'gone' });
    expect(page.errors).toEqual([]);
  });
});
