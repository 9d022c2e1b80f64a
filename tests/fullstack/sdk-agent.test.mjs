// The watch on a server the MCP SDK starts for the test: its standard error
// and its ending are judged like those of every program a test starts.
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { connectAgent } from './support/sdk-agent.mjs';
import { assertProcessesEndedCleanly } from '../support/process-watch.mjs';

const command = fileURLToPath(new URL('./support/stand-in-mcp-server.mjs', import.meta.url));
const standIn = (end) => ({ command, env: { STAND_IN_END: end } });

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

  it('passes a clean ending on close', async () => {
    const agent = await connectAgent(standIn('clean'));
    expect(await agent.client.ping()).toEqual({});
    await agent.close();
    expect(assertProcessesEndedCleanly).not.toThrow();
  });
});
