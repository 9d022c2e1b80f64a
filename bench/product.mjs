// The whole product measured as the agent and the person feel it, each figure
// beside a yardstick measured in the same rounds. Usage:
//   node bench/product.mjs BIN_DIR [--runs N] [--image-runs N] [--command-runs N]
//                          [--command-limit-s S] [--sessions N] [--memory-steps 25,50] [--only a,b]
// Figures: cold, warm, answer (text), images, client, command, memory.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { randomBytes } from 'node:crypto';
import { WebSocketServer, WebSocket } from 'ws';
import { startDisplay } from './lib/display.mjs';
import { startProbeHub } from './lib/probe-hub.mjs';
import { startAgent, wallNow } from './lib/agent.mjs';
import { startPipeRelay } from './lib/pipe-relay.mjs';
import { mainThreadTimes, processCpuTimes, processTree, rssKiB, treeBreakdown } from './lib/process-tree.mjs';
import { median, quantile } from './lib/stats.mjs';
import { freePort } from '../tests/support/free-port.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const within = (promise, ms, what) => Promise.race([promise,
  new Promise((_, reject) => { setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms).unref(); })]);
const step = (text) => { if (process.env.BENCH_DEBUG) console.log(`  .. ${text}`); };
const FIGURES = ['cold', 'warm', 'answer', 'images', 'client', 'command', 'memory'];

function parseArgs(argv) {
  const binDir = argv.find((arg, index) => !arg.startsWith('--') && !argv[index - 1]?.startsWith('--'));
  const option = (name, fallback) => {
    const at = argv.indexOf(name);
    return at >= 0 ? argv[at + 1] : fallback;
  };
  if (!binDir) throw new Error('usage: node bench/product.mjs BIN_DIR [--runs N] [--only cold,warm,...]');
  const only = option('--only', FIGURES.join(',')).split(',');
  for (const name of only) if (!FIGURES.includes(name)) throw new Error(`--only takes some of ${FIGURES.join(', ')}`);
  return {
    binDir: resolve(binDir),
    runs: Number(option('--runs', 20)),
    imageRuns: Number(option('--image-runs', 10)),
    commandRuns: Number(option('--command-runs', 1)),
    commandLimitS: Number(option('--command-limit-s', 300)),
    sessions: Number(option('--sessions', 200)),
    memorySteps: option('--memory-steps', '').split(',').filter(Boolean).map(Number),
    only: new Set(only),
  };
}

// A summary like the ones agents send: headings, a list, code and a table.
function summaryMarkdown(mark) {
  return [`# Step done BMK${mark}X`, '',
    'Renamed the configuration flags and moved their parsing into one place.', '',
    '## What changed', '',
    ...Array.from({ length: 12 }, (_, i) => `- \`src/module_${i}.cpp\`: call sites use the short flag names; **${i + 3}** tests updated`), '',
    '```cpp', 'int main(int argc, char** argv) {', '  auto options = parse_flags(argc, argv);', '  return run(options);', '}', '```', '',
    '| File | Lines added | Lines removed |', '|------|-----:|-----:|',
    ...Array.from({ length: 8 }, (_, i) => `| \`src/file_${i}.cpp\` | ${10 * i + 4} | ${i + 1} |`), '',
    'Next: update the changelog and run the whole suite once more.'].join('\n');
}

function summarise(values) {
  return { median: median(values), p90: quantile(values, 0.9), n: values.length };
}

const pad = (text, width) => String(text).padEnd(width);
const mib = (kib) => (kib / 1024).toFixed(1);
const num = (value, digits = 0) => (value === undefined ? '-' : value.toFixed(digits)).padStart(9);

function printRow(label, figure, yardstick, target) {
  const ratio = yardstick ? figure.median / yardstick.median : undefined;
  const ratio90 = yardstick ? figure.p90 / yardstick.p90 : undefined;
  console.log(`${pad(label, 44)}${num(figure.median, 1)}${num(figure.p90, 1)}${String(figure.n).padStart(5)}`
    + `${yardstick ? num(yardstick.median, 1) + num(ratio, 2) + 'x' + num(ratio90, 2) + 'x' : ''.padStart(30)}   ${target}`);
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const shell = join(options.binDir, 'mcp-brenvar-desktop');
  const server = join(options.binDir, 'mcp-brenvar-server');
  const bare = join(options.binDir, 'brenvar_bare_window');
  const preload = join(options.binDir, 'libbrenvar_probe_preload.so');
  for (const path of [shell, server, bare, preload]) if (!existsSync(path)) throw new Error(`${path} is missing; build it first (make release)`);

  const home = mkdtempSync(join(tmpdir(), 'brenvar-bench-product-'));
  const cleanups = [() => rmSync(home, { recursive: true, force: true })];
  const started = new Set();
  const stopAll = async () => {
    for (const child of started) if (child.exitCode === null) child.kill('SIGKILL');
    for (const step of cleanups.reverse()) await step();
  };
  for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) process.once(signal, () => stopAll().finally(() => process.exit(status)));

  try {
    const display = await startDisplay();
    cleanups.push(() => display.stop());
    const hub = await startProbeHub(join(home, 'probe-commands'));
    cleanups.push(() => hub.stop());
    const probeScript = resolve('bench/probe/probe.js');

    const env = { ...process.env, DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: display.busAddress,
      HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'), NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11',
      BRENVAR_PROBE_PORT: String(hub.port), BRENVAR_PROBE_SCRIPT: probeScript,
      BRENVAR_PROBE_COMMANDS: join(home, 'probe-commands') };
    for (const name of ['MCP_WEB_URL', 'BRENVAR_LOG', 'BRENVAR_DEVTOOLS', 'MCP_BRENVAR_LOG', 'MCP_WEB_PORT']) delete env[name];
    // The server starts this instead of the shell: the shell itself, with
    // the probe preloaded (the library drops LD_PRELOAD before WebKit's
    // helpers start).
    const desktop = join(home, 'desktop.sh');
    writeFileSync(desktop, `#!/bin/sh\nLD_PRELOAD='${preload}' exec '${shell}' "$@"\n`);
    chmodSync(desktop, 0o755);
    const agentEnv = { ...env, MCP_BRENVAR_DESKTOP: desktop };

    // The yardstick's page: the summary exactly as the window rendered it.
    let summaryHtml = '';
    const pages = http.createServer((req, res) => {
      const mark = (req.url.match(/\/summary\/(\d+)/) || [])[1] ?? '0';
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(`<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8"><title>summary</title></head><body>
<div class="ai-summary-content">${(summaryHtml || '<p>BMK0X</p>').replace(/BMK\d+X/, `BMK${mark}X`)}</div>
<textarea id="combinedFeedbackText" rows="6" autofocus></textarea></body></html>`);
    });
    await new Promise((done) => pages.listen(0, '127.0.0.1', done));
    cleanups.push(() => new Promise((done) => { pages.closeAllConnections(); pages.close(done); }));
    const pagesUrl = `http://127.0.0.1:${pages.address().port}`;

    const xdotool = async (...args) => (await run('xdotool', args.map(String), { env })).stdout.trim();
    const windowId = async () => {
      for (let i = 0; i < 200; i += 1) {
        try {
          const ids = await xdotool('search', '--onlyvisible', '--name', '^MCP Brenvar$');
          if (ids) return ids.split('\n')[0];
        } catch { /* not mapped yet */ }
        await sleep(50);
      }
      throw new Error('the desktop window did not appear');
    };
    const endTree = async (pid) => {
      if (!pid) return;
      const pids = await processTree(pid);
      for (const each of pids.reverse()) { try { process.kill(each, 'SIGKILL'); } catch { /* gone */ } }
    };

    // What the watched window's process and page said so far, in ms after `from`.
    const milestoneSteps = (from) => hub.milestones.map((m) => {
      const label = m.kind === 'native' ? m.what : `${m.kind}${m.url ? ' ' + m.url : ''}`;
      return `${label} ${(m.kind === 'page' ? m.origin : m.at) - from | 0}`;
    });

    // From the navigation start of the page that showed the summary to the
    // frame that showed it: the page's own part of a start.
    const pagePart = (shownAt) => {
      const page = hub.milestones.filter((m) => m.kind === 'page' && m.url.startsWith('http')).at(-1);
      return page ? shownAt - page.origin : undefined;
    };

    // The timings the page reports after its first summary shown, when it
    // does within 2 s.
    const stepPageTimings = async () => {
      const timings = await hub.waitFor((r) => r.kind === 'timings', 2000, 'the page\'s timings').catch(() => null);
      if (timings) step(`  page, ms after its navigation start: ${timings.steps.join(', ')}`);
    };

    let markCounter = 1;
    const nextMark = () => markCounter++;
    const shownOf = (mark) => hub.waitFor((r) => r.kind === 'shown' && r.mark === String(mark), 60000, `summary BMK${mark}X on screen`);

    // One window's life: a cold call, a warm call answered in text, and
    // (some rounds) a call answered with ten images.
    async function productRound(withImages) {
      const out = {};
      const agent = await startAgent(server, { env: agentEnv, args: ['--max-result-mib', '100'] });
      try {
        let mark = nextMark();
        hub.milestones.length = 0;
        let call = agent.call({ project_directory: '/tmp/bench-project', summary: summaryMarkdown(mark), timeout: 600 });
        const shown = await shownOf(mark);
        out.cold = shown.at - call.sentAt;
        out.coldPage = pagePart(shown.at);
        // The server's log says when it started the window (whole ms).
        const launched = agent.stderr.match(/^(\S+ \S+) \[[^\]]*\] started the desktop window/m);
        const launchedAt = launched ? new Date(launched[1].replace(' ', 'T')).getTime() - call.sentAt | 0 : '?';
        out.steps = [`window started ${launchedAt}`, ...milestoneSteps(call.sentAt), `shown ${out.cold | 0}`];
        step(out.steps.join(', '));
        step(`cold ${out.cold}`);
        await stepPageTimings();
        if (!summaryHtml) {
          hub.send({ op: 'summary' });
          summaryHtml = (await hub.waitFor((r) => r.kind === 'summary-html')).html;
        }
        const windowPid = hub.windowPid;
        await sleep(300);
        mark = nextMark();
        call = agent.call({ project_directory: '/tmp/bench-project', summary: summaryMarkdown(mark), timeout: 600 });
        out.warm = (await shownOf(mark)).at - call.sentAt;
        step(`warm ${out.warm}`);

        const id = await windowId();
        const typed = 'Looks right. Please also update the changelog and run the whole suite.';
        hub.send({ op: 'fill', text: typed });
        await hub.waitFor((r) => r.kind === 'filled');
        await sleep(100);
        await xdotool('key', '--window', id, '--clearmodifiers', 'ctrl+Return');
        const key = await hub.waitFor((r) => r.kind === 'submit-key');
        step('Ctrl+Enter sent');
        const answered = await within(call.answer, 30000, 'answer on the agent\'s standard output');
        const text = answered.message.result?.content?.[0]?.text;
        if (text !== typed) throw new Error(`the agent got ${JSON.stringify(answered.message).slice(0, 300)}`);
        out.answer = answered.at - key.at;
        // Where the answer's time went: the server logs when it took it.
        const taken = [...agent.stderr.matchAll(/^(\S+ \S+) \[[^\]]*\] feedback received/gm)].at(-1);
        const sent = await hub.waitFor((r) => r.kind === 'answer-sent', 5000, 'the answer leaving the page').catch(() => null);
        if (taken && sent) {
          const takenAt = new Date(taken[1].replace(' ', 'T')).getTime();
          step(`answer: key -> page sent it ${(sent.at - key.at).toFixed(1)} ms -> server took it ${(takenAt - sent.at).toFixed(0)} ms`
            + ` -> agent stdout ${(answered.at - takenAt).toFixed(0)} ms (log times in whole ms)`);
        }
        out.answerText = typed;

        if (withImages) {
          mark = nextMark();
          call = agent.call({ project_directory: '/tmp/bench-project', summary: summaryMarkdown(mark), timeout: 600 });
          await shownOf(mark);
          hub.send({ op: 'images', count: 10, bytes: 5 * 1024 * 1024 });
          const attached = await hub.waitFor((r) => r.kind === 'attached', 180000, 'ten images attached');
          hub.send({ op: 'fill', text: 'With pictures.' });
          await hub.waitFor((r) => r.kind === 'filled');
          await sleep(200);
          await xdotool('key', '--window', id, '--clearmodifiers', 'ctrl+Return');
          const imageKey = await hub.waitFor((r) => r.kind === 'submit-key');
          const withPictures = await within(call.answer, 120000, 'answer with images');
          const images = (withPictures.message.result?.content ?? []).filter((item) => item.type === 'image');
          if (images.length !== 10) throw new Error(`the agent got ${images.length} images, not 10`);
          out.images = withPictures.at - imageKey.at;
          const prepared = [...agent.stderr.matchAll(/^(\S+ \S+) \[[^\]]*\] an answer with 10 images was prepared in (\d+) ms/gm)].at(-1);
          const took = [...agent.stderr.matchAll(/^(\S+ \S+) \[[^\]]*\] feedback received/gm)].at(-1);
          const arrived = [...agent.stderr.matchAll(/^(\S+ \S+) \[[^\]]*\] reading a page's message of/gm)].at(-1);
          const left = await hub.waitFor((r) => r.kind === 'answer-sent' && r.at >= imageKey.at, 5000, 'the answer leaving the page').catch(() => null);
          if (prepared && took) {
            const logTime = (stamp) => new Date(stamp.replace(' ', 'T')).getTime();
            const preparedAt = logTime(prepared[1]);
            const tookAt = logTime(took[1]);
            const arrivedAt = arrived ? logTime(arrived[1]) : NaN;
            step(`images: key -> page sent it ${left ? (left.at - imageKey.at).toFixed(0) : '?'} ms`
              + ` -> server has it ${left ? (arrivedAt - left.at).toFixed(0) : '?'} ms`
              + ` -> fitted ${(preparedAt - arrivedAt).toFixed(0)} ms (fitting ${prepared[2]} ms)`
              + ` -> taken ${(tookAt - preparedAt).toFixed(0)} ms -> agent has it ${(withPictures.at - tookAt).toFixed(0)} ms`);
          }
          out.imageSizes = attached.sizes;
          out.imagesThrough = attached.through;
        }
        await agent.stop();
        await sleep(300);
        await endTree(windowPid);
      } catch (error) {
        error.message += `\n--- server's standard error ---\n${agent.stderr}`;
        await agent.stop();
        await endTree(hub.windowPid);
        throw error;
      }
      return out;
    }

    let lastBarePage;
    async function bareRound() {
      const mark = nextMark();
      hub.milestones.length = 0;
      const startedAt = wallNow();
      const child = spawn(bare, [`${pagesUrl}/summary/${mark}`], { env: { ...env, LD_PRELOAD: preload }, stdio: 'ignore' });
      started.add(child);
      try {
        const shown = await shownOf(mark);
        const ms = shown.at - startedAt;
        lastBarePage = pagePart(shown.at);
        step(`bare: ${[...milestoneSteps(startedAt), `shown ${ms | 0}`].join(', ')}`);
        await stepPageTimings();
        return ms;
      } finally {
        const pid = hub.windowPid;
        child.kill('SIGTERM');
        await sleep(300);
        await endTree(pid);
        started.delete(child);
      }
    }

    // A bare WebSocket echo on loopback, carrying the same answer message.
    const echo = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    echo.on('connection', (socket) => socket.on('message', (data) => socket.send(data)));
    cleanups.push(() => new Promise((done) => echo.close(done)));
    await new Promise((done) => echo.on('listening', done));
    const echoClient = new WebSocket(`ws://127.0.0.1:${echo.address().port}`);
    await new Promise((done) => echoClient.on('open', done));
    cleanups.push(() => echoClient.close());
    const echoOnce = (payload) => new Promise((done) => {
      const at = wallNow();
      echoClient.once('message', () => done(wallNow() - at));
      echoClient.send(payload);
    });
    // The images' yardstick: the same answer message, with pictures of the
    // same sizes already in Base64 as the page holds them, through a bare
    // relay to a pipe.
    const relay = options.only.has('images') ? await startPipeRelay() : null;
    if (relay) cleanups.push(() => relay.stop());
    const relayOf = (sizes, text) => relay.send({
      type: 'submit_feedback', feedback: text,
      images: sizes.map((size, i) => ({ name: `shot-${i}.png`, type: 'image/png', data: randomBytes(size).toString('base64') })),
    });

    const results = { cold: [], coldPage: [], bare: [], barePage: [], warm: [], answer: [], echo: [], images: [], base64: [], client: [], command: [], textnode: [] };
    const notes = [];
    const wantProduct = ['cold', 'warm', 'answer', 'images'].some((name) => options.only.has(name));
    const begun = wallNow();

    if (wantProduct) {
      console.log(`warming up, then ${options.runs} rounds: the call into a closed window, the bare window, the answer and its echo...`);
      await productRound(false);
      await bareRound();
      for (let round = 0; round < options.runs; round += 1) {
        const withImages = options.only.has('images') && round < options.imageRuns;
        const order = round % 2 ? ['bare', 'product'] : ['product', 'bare'];
        let line = `round ${String(round + 1).padStart(3)}:`;
        for (const which of order) {
          if (which === 'bare') {
            const ms = await bareRound();
            results.bare.push(ms);
            if (lastBarePage !== undefined) results.barePage.push(lastBarePage);
            line += ` bare ${ms.toFixed(0)} ms${lastBarePage !== undefined ? ` (page ${lastBarePage.toFixed(0)} ms)` : ''}`;
          } else {
            const out = await productRound(withImages);
            results.cold.push(out.cold);
            if (out.coldPage !== undefined) results.coldPage.push(out.coldPage);
            results.warm.push(out.warm);
            results.answer.push(out.answer);
            results.echo.push(await echoOnce(JSON.stringify({ type: 'submit_feedback', feedback: out.answerText, images: [] })));
            line += ` cold ${out.cold.toFixed(0)} ms${out.coldPage !== undefined ? ` (page ${out.coldPage.toFixed(0)} ms)` : ''}, warm ${out.warm.toFixed(0)} ms, answer ${out.answer.toFixed(1)} ms`;
            if (out.images !== undefined) {
              results.images.push(out.images);
              results.base64.push(await relayOf(out.imageSizes, out.answerText));
              line += `, images ${out.images.toFixed(0)} ms (${out.imagesThrough})`;
            }
          }
        }
        console.log(line);
      }
    }

    if (options.only.has('client')) await clientStart(server, env, options.runs, results);
    if (options.only.has('command')) await commandOutput({ server, agentEnv, env, bare, preload, pagesUrl, hub, options, results, startAgent, endTree, shownOf, nextMark, started });
    let memory;
    if (options.only.has('memory')) memory = await memoryGrowth({ server, agentEnv, hub, options, windowId, xdotool, endTree, shownOf, nextMark });

    const minutes = (wallNow() - begun) / 60000;
    console.log(`\nAll figures in ms; ratios are to the yardstick measured in the same rounds (median / median, p90 / p90). ${minutes.toFixed(1)} minutes in all.`);
    console.log(`${pad('', 44)}${'median'.padStart(9)}${'p90'.padStart(9)}${'runs'.padStart(5)}${'yardstick'.padStart(9)}${'ratio'.padStart(10)}${'p90 ratio'.padStart(10)}   target`);
    if (results.cold.length) {
      printRow('cold call -> summary on screen', summarise(results.cold), summarise(results.bare), '<= 1.25x (yardstick: bare window on the rendered summary)');
      if (results.coldPage.length && results.barePage.length) {
        printRow('  of it, the page: navigation start -> shown', summarise(results.coldPage), summarise(results.barePage), '(against the bare window\'s page)');
      }
      printRow('warm call -> new summary on screen', summarise(results.warm), undefined, '<= 50 ms median');
      printRow('answer, text: Ctrl+Enter -> agent stdout', summarise(results.answer), summarise(results.echo), '<= 1.5x (yardstick: WebSocket echo)');
    }
    if (results.images.length) printRow('answer, ten 5 MB images', summarise(results.images), summarise(results.base64), '<= 2x and < 1 s (yardstick: the message through a bare relay to a pipe)');
    if (results.client.length) {
      printRow('client start in Chromium (load -> ready)', summarise(results.client), summarise(results.clientYardstick), '<= 2x (yardstick: a page rendering a summary with the renderer and sanitiser)');
      printRow('  the same, reloaded (files revalidated)', summarise(results.clientAgain), summarise(results.clientYardstick), '(against the same yardstick)');
    }
    if (results.commandUnfinished) console.log(`50 MB command output in the terminal: not finished within ${results.commandUnfinished} s (target <= 2x a text node)`);
    if (results.command.length) {
      printRow('50 MB command output in the terminal', summarise(results.command.map((r) => r.ms)), summarise(results.textnode.map((r) => r.ms)), '<= 2x (yardstick: one text node)');
      const stalls = results.command.map((r) => r.longestStallMs);
      console.log(`  longest main-thread stall while streaming: median ${median(stalls).toFixed(0)} ms, worst ${Math.max(...stalls).toFixed(0)} ms`
        + ` (target: input handled within 100 ms throughout); stalls over 100 ms per run: ${results.command.map((r) => r.stallsOver100).join(', ')}`);
    }
    if (memory) {
      const growth = (name, field, target = 5) => `  ${name}: ${mib(memory.afterOne[field])} MiB -> ${mib(memory.afterAll[field])} MiB`
        + ` (${(100 * (memory.afterAll[field] / memory.afterOne[field] - 1)).toFixed(1)} %, target <= ${target} %)`;
      console.log(`memory after ${memory.sessions} sessions answered vs after 1 (one run):`);
      console.log(growth('window process tree PSS', 'window'));
      console.log(growth('  its anonymous memory', 'windowAnon', 10));
      console.log(growth('server RSS', 'server'));
      // A leak that levels off reads well in the ratio; a slow one shows as
      // growth per 100 sessions that stays above zero between checkpoints.
      const per100 = (from, to, field) => mib((to.figures[field] - from.figures[field]) * 100 / (to.session - from.session));
      const points = memory.points;
      for (const [name, field] of [['window PSS', 'window'], ['window anonymous', 'windowAnon'], ['server RSS', 'server']]) {
        const spans = points.slice(1).map((point, i) => `${points[i].session}-${point.session}: ${per100(points[i], point, field)}`);
        console.log(`  growth per 100 sessions, ${name}: ${per100(points[0], points.at(-1), field)} MiB overall`
          + (spans.length > 1 ? ` (between checkpoints, MiB: ${spans.join(', ')})` : ''));
      }
    }
    for (const note of notes) console.log(note);
  } finally {
    await stopAll();
  }
}

// The client's yardstick: a static page that loads only the server's own
// Markdown renderer and sanitiser and renders a short summary with them.
const YARDSTICK_PAGE = `<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>yardstick</title></head>
<body><div id="summary"></div>
<script src="/static/js/vendor/marked.min.js"></script>
<script src="/static/js/vendor/purify.min.js"></script>
<script src="/static/bench-yardstick.js"></script>
</body></html>
`;
const yardstickScript = (markdown) => `document.getElementById('summary').innerHTML =
  DOMPurify.sanitize(marked.parse(${JSON.stringify(markdown)}));
window.__yardstickRendered = true;
`;

// The server as an installed tree of its own (the binary beside
// share/mcp-brenvar/web, which it then serves), so that the one server serves
// both the main page and the yardstick page, with nothing of the bench in the
// product's web folder.
function yardstickTree(server, folder) {
  const tree = join(folder, 'tree');
  mkdirSync(join(tree, 'bin'), { recursive: true });
  copyFileSync(server, join(tree, 'bin', 'mcp-brenvar-server'));
  chmodSync(join(tree, 'bin', 'mcp-brenvar-server'), 0o755);
  const web = join(tree, 'share', 'mcp-brenvar', 'web');
  cpSync(join(import.meta.dirname, '..', 'web'), web, { recursive: true, dereference: true });
  writeFileSync(join(web, 'static', 'bench-yardstick.html'), YARDSTICK_PAGE);
  writeFileSync(join(web, 'static', 'bench-yardstick.js'), yardstickScript(summaryMarkdown(1)));
  return join(tree, 'bin', 'mcp-brenvar-server');
}

// Main page load to the controller's isInitialized, in Chromium against the
// real server, timed inside the page from its navigation start; the yardstick
// page from its navigation start to its summary rendered, in the same rounds,
// each in a fresh browser context, taking turns.
async function clientStart(server, env, runs, results) {
  const { chromium } = await import('playwright-core');
  const folder = mkdtempSync(join(tmpdir(), 'brenvar-bench-client-'));
  const port = await freePort();
  const child = spawn(yardstickTree(server, folder), ['serve', '--port', String(port), '--data-dir', join(folder, 'data')], {
    env: { ...env, MCP_BRENVAR_DESKTOP: '/bin/false', XDG_RUNTIME_DIR: folder }, stdio: 'ignore',
  });
  const browser = await chromium.launch({ executablePath: process.env.BRENVAR_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
  try {
    const addressFile = join(folder, 'mcp-brenvar', 'backend-url');
    for (let i = 0; i < 300 && !existsSync(addressFile); i += 1) await sleep(20);
    const { readFileSync } = await import('node:fs');
    const address = readFileSync(addressFile, 'utf8').trim().replace(/\/$/, '');
    console.log(`\nclient start in Chromium: ${runs} runs, the yardstick page in the same rounds...`);
    const open = async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      // Both pages are watched alike: read once an animation frame.
      await page.addInitScript(() => {
        const watch = () => {
          if ((window.feedbackApp && window.feedbackApp.isInitialized) || window.__yardstickRendered) window.__readyAt = performance.now();
          else requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      });
      return { context, page };
    };
    const startTime = async (page) => {
      await page.waitForFunction(() => window.__readyAt !== undefined, null, { timeout: 30000 });
      const { ready, mainStart } = await page.evaluate(() => ({
        ready: window.__readyAt,
        mainStart: performance.getEntriesByType('navigation')[0].fetchStart,
      }));
      return ready - mainStart;
    };
    const clientRound = async (keep) => {
      const { context, page } = await open();
      await page.goto(address);
      const first = await startTime(page);
      // The same browser again (a reload, the window's next page): the static
      // files are revalidated, not sent again.
      await page.reload();
      const again = await startTime(page);
      if (keep) {
        results.client.push(first);
        (results.clientAgain ??= []).push(again);
      }
      await context.close();
      return first;
    };
    const yardstickRound = async (keep) => {
      const { context, page } = await open();
      // Through the keyed address, whose answer sets the cookie the
      // renderer's and sanitiser's requests then carry, as the main page's do.
      await page.goto(`${address}/static/bench-yardstick.html`);
      const ms = await startTime(page);
      const shown = await page.evaluate(() => document.querySelectorAll('#summary h1, #summary table').length);
      if (shown < 2) throw new Error('the yardstick page did not render its summary');
      if (keep) (results.clientYardstick ??= []).push(ms);
      await context.close();
      return ms;
    };
    await clientRound(false);  // the first runs warm the caches
    await yardstickRound(false);
    for (let i = 0; i < runs; i += 1) {
      const order = i % 2 ? [yardstickRound, clientRound] : [clientRound, yardstickRound];
      const times = [];
      for (const round of order) times.push(await round(true));
      if (process.env.BENCH_DEBUG) console.log(`  round ${i + 1}: ${order.map((r, k) => `${r === clientRound ? 'client' : 'yardstick'} ${times[k].toFixed(0)} ms`).join(', ')}`);
    }
  } finally {
    await browser.close();
    child.kill('SIGTERM');
    rmSync(folder, { recursive: true, force: true });
  }
}

const COMMAND_BYTES = 50 * 1024 * 1024;

// 50 MB through a command into the terminal panel of the real window, against
// the same bytes written into one text node of a bare window.
async function commandOutput(ctx) {
  const { server, agentEnv, env, bare, preload, pagesUrl, hub, options, results, startAgent: start, endTree, shownOf, nextMark, started } = ctx;
  console.log(`\n50 MB of command output: ${options.commandRuns} runs each, interleaved...`);
  const command = `yes 0123456789012345678901234567890123456789012345678 | head -c ${COMMAND_BYTES}`;
  for (let i = 0; i < options.commandRuns; i += 1) {
    const agent = await start(server, { env: agentEnv, args: [] });
    try {
      const mark = nextMark();
      agent.call({ project_directory: '/tmp', summary: summaryMarkdown(mark), timeout: 3600 });
      await shownOf(mark);
      const pid = hub.windowPid;
      const before = await mainThreadTimes(pid, 'WebKitWebProces');
      const cpuBefore = await processCpuTimes(pid);
      hub.send({ op: 'command', command, expect: COMMAND_BYTES, split: Boolean(process.env.BENCH_DEBUG) });
      let done;
      try {
        done = await hub.waitFor((r) => r.kind === 'command-done', options.commandLimitS * 1000, 'the command output');
      } catch {
        console.log(`run ${i + 1}: the terminal panel did not hold the 50 MB within ${options.commandLimitS} s; stopped`);
        results.commandUnfinished = options.commandLimitS;
        await agent.stop();
        await endTree(pid);
        return;
      }
      results.command.push(done);
      console.log(`run ${i + 1}: terminal ${done.ms.toFixed(0)} ms (longest stall ${done.longestStallMs.toFixed(0)} ms, ${done.stallsOver100} stalls over 100 ms)`);
      // Of the streaming's wall time, how long the page's thread ran and
      // how long it was ready to run but waited for a core.
      for (const [webPid, after] of await mainThreadTimes(pid, 'WebKitWebProces')) {
        const start = before.get(webPid);
        if (start) step(`web process ${webPid}: main thread on a core ${(after.onCoreMs - start.onCoreMs).toFixed(0)} ms, waiting for one ${(after.waitingMs - start.waitingMs).toFixed(0)} ms`);
      }
      for (const [name, ms] of await processCpuTimes(pid)) {
        if (cpuBefore.has(name)) step(`${name}: ${(ms - cpuBefore.get(name)).toFixed(0)} ms of CPU while streaming`);
      }
      for (const stall of done.stalls || []) {
        step(`stall at ${stall.atMs} ms: ${stall.gapMs} ms; frames ${stall.framesMs} ms (${stall.frames}, longest ${stall.longestFrameMs}),`
          + ` messages ${stall.messagesMs} ms (${stall.messages}, longest ${stall.longestMessageMs}), the rest ${stall.gapMs - stall.framesMs - stall.messagesMs} ms`);
      }
      await agent.stop();
      await sleep(300);
      await endTree(pid);
    } catch (error) {
      await agent.stop();
      throw error;
    }
    const mark = nextMark();
    const child = spawn(bare, [`${pagesUrl}/summary/${mark}`], { env: { ...env, LD_PRELOAD: preload }, stdio: 'ignore' });
    started.add(child);
    await shownOf(mark);
    const pid = hub.windowPid;
    hub.send({ op: 'textnode', bytes: COMMAND_BYTES });
    results.textnode.push(await hub.waitFor((r) => r.kind === 'textnode-done', 600000, 'the text node'));
    child.kill('SIGTERM');
    await sleep(300);
    await endTree(pid);
    console.log(`run ${i + 1}: text node ${results.textnode.at(-1).ms.toFixed(0)} ms (longest stall ${results.textnode.at(-1).longestStallMs.toFixed(0)} ms)`);
  }
}

// One window, many sessions answered: its process tree and the server after
// the first session and after the last.
async function memoryGrowth(ctx) {
  const { server, agentEnv, hub, options, windowId, xdotool, endTree, shownOf, nextMark } = ctx;
  console.log(`\nmemory: ${options.sessions} sessions answered in one window...`);
  const agent = await startAgent(server, { env: agentEnv, args: [] });
  const memory = { sessions: options.sessions };
  let pid;
  try {
    let id;
    for (let session = 1; session <= options.sessions; session += 1) {
      const mark = nextMark();
      const call = agent.call({ project_directory: '/tmp/bench-project', summary: summaryMarkdown(mark), timeout: 600 });
      await shownOf(mark);
      pid ??= hub.windowPid;
      id ??= await windowId();
      hub.send({ op: 'fill', text: `Answer number ${session}.` });
      await hub.waitFor((r) => r.kind === 'filled');
      await xdotool('key', '--window', id, '--clearmodifiers', 'ctrl+Return');
      await within(call.answer, 30000, 'answer');
      if (session === 1 || session === options.sessions || options.memorySteps.includes(session)) {
        await sleep(3000);  // let the page settle and collect
        const rows = await treeBreakdown(pid);
        // BENCH_CHECKPOINT_CMD runs at each checkpoint with the session's
        // number as $1 while the window waits: to look inside the page
        // (bench/page-memory.mjs) or keep the processes' mappings.
        if (process.env.BENCH_CHECKPOINT_CMD) {
          await promisify(execFile)('sh', ['-c', process.env.BENCH_CHECKPOINT_CMD, 'checkpoint', String(session)])
            .then(({ stdout }) => console.log(stdout.trimEnd()), (error) => console.log(`  the checkpoint command failed: ${error.message}`));
        }
        const sum = (field) => rows.reduce((total, row) => total + row[field], 0);
        const figures = { window: sum('pss'), windowAnon: sum('anon') + sum('shmem'), server: await rssKiB(agent.pid) };
        (memory.points ??= []).push({ session, figures });
        if (session === 1) memory.afterOne = figures;
        if (session === options.sessions) memory.afterAll = figures;
        // File-backed PSS shifts with every other process that maps the same
        // libraries (other WebKit programs on the machine), so the lines say
        // where the memory lies.
        console.log(`  after ${session}: window ${mib(figures.window)} MiB PSS, ${mib(figures.windowAnon)} MiB of it anonymous; server RSS ${mib(figures.server)} MiB; `
          + rows.map((r) => `${r.name} ${mib(r.pss)} (anon ${mib(r.anon)}, file ${mib(r.file)}, shmem ${mib(r.shmem)})`).join('; '));
      }
      if (session % 25 === 0) console.log(`  ${session} sessions answered`);
    }
  } finally {
    await agent.stop();
    await sleep(300);
    await endTree(pid);
  }
  return memory;
}

main().catch((error) => {
  console.error(`bench: ${error.stack || error.message}`);
  process.exitCode = 1;
});
