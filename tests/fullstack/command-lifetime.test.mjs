// No command outlives its page or its server: what a command leaves in the
// background (`&`, nohup, a process that ignores SIGTERM) and what leaves its
// process group (`setsid`, a child that makes a group of its own) ends when
// the page closes, when the server stops, and when the server is killed
// outright. A second account cannot turn the command records against us.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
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

// Commands whose shell exits at once and leaves three `sleep MARK` behind.
const leavingCommands = [
  ['in the background, under nohup and deaf to SIGTERM', (mark) =>
    `sleep ${mark} & nohup sh -c 'sleep ${mark}' >/dev/null 2>&1 & sh -c 'trap "" TERM HUP; sleep ${mark}; :' & echo started`],
  ['in a session or a group of their own', (mark) =>
    `setsid sleep ${mark} & setsid -f sleep ${mark}; ` +
    `python3 -c 'import os, sys; os.setpgid(0, 0); os.execvp("sleep", ["sleep", sys.argv[1]])' ${mark} & echo started`],
];

async function runLeavingCommand(server, command) {
  const mark = `1000.${process.pid}${++counter}`;
  marks.push(mark);
  const page = await server.openPage();
  await page.waitFor((m) => m.type === 'connection_established');
  page.send({ type: 'run_command', command: command(mark) });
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

describe.each(leavingCommands)('commands that leave processes %s end with their page and their server', (_, command) => {
  it('when the page closes, though the shell has already exited', async () => {
    const server = await start();
    const { page, mark } = await runLeavingCommand(server, command);
    page.close();
    await waitFor(() => processesMarked(mark).length === 0, 'the processes to end', 8000);
  });

  it('when the server stops on SIGTERM', async () => {
    const server = await start();
    const { mark } = await runLeavingCommand(server, command);
    server.child.kill('SIGTERM');
    expect(await server.exited).toEqual({ code: 0, signal: null });
    expect(processesMarked(mark)).toEqual([]);
  });

  it('within seconds after the server is killed with SIGKILL', async () => {
    const server = await start();
    const { mark } = await runLeavingCommand(server, command);
    server.child.kill('SIGKILL');
    await server.exited;
    await waitFor(() => processesMarked(mark).length === 0, 'the processes to end', 8000);
  });

  it('at the next start when the server and its watcher were both killed', async () => {
    const runtimeDir = mkdtempSync(join(tmpdir(), 'brenvar-runtime-'));
    folders.push(runtimeDir);
    const server = await start({ runtimeDir });
    const { mark } = await runLeavingCommand(server, command);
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

// Another account on the machine, played by `nobody`, prepares the runtime
// folder (one that every account may write) before the server starts.
describe.skipIf(process.getuid() !== 0)('a second account', () => {
  it('plants a command record and links, and changes nothing of ours', async () => {
    const nobody = Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }));
    const runtimeDir = mkdtempSync(join(tmpdir(), 'brenvar-shared-runtime-'));
    folders.push(runtimeDir);
    chmodSync(runtimeDir, 0o1777);
    // Our victim: a process of ours, and a file of ours.
    const mark = `1000.${process.pid}${++counter}`;
    marks.push(mark);
    const victim = spawn('sleep', [mark], { detached: true, stdio: 'ignore' });
    await waitFor(() => processesMarked(mark).length === 1, 'the victim to start');
    const victimStart = readFileSync(`/proc/${victim.pid}/stat`, 'utf8').split(') ')[1].split(' ')[19];
    const victimFile = join(runtimeDir, 'victim.txt');
    writeFileSync(victimFile, 'mine\n');

    // Their folders, open to all, with a record of a run that is gone naming
    // our victim's group, and links where our records and temporaries would go.
    const theirs = join(runtimeDir, 'mcp-brenvar');
    const commands = join(theirs, 'commands');
    mkdirSync(commands, { recursive: true });
    writeFileSync(join(commands, '999999-1'), `${victim.pid} ${victimStart}\n`);
    for (let pid = 0; pid < 8; pid++) symlinkSync(victimFile, join(commands, `${process.pid + pid}-1.tmp-${process.pid + pid}`));
    symlinkSync(victimFile, join(theirs, 'backend-url'));
    for (const path of [theirs, commands, join(commands, '999999-1')]) {
      chownSync(path, nobody, nobody);
      chmodSync(path, 0o777);
    }

    const server = await start({ runtimeDir, published: false });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(server.stderr).toMatch(/commands are not recorded: .*mcp-brenvar belongs to another user; remove it or make it yours with mode 0700/);
    await server.stop();
    expect(processesMarked(mark)).toEqual([victim.pid]);
    expect(readFileSync(victimFile, 'utf8')).toBe('mine\n');
    expect(readdirSync(commands).sort()).toHaveLength(9);
    expect(existsSync(join(commands, '999999-1'))).toBe(true);
  });
});
