// What /proc tells of the processes that a test starts: their tree, their threads, and the end
// signals that they hold.
import fs from 'node:fs';

// The processes under `pid`, each { pid, ppid, comm, state, start }, read from /proc; `start` is
// the process's start time in clock ticks since boot.
export function processTree(pid) {
  const all = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const m = /^\d+ \((.*)\) (\S) (\d+)/s.exec(stat);
      // The fields after the name in parentheses, from the state on: starttime is the 20th.
      const start = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
      all.push({ pid: Number(d), comm: m[1], state: m[2], ppid: Number(m[3]), start });
    } catch {
      // Gone meanwhile.
    }
  }
  const tree = [];
  const walk = (parent) => {
    for (const p of all.filter((q) => q.ppid === parent)) {
      tree.push(p);
      walk(p.pid);
    }
  };
  walk(pid);
  return tree;
}

export function threads(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).map((t) => {
      try {
        return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
      } catch {
        return '';
      }
    });
  } catch {
    return [];
  }
}

export const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/s.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

// SIGHUP (1), SIGINT (2) and SIGTERM (15) as bits of a signal mask.
export const END_SIGNALS = (1n << 0n) | (1n << 1n) | (1n << 14n);

// The signals that the main thread of `pid` holds (blocks), or null once it is gone.
export function blockedSignals(pid) {
  try {
    const blocked = /^SigBlk:\s*([0-9a-f]+)$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return blocked === null ? null : BigInt(`0x${blocked[1]}`);
  } catch {
    return null;
  }
}

// The three end signals of `pid`'s mask as text, for a failure message: "HUP INT TERM" when all
// are held.
export function heldEndSignals(pid) {
  const mask = blockedSignals(pid) ?? 0n;
  return [['HUP', 0n], ['INT', 1n], ['TERM', 14n]].filter(([, bit]) => (mask >> bit) & 1n).map(([n]) => n).join(' ');
}
