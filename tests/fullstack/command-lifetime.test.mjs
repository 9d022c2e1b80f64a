// No command outlives its page or its server: what a command leaves in the
// background (`&`, nohup, a process that ignores SIGTERM) ends when the page
// closes, when the server stops, and when the server is killed outright.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { startServer, waitFor } from './support/real-server.mjs';

const servers = [];
const folders = [];
const marks = [];
let counter = 0;

/** Live (not zombie) `sleep MARK` processes. */
function processesMarked(mark) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z') continue;
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8') === `sleep\0${mark}\0`) found.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return found;
}

/** Runs a command whose shell exits at once and leaves three processes behind. */
async function runLeavingCommand(server) {
  const mark = `1000.${process.pid}${++counter}`;
  marks.push(mark);
  const page = await server.openPage();
  await page.waitFor((m) => m.type === 'connection_established');
  page.send({
    type: 'run_command',
    command: `sleep ${mark} & nohup sh -c 'sleep ${mark}' >/dev/null 2>&1 & sh -c 'trap "" TERM HUP; sleep ${mark}; :' & echo started`,
  });
  await page.waitFor((m) => m.type === 'command_complete');
  await waitFor(() => processesMarked(mark).length === 3, 'the three background processes');
  return { page, mark };
}

async function start(options) {
  const server = await startServer(options);
  servers.push(server);
  return server;
}

afterEach(async () => {
  for (const mark of marks.splice(0)) for (const pid of processesMarked(mark)) process.kill(pid, 'SIGKILL');
  await Promise.all(servers.splice(0).map((server) => server.stop()));
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

describe('commands end with their page and their server', () => {
  it('when the page closes, though the shell has already exited', async () => {
    const server = await start();
    const { page, mark } = await runLeavingCommand(server);
    page.close();
    await waitFor(() => processesMarked(mark).length === 0, 'the processes to end', 8000);
  });

  it('when the server stops on SIGTERM', async () => {
    const server = await start();
    const { mark } = await runLeavingCommand(server);
    server.child.kill('SIGTERM');
    expect(await server.exited).toEqual({ code: 0, signal: null });
    expect(processesMarked(mark)).toEqual([]);
  });

  it('within seconds after the server is killed with SIGKILL', async () => {
    const server = await start();
    const { mark } = await runLeavingCommand(server);
    server.child.kill('SIGKILL');
    await server.exited;
    await waitFor(() => processesMarked(mark).length === 0, 'the processes to end', 8000);
  });

  it('at the next start when the server and its watcher were both killed', async () => {
    const runtimeDir = mkdtempSync(join(tmpdir(), 'brenvar-runtime-'));
    folders.push(runtimeDir);
    const server = await start({ runtimeDir });
    const { mark } = await runLeavingCommand(server);
    const watcher = readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).find((entry) => {
      try {
        const line = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
        return line.includes('watch-commands') && line.includes(runtimeDir);
      } catch { return false; }
    });
    expect(watcher).toBeDefined();
    process.kill(Number(watcher), 'SIGKILL');
    server.child.kill('SIGKILL');
    await server.exited;
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(processesMarked(mark)).toHaveLength(3);

    await start({ runtimeDir });
    await waitFor(() => processesMarked(mark).length === 0, 'the leftovers to end', 8000);
    // Only the new run's record, if any, remains.
    await waitFor(() => readdirSync(join(runtimeDir, 'mcp-brenvar/commands')).length === 0, 'the old record to go');
  });
});
