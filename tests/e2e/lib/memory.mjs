// Private memory of a process and everything it started, read from /proc:
// one row per process with its kind (program, engine zygote, renderer, the
// engine's utility processes), its USS (private clean + private dirty pages)
// and the dirty part alone. Private clean pages are mostly the engine's
// code, which the kernel drops and reads back under memory pressure, so they
// move with what else the machine runs; the dirty part is what the process
// itself keeps.
import { readFileSync, readdirSync } from 'node:fs';

function children() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

function tree(root, kids) {
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const c of kids.get(pid) ?? []) walk(c);
  };
  walk(root);
  return out;
}

function commandKind(pid) {
  let cmd = '';
  try {
    cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
  } catch {
    return '?';
  }
  const type = cmd.match(/--type=(\S+)/)?.[1];
  if (!type) return cmd.includes('QtWebEngineProcess') ? 'engine' : 'program';
  const sub = cmd.match(/--utility-sub-type=(\S+)/)?.[1];
  return sub ? `utility ${sub.replace(/\.mojom\..*$/, '')}` : type;
}

// Renderers are forked from the engine's zygote and keep its command line:
// a zygote-typed process whose parent is a zygote and that has no children.
function kindOf(pid, kids, parentOf) {
  const kind = commandKind(pid);
  if (kind !== 'zygote' || (kids.get(pid) ?? []).length > 0) return kind;
  return commandKind(parentOf.get(pid)) === 'zygote' ? 'renderer' : kind;
}

function privateKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
    return { kib: field('Private_Clean') + field('Private_Dirty'), dirty: field('Private_Dirty') };
  } catch {
    return { kib: 0, dirty: 0 };
  }
}

// { rows: [{ pid, kind, kib, dirty }], kib, dirty } for `root` and its descendants.
export function treeMemory(root) {
  const kids = children();
  const parentOf = new Map([...kids].flatMap(([parent, list]) => list.map((pid) => [pid, parent])));
  const rows = tree(root, kids).map((pid) => ({ pid, kind: kindOf(pid, kids, parentOf), ...privateKiB(pid) }));
  return { rows, kib: rows.reduce((s, r) => s + r.kib, 0), dirty: rows.reduce((s, r) => s + r.dirty, 0) };
}
