// Run with: node --test tests/toolchain/
// The pinned Node named alike everywhere, and the check setup makes of a
// package folder before it calls it installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:https';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const read = (p) => readFileSync(join(root, p), 'utf8');

test('setup, engines, the lock files and the README name the one pinned Node', () => {
  const pinned = read('scripts/node-version.txt').match(/^node (\S+)$/m)[1];
  for (const dir of ['web', 'tools/standin']) {
    assert.equal(JSON.parse(read(`${dir}/package.json`)).engines?.node, pinned, `${dir}/package.json`);
    assert.equal(JSON.parse(read(`${dir}/package-lock.json`)).packages[''].engines?.node, pinned, `${dir}/package-lock.json`);
    assert.match(read(`${dir}/.npmrc`), /^engine-strict=true$/m, `${dir}/.npmrc`);
  }
  assert.ok(read('README.md').includes(`Node.js ${pinned}`), 'README names the pinned Node');
  // The running Node is the pinned one whenever a script of the project started it.
  if (process.env.SOLVARI_EXPECT_PINNED) assert.equal(process.version, `v${pinned}`);
});

const here = { os: [process.platform], cpu: [process.arch] };
const elsewhere = { os: ['darwin'], cpu: ['arm64'] };

// A package folder: its lock (entries of name -> lock metadata) and what is
// installed (name -> files under the package).
function folder(lock, installed) {
  const dir = mkdtempSync(join(tmpdir(), 'check-packages-'));
  const packages = { '': { name: 'fixture' } };
  for (const [name, meta] of Object.entries(lock)) packages[`node_modules/${name}`] = { version: '1.0.0', ...meta };
  writeFileSync(join(dir, 'package-lock.json'), JSON.stringify({ lockfileVersion: 3, packages }));
  for (const [name, files] of Object.entries(installed)) {
    const where = join(dir, 'node_modules', name);
    mkdirSync(where, { recursive: true });
    writeFileSync(join(where, 'package.json'), JSON.stringify({ name, version: '1.0.0' }));
    for (const [file, content] of Object.entries(files)) {
      mkdirSync(dirname(join(where, file)), { recursive: true });
      if (content.copyOf) copyFileSync(content.copyOf, join(where, file));
      else writeFileSync(join(where, file), content);
    }
  }
  return dir;
}

const check = (dir) => {
  const r = spawnSync(process.execPath, [join(root, 'scripts/lib/check-packages.mjs'), dir], { encoding: 'utf8' });
  rmSync(dir, { recursive: true, force: true });
  return { status: r.status, out: r.stdout.trim() };
};

// A shared library that loads but registers no Node module.
const plainLibrary = ['/lib/x86_64-linux-gnu/libz.so.1', '/lib/aarch64-linux-gnu/libz.so.1', '/usr/lib/x86_64-linux-gnu/libz.so.1']
  .find((p) => { try { readFileSync(p); return true; } catch { return false; } });

test('a package folder is whole only with its platform packages and loadable native modules', () => {
  const cases = [
    ['everything there; another platform\'s package left out', { a: {}, 'bind-mac': { optional: true, ...elsewhere } }, { a: {} }, null],
    ['optional platform package for this machine skipped', { a: {}, 'bind-here': { optional: true, ...here } }, { a: {} },
      /^bind-here is missing: npm skipped this package for/],
    ['a required package gone', { a: {}, b: {} }, { a: {} }, /^b is missing from node_modules$/],
    ['a package built here without its module', { sq: { hasInstallScript: true } }, { sq: { 'binding.gyp': '{}' } },
      /^sq has no native module \(build\/Release\/\*\.node\)/],
    ['a native module that does not load', { sq: {} }, { sq: { 'binding.gyp': '{}', 'build/Release/sq.node': 'not a library' } },
      /^sq has a native module that does not load into Node v/],
    ['a platform package whose module does not load', { 'bind-here': { optional: true, ...here } }, { 'bind-here': { 'x.node': 'junk' } },
      /^bind-here has a native module that does not load/],
  ];
  if (plainLibrary) {
    cases.push(['only a plain library where the module should be', { sq: {} },
      { sq: { 'binding.gyp': '{}', 'build/Release/ext.node': { copyOf: plainLibrary } } }, /^sq has no native module that loads/]);
  }
  for (const [name, lock, installed, fault] of cases) {
    const { status, out } = check(folder(lock, installed));
    if (fault) {
      assert.equal(status, 1, name);
      assert.match(out, fault, name);
      assert.equal(out.split('\n').length, 1, `${name}: one line`);
    } else {
      assert.deepEqual({ status, out }, { status: 0, out: '' }, name);
    }
  }
});

// The project's Node trusts an authority that is only in the system's store
// (as a network that inspects TLS is trusted), also in the Node processes it
// starts, and NODE_EXTRA_CA_CERTS still adds one.
const projectNode = join(root, '.toolchain/bin/node');
const haveOpenssl = spawnSync('openssl', ['version']).status === 0;
test('the project\'s Node trusts the system store and NODE_EXTRA_CA_CERTS', { skip: !existsSync(projectNode) || !haveOpenssl }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'toolchain-ca-'));
  try {
    const key = join(dir, 'key.pem');
    const cert = join(dir, 'cert.pem');
    const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
      '-days', '2', '-subj', '/CN=inspecting proxy', '-addext', 'subjectAltName=IP:127.0.0.1'], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    // A store of its own in OpenSSL's layout, holding that authority alone.
    const store = join(dir, 'certs');
    mkdirSync(store);
    copyFileSync(cert, join(store, 'proxy.pem'));
    assert.equal(spawnSync('openssl', ['rehash', store]).status, 0);

    const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (_, res) => res.end('through'));
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    const url = `https://127.0.0.1:${server.address().port}/`;
    // The page fetched directly and again from a Node started by that one.
    const script = `const get = () => fetch(${JSON.stringify(url)}).then((r) => r.text());
      const { execFileSync } = require('node:child_process');
      get().then((t) => console.log(t, execFileSync(process.execPath, ['-e', 'fetch(${JSON.stringify(url)}).then(r => r.text()).then(console.log, e => console.log(e.cause?.code))'], { encoding: 'utf8' }).trim()),
        (e) => console.log(e.cause?.code));`;
    const clean = Object.fromEntries(Object.entries(process.env).filter(([k]) => !/^(NODE_EXTRA_CA_CERTS|NODE_OPTIONS|SSL_CERT_(FILE|DIR))$/.test(k)));
    const run = (env) => new Promise((ok) => {
      const child = spawn(projectNode, ['-e', script], { env: { ...clean, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
      let out = '';
      child.stdout.on('data', (c) => (out += c));
      child.on('close', () => ok(out.trim()));
    });
    try {
      assert.equal(await run({ SSL_CERT_DIR: store, SSL_CERT_FILE: join(dir, 'none.pem') }), 'through through', 'system store');
      assert.equal(await run({ NODE_EXTRA_CA_CERTS: cert }), 'through through', 'NODE_EXTRA_CA_CERTS');
      assert.equal(await run({}), 'DEPTH_ZERO_SELF_SIGNED_CERT', 'an authority it was not given');
    } finally {
      server.close();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
