// Start-up benchmark of the desktop shell against a bare GTK + WebKitGTK
// window. Usage: node bench/startup.mjs BIN_DIR [--runs N]
//
// Each run measures the time from exec to the load event of the backend page
// (reported by the page itself) and the peak PSS of the program with its
// WebKit processes. The programs take turns, in an order that rotates every
// round, so that slow phases of the machine hit all of them alike.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from './lib/display.mjs';
import { startBackend } from './lib/backend.mjs';
import { killActiveRuns, runOnce } from './lib/run-once.mjs';
import { printReport } from './lib/report.mjs';

const MIN_RUNS = 20;
const MAX_RUNS = 200;

function parseArgs(argv) {
  const binDir = argv.find((arg) => !arg.startsWith('--'));
  const runsArg = argv.indexOf('--runs');
  const runs = runsArg >= 0 ? Number(argv[runsArg + 1]) : MIN_RUNS;
  if (!binDir) throw new Error('usage: node bench/startup.mjs BIN_DIR [--runs N]   (BIN_DIR holds the release build\'s programs)');
  if (!Number.isInteger(runs) || runs < 1 || runs > MAX_RUNS) throw new Error(`--runs takes a whole number from 1 to ${MAX_RUNS}`);
  return { binDir, runs };
}

function requireProgram(binDir, name) {
  const path = join(binDir, name);
  if (!existsSync(path)) throw new Error(`${path} is missing; build it first (make release)`);
  return path;
}

async function main() {
  const { binDir, runs } = parseArgs(process.argv.slice(2));
  const shell = requireProgram(binDir, 'mcp-brenvar-desktop');
  const bare = requireProgram(binDir, 'brenvar_bare_window');
  if (runs < MIN_RUNS) console.log(`note: ${runs} runs is fewer than the ${MIN_RUNS} the figures are meant to rest on`);

  const home = mkdtempSync(join(tmpdir(), 'brenvar-bench-'));
  let display;
  let backend;
  const stopEverything = async () => {
    await backend?.stop();
    display?.stop();
    rmSync(home, { recursive: true, force: true });
  };
  for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) {
    process.once(signal, () => {
      killActiveRuns();
      stopEverything().finally(() => process.exit(status));
    });
  }

  try {
    display = await startDisplay();
    backend = await startBackend();

    // The same environment for every program: our display and bus, a home of
    // its own (so website data and caches start alike), no accessibility bus.
    const env = { ...process.env, DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: display.busAddress,
      HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'), NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11' };
    // Without MCP_WEB_URL the shell finds the backend where a server leaves
    // its address: point it at the stand-in, never at a developer's backend.
    const runtime = join(home, 'runtime');
    mkdirSync(join(runtime, 'mcp-brenvar'), { recursive: true, mode: 0o700 });
    chmodSync(runtime, 0o700);
    writeFileSync(join(runtime, 'mcp-brenvar', 'backend-url'), backend.url + '\n', { mode: 0o600 });
    env.XDG_RUNTIME_DIR = runtime;
    delete env.MCP_WEB_URL;
    delete env.BRENVAR_LOG;
    delete env.BRENVAR_DEVTOOLS;

    const variants = [
      { key: 'bare', label: 'bare window', binary: bare, args: [backend.url + '/'], env },
      { key: 'direct', label: 'shell, MCP_WEB_URL set', binary: shell, args: [], env: { ...env, MCP_WEB_URL: backend.url } },
      { key: 'loading', label: 'shell, through the loading page', binary: shell, args: [], env },
    ];

    console.log(`warming up (one untimed run of each), then ${runs} rounds of ${variants.length} starts...`);
    for (const variant of variants) await runOnce(variant, backend);

    const results = Object.fromEntries(variants.map((variant) => [variant.key, []]));
    for (let round = 0; round < runs; round += 1) {
      const line = [];
      for (let turn = 0; turn < variants.length; turn += 1) {
        const variant = variants[(round + turn) % variants.length];
        const result = await runOnce(variant, backend);
        results[variant.key].push(result);
        line.push(`${variant.key} ${result.loadMs.toFixed(0)} ms ${(result.peakKiB / 1024).toFixed(0)} MiB`);
      }
      console.log(`round ${String(round + 1).padStart(3)}: ${line.join(', ')}`);
    }

    printReport(variants, results, runs);
    const decoder = join(binDir, 'brenvar_asset_decode');
    if (existsSync(decoder)) process.stdout.write(execFileSync(decoder, { encoding: 'utf8' }));
  } finally {
    await stopEverything();
  }
}

main().catch((error) => {
  console.error(`bench: ${error.message}`);
  process.exitCode = 1;
});
