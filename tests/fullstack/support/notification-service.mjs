// The desktop's notification service, played by a small program of ours on
// the suite's session bus: it records every Notify call and sends the signals
// a person's click would make.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { projectRoot } from './paths.mjs';
import { displayEnv } from './desktop.mjs';

// Debian's own interpreter, which has the GObject bindings (python3-gi).
const PYTHON = '/usr/bin/python3';
const SCRIPT = join(projectRoot, 'tests/fullstack/support/notification-service.py');

export async function startNotificationService() {
  const child = spawn(PYTHON, [SCRIPT], { env: displayEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  const records = [];
  let stderr = '';
  let pending = '';
  const waiters = new Set();
  child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
  child.stdout.setEncoding('utf8').on('data', (text) => {
    pending += text;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      records.push(JSON.parse(pending.slice(0, end)));
      pending = pending.slice(end + 1);
    }
    for (const check of [...waiters]) check();
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  function waitFor(match, what, timeout = 30000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = records.find(match);
        if (!found) return;
        waiters.delete(check);
        clearTimeout(limit);
        resolve(found);
      };
      const limit = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`the notification service never saw ${what}; it saw ${JSON.stringify(records)}\n${stderr}`));
      }, timeout);
      waiters.add(check);
      check();
    });
  }

  const service = {
    records,
    notifications: () => records.filter((r) => r.call === 'Notify'),
    waitFor,
    /** What a click on the notification (or one of its buttons) sends. */
    invoke(id, action = 'default') { child.stdin.write(`invoke ${id} ${action}\n`); },
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
  await waitFor((r) => r.ready, 'its own start (is python3-gi installed?)', 10000);
  return service;
}
