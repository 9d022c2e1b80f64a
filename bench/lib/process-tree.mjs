// Peak proportional memory (PSS) of a process and every process it spawned:
// the shell or the bare window together with WebKit's web and network
// processes. PSS shares the pages both sides map, so the sum is not inflated
// by the libraries they have in common.
import { readdir, readFile } from 'node:fs/promises';

async function parentOf(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return undefined;
  }
}

/** The pid and all its living descendants. */
export async function processTree(rootPid) {
  const pids = (await readdir('/proc')).filter((name) => /^\d+$/.test(name)).map(Number);
  const parents = await Promise.all(pids.map(parentOf));
  const children = new Map();
  pids.forEach((pid, index) => {
    const ppid = parents[index];
    if (ppid === undefined) return;
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  });
  const tree = [];
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

export async function pssKiB(pid) {
  try {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
    const match = rollup.match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0; // the process ended between listing and reading
  }
}

/**
 * Samples the tree's total PSS every intervalMs until stop() is called.
 * stop() resolves with { peakKiB, pids } where pids is every process seen.
 */
export function samplePss(rootPid, intervalMs = 50) {
  let peakKiB = 0;
  let running = true;
  const seen = new Set([rootPid]);
  const loop = (async () => {
    while (running) {
      const tree = await processTree(rootPid);
      for (const pid of tree) seen.add(pid);
      const sizes = await Promise.all(tree.map(pssKiB));
      peakKiB = Math.max(peakKiB, sizes.reduce((sum, size) => sum + size, 0));
      await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      return { peakKiB, pids: [...seen] };
    },
  };
}

/** The summed PSS of a process and its descendants right now. */
export async function treePssKiB(rootPid) {
  const sizes = await Promise.all((await processTree(rootPid)).map(pssKiB));
  return sizes.reduce((sum, size) => sum + size, 0);
}

/** Resident memory of one process (VmRSS), in KiB. */
export async function rssKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^VmRSS:\s+(\d+) kB/m)[1]);
}

/**
 * Where the tree's memory lies: for each process, its name and PSS split
 * into anonymous, file-backed and shared-memory pages, in KiB.
 */
export async function treeBreakdown(rootPid) {
  const rows = [];
  for (const pid of await processTree(rootPid)) {
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
      const name = (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
      const threads = Number(((await readFile(`/proc/${pid}/status`, 'utf8')).match(/^Threads:\s+(\d+)/m) || [])[1] || 0);
      rows.push({ pid, name, threads, pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') });
    } catch {
      // the process ended between listing and reading
    }
  }
  return rows;
}

/**
 * Time the main thread of each process named `name` in the tree has spent on
 * a core and waiting for one (the kernel's schedstat), in ms, by pid.
 */
export async function mainThreadTimes(rootPid, name) {
  const times = new Map();
  for (const pid of await processTree(rootPid)) {
    try {
      if ((await readFile(`/proc/${pid}/comm`, 'utf8')).trim() !== name) continue;
      const [onCore, waiting] = (await readFile(`/proc/${pid}/task/${pid}/schedstat`, 'utf8')).split(' ').map(Number);
      times.set(pid, { onCoreMs: onCore / 1e6, waitingMs: waiting / 1e6 });
    } catch { /* gone meanwhile */ }
  }
  return times;
}

/**
 * CPU time (user and system, all threads) of each process in the tree and of
 * its root's parent (the server, for the window it started), in ms, by "pid name".
 */
export async function processCpuTimes(rootPid) {
  const times = new Map();
  const ticks = 100;  // USER_HZ
  for (const pid of [await parentOf(rootPid), ...await processTree(rootPid)]) {
    try {
      const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      times.set(`${pid} ${name}`, (Number(fields[11]) + Number(fields[12])) * 1000 / ticks);
    } catch { /* gone meanwhile */ }
  }
  return times;
}
