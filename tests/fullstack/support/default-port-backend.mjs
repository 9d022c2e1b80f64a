// Runs inside a network namespace of its own (`unshare -rn node this.mjs
// <shell>`): there 127.0.0.1:8765, the shell's default backend address, is
// free even while a real instance holds it on the machine's own loopback.
// Serves a stand-in backend on it, starts the shell without MCP_WEB_URL, and
// prints one JSON line per event on standard output for the test:
//   {"request": "/path"}, {"report": {name, value}}, {"shell": "stdout line"}
import { execFileSync, spawn } from 'node:child_process';
import { reporterScript, startPageServer } from './page-server.mjs';

const print = (event) => process.stdout.write(`${JSON.stringify(event)}\n`);

execFileSync('ip', ['link', 'set', 'lo', 'up']);
const backend = await startPageServer({
  port: 8765,
  pages: {
    '/': `<!doctype html><meta charset="utf-8"><script>${reporterScript()}
      report('handed-over', location.href);</script>`,
  },
});
const seen = { requests: 0, reports: 0 };
setInterval(() => {
  backend.requests.slice(seen.requests).forEach((r) => print({ request: r.path }));
  backend.reports.slice(seen.reports).forEach((r) => print({ report: r }));
  seen.requests = backend.requests.length;
  seen.reports = backend.reports.length;
}, 50);

const env = { ...process.env };
delete env.MCP_WEB_URL;
const shell = spawn(process.argv[2], [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
shell.stdout.setEncoding('utf8');
let pending = '';
shell.stdout.on('data', (chunk) => {
  const lines = (pending + chunk).split('\n');
  pending = lines.pop();
  lines.forEach((line) => print({ shell: line }));
});
// The test ends this process; the shell goes with it, and its exit is ours.
process.on('SIGTERM', () => shell.kill('SIGTERM'));
shell.on('exit', (code, signal) => process.exit(code ?? (signal === 'SIGTERM' ? 0 : 1)));
