// The benchmark's printed figures: medians, 90th percentiles and ratios to the
// bare window, with the targets beside them.
import { median, quantile } from './stats.mjs';

const TARGETS = { time: 1.10, p90: 1.15, memory: 1.05 };
// The loading page waits 500 ms before its probe and 500 ms after a good one.
const LOADING_PAGE_DELAYS_MS = 1000;

const fixed = (value, digits = 0) => value.toFixed(digits).padStart(8);
const ratio = (value) => `${value.toFixed(3)}x`.padStart(8);
const verdict = (value, target) => (value <= target ? 'ok' : 'OVER');

function summarise(runs) {
  const times = runs.map((run) => run.loadMs);
  const probes = runs.map((run) => run.healthMs).filter((value) => value !== undefined);
  return {
    median: median(times),
    p90: quantile(times, 0.9),
    memoryMiB: median(runs.map((run) => run.peakKiB)) / 1024,
    probe: probes.length ? median(probes) : undefined,
  };
}

export function printReport(variants, results, runs) {
  const figures = Object.fromEntries(variants.map((variant) => [variant.key, summarise(results[variant.key])]));
  const base = figures.bare;

  console.log(`\nExec to the backend page's load event, ${runs} interleaved runs each (after one warm-up run):`);
  console.log(`${''.padEnd(34)}  median ms   p90 ms  peak PSS MiB (median)`);
  for (const variant of variants) {
    const f = figures[variant.key];
    console.log(`${variant.label.padEnd(34)}${fixed(f.median)} ${fixed(f.p90)} ${fixed(f.memoryMiB, 1)}`);
  }

  console.log(`\nRatios to the bare window (targets: time <= ${TARGETS.time}x, p90 <= ${TARGETS.p90}x, memory <= ${TARGETS.memory}x):`);
  console.log(`${''.padEnd(34)}     time      p90   memory`);
  for (const variant of variants.filter((v) => v.key !== 'bare')) {
    const f = figures[variant.key];
    const time = f.median / base.median;
    const p90 = f.p90 / base.p90;
    const memory = f.memoryMiB / base.memoryMiB;
    console.log(`${variant.label.padEnd(34)}${ratio(time)} ${ratio(p90)} ${ratio(memory)}`
      + `   ${verdict(time, TARGETS.time)} / ${verdict(p90, TARGETS.p90)} / ${verdict(memory, TARGETS.memory)}`);
  }

  const loading = figures.loading;
  if (loading) {
    const net = loading.median - LOADING_PAGE_DELAYS_MS;
    console.log(`\nThrough the loading page the shell waits ${LOADING_PAGE_DELAYS_MS} ms on purpose (500 ms before the probe,`
      + ` 500 ms after it); without them its median is ${net.toFixed(0)} ms, ${ratio(net / base.median).trim()} the bare window's.`);
    if (loading.probe !== undefined) console.log(`Its probe of /health arrives ${loading.probe.toFixed(0)} ms after exec (median).`);
  }
}
