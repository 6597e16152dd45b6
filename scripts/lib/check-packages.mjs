// Usage: node check-packages.mjs DIR
// Checks the npm packages installed in DIR/node_modules against DIR's lock
// file before setup calls them installed: every package the lock names for
// this machine is there (npm leaves out an optional platform package whose
// download failed and still succeeds), every package built from source here
// has its native module, and every native module loads into this Node.
// Prints the first fault as one line and exits 1; exits 0 when all is well.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

const dir = process.argv[2];
const lock = JSON.parse(readFileSync(join(dir, 'package-lock.json'), 'utf8'));
const libc = process.report.getReport().header.glibcVersionRuntime ? 'glibc' : 'musl';

// npm's own rule for os/cpu/libc lists: a "!name" excludes, any plain name
// must be matched.
const fits = (list, value) => {
  if (!list) return true;
  const list_ = [].concat(list);
  if (list_.includes(`!${value}`)) return false;
  const plain = list_.filter((v) => !v.startsWith('!'));
  return plain.length === 0 || plain.includes(value);
};
const forThisMachine = (meta) =>
  fits(meta.os, process.platform) && fits(meta.cpu, process.arch) && fits(meta.libc, libc);

function fault(name, why) {
  console.log(`${name} ${why}`);
  process.exit(1);
}

const native = [];
for (const [path, meta] of Object.entries(lock.packages ?? {})) {
  if (!path.startsWith('node_modules/') || meta.link || !forThisMachine(meta)) continue;
  const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
  const where = join(dir, path);
  if (!existsSync(join(where, 'package.json'))) {
    if (meta.os || meta.cpu || meta.libc) {
      fault(name, `is missing: npm skipped this package for ${process.platform} ${process.arch} (its download or install failed)`);
    }
    // Optional packages without a platform (peer extras) may be left out.
    if (meta.optional || meta.devOptional || meta.peer) continue;
    fault(name, 'is missing from node_modules');
  }
  if (existsSync(join(where, 'binding.gyp'))) {
    const release = join(where, 'build', 'Release');
    const built = existsSync(release) ? readdirSync(release).filter((f) => f.endsWith('.node')) : [];
    if (built.length === 0) fault(name, 'has no native module (build/Release/*.node): its build did not finish');
    for (const f of built) native.push([name, join(release, f)]);
  }
  if (meta.os || meta.cpu) {
    for (const f of readdirSync(where)) if (f.endsWith('.node')) native.push([name, join(where, f)]);
  }
}

// Each in a Node of its own, so one that crashes the process (a module built
// for another Node) is reported rather than taking this check down. A file
// that loads but registers no module is a plain library built beside one (a
// SQLite extension for the tests, say); each package built here needs one
// that registers.
const LOAD = `try { process.dlopen({ exports: {} }, process.argv[1]); }
catch (e) { if (/did not self-register/.test(e.message)) process.exit(3); throw e; }`;
const registered = new Set();
for (const [name, file] of native) {
  const r = spawnSync(process.execPath, ['-e', LOAD, file], { encoding: 'utf8' });
  if (r.status === 0) registered.add(name);
  else if (r.status !== 3) {
    const why = r.signal ? `crashed with ${r.signal}` : (r.stderr.trim().split('\n').find((l) => /Error/.test(l)) ?? `ended with ${r.status}`);
    fault(name, `has a native module that does not load into Node ${process.version}: ${why.trim()}`);
  }
}
for (const [name] of native) {
  if (!registered.has(name)) fault(name, `has no native module that loads into Node ${process.version}`);
}
