// The watch on a server the MCP SDK starts for the test: its standard error
// and its ending are judged like those of every program a test starts.
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { connectAgent } from './support/sdk-agent.mjs';
import { assertProcessesEndedCleanly, waitForJudgments } from '../support/process-watch.mjs';

const command = fileURLToPath(new URL('./support/stand-in-mcp-server.mjs', import.meta.url));
const standIn = (end, env = {}) => ({ command, env: { STAND_IN_END: end, ...env } });

describe('a server started through the MCP SDK', () => {
  it('fails the test on a sanitizer report before the handshake', async () => {
    await expect(connectAgent(standIn('crash-at-start'))).rejects.toThrow(/AddressSanitizer/);
    expect(assertProcessesEndedCleanly).toThrow(/through the MCP SDK.*sanitizer report on standard error:\n==7==ERROR: AddressSanitizer/s);
  });

  it('fails the test on a sanitizer report written as it ends', async () => {
    const agent = await connectAgent(standIn('leak-at-exit'));
    await agent.close();
    expect(agent.stderr).toMatch(/LeakSanitizer/);
    expect(assertProcessesEndedCleanly).toThrow(/LeakSanitizer: detected memory leaks/);
  });

  it('fails the test when it ends before the test closed it', async () => {
    const agent = await connectAgent(standIn('early'));
    await vi.waitFor(() => expect(assertProcessesEndedCleanly).toThrow(/ended before the test closed it/));
    await agent.close();
  });

  it.each([
    { end: 'fail-at-exit', found: /ended with exit code 3 at close/ },
    { end: 'hang', found: /did not end within its grace period after SIGTERM and was killed/ },
    { end: 'window-crash', found: /a window it started ended badly: the desktop window \(pid 4321\) ended by signal 11/ },
  ])('fails the test on $end', async ({ end, found }) => {
    const agent = await connectAgent(standIn(end));
    await agent.close();
    expect(assertProcessesEndedCleanly).toThrow(found);
  }, 20000);

  it('passes a window ending the test expects', async () => {
    const agent = (await connectAgent(standIn('window-crash'))).allowWindowEnding({ signal: 'SIGSEGV' });
    await agent.close();
    expect(assertProcessesEndedCleanly).not.toThrow();
  });

  // Its standard error stays open in a program it left: the report that
  // comes after close() still belongs to this test, and one that does not
  // come in time fails this test rather than a later one.
  it.each([
    { case: 'comes before the test ends', late: 3, limit: 10000, found: /LeakSanitizer: detected memory leaks/ },
    { case: 'has not come when the test ends', late: 5, limit: 300, found: /still running 300 ms after the test that started it ended/ },
  ])('charges a report that $case to the test', async ({ late, limit, found }) => {
    const agent = await connectAgent(standIn('late-leak', { STAND_IN_LATE: String(late) }));
    await agent.close();
    expect(assertProcessesEndedCleanly).not.toThrow();
    await waitForJudgments(limit);
    expect(assertProcessesEndedCleanly).toThrow(found);
  });

  it('passes a clean ending on close', async () => {
    const agent = await connectAgent(standIn('clean'));
    expect(await agent.client.ping()).toEqual({});
    await agent.close();
    expect(assertProcessesEndedCleanly).not.toThrow();
  });
});
