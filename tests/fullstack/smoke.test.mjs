import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { shellBinary } from './support/paths.mjs';
import { screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';

describe('desktop shell smoke', () => {
  beforeEach((context) => screenshotOnFailure(context));
  afterEach(stopAll);

  it('starts, announces itself and stops', async () => {
    const shell = startProcess(shellBinary, [], { env: { MCP_WEB_URL: 'http://127.0.0.1:9/' } });
    await shell.waitForOutput(/正在啟動 MCP Brenvar 桌面應用程式\.\.\./);
    await shell.stop();
    expect(shell.lines()[0]).toBe('正在啟動 MCP Brenvar 桌面應用程式...');
  });
});
