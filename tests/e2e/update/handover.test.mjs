// The hand-over to an update's installer on the built program, with packages
// signed with the key this build trusts (a build made with the test key's
// settings and a version of its own, SOLVARI_BIN and SOLVARI_SETTINGS): the
// program goes by its settings' version; a package the release signing made
// for an older version is refused; after an installer that cannot start
// it runs on with its tray icon shown again (the shell's clean-up undone);
// one that starts (a script inside a ZIP archive) receives its arguments and
// the program ends with 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';
import { Program, makeHome, removeHome, findTrayIcon, trayMenuLines, clickUpdateItem, waitUntil, repoRoot } from '../lib/program.mjs';
import { makeCertificates, startDownloadServer } from './download_server.mjs';

const fixtures = new URL('./fixtures/', import.meta.url).pathname;
const endpoint = new URL(process.env.SOLVARI_UPDATE_ENDPOINT ?? 'https://127.0.0.1:8443/downloads/latest.json');
// The settings this build was made from; its version is not the release's.
const built = JSON.parse(readFileSync(process.env.SOLVARI_SETTINGS ?? join(repoRoot, 'config/solvari.json'), 'utf8'));
const work = mkdtempSync(join(tmpdir(), 'solvari-handover-e2e-'));
const dirs = makeHome();
let server;
let program;

// A ZIP archive of stored (uncompressed) entries.
function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const n = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(n.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(n.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, n, data);
    centrals.push(central, n);
    offset += local.length + n.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

// Signed as a release is: by the release signing, for the version given.
function signed(pkg, version = '1.2.3') {
  writeFileSync(join(work, 'update.zip'), pkg);
  execFileSync(join(repoRoot, 'scripts/sign-release.sh'), [join(fixtures, 'release-test.key'), join(work, 'update.zip'), version],
    { stdio: 'ignore' });
  return readFileSync(join(work, 'update.zip.minisig')).toString('base64');
}

const seen = join(work, 'seen');

before(async () => {
  const certs = makeCertificates(work);
  server = await startDownloadServer({ ...certs, port: Number(endpoint.port) });
  server.certs = certs;
});

after(async () => {
  await program?.stop();
  await server?.close();
  removeHome(dirs);
  rmSync(work, { recursive: true, force: true });
});

// Offers version 1.2.3 as the given package (signed for `signedFor`), then
// starts the program; its check 10 s later finds it.
async function startWithUpdate(name, pkg, signedFor = '1.2.3') {
  server.packages[name] = pkg;
  server.manifest = {
    version: '1.2.3',
    platforms: { 'windows-x86_64': { url: `${endpoint.origin}/downloads/${name}`, signature: signed(pkg, signedFor) } },
  };
  program = await Program.start(dirs, { env: { SSL_CERT_FILE: server.certs.ca } });
  await waitUntil(async () => (await program.invoke(program.main, 'pending_update')).value === '1.2.3', 'the check found 1.2.3', 30000);
}

test('the version the settings name is the one the program reports, names itself by and is not offered again', async () => {
  const pkg = Buffer.from('MZ' + 'Solvari installer '.repeat(100));
  server.packages['Solvari-same-setup.exe'] = pkg;
  server.manifest = {
    version: built.appVersion,
    platforms: { 'windows-x86_64': { url: `${endpoint.origin}/downloads/Solvari-same-setup.exe`, signature: signed(pkg) } },
  };
  const checks = () => server.requests.filter((r) => r.path === '/downloads/latest.json' && r.answeredAt);
  program = await Program.start(dirs, { env: { SSL_CERT_FILE: server.certs.ca } });
  try {
    assert.deepEqual(await program.invoke(program.main, 'plugin:app|version'), { ok: true, value: built.appVersion });
    await clickUpdateItem(program);
    const item = await waitUntil(async () => {
      const text = (await trayMenuLines(program, work))[1];
      return /^(Solvari is up to date|Update to .* and restart|Couldn.t check for updates)$/.test(text) && text;
    }, 'the check from the tray ended', 30000);
    assert.equal(item, 'Solvari is up to date');
    assert.ok(checks().length >= 1);
    assert.deepEqual(new Set(checks().map((r) => r.agent)), new Set([`solvari-updater/${built.appVersion}`]));
    assert.equal((await program.invoke(program.main, 'pending_update')).value, null);
  } finally {
    await program.stop();
    program = null;
  }
});

test('an installer that cannot start: the error comes back, the tray icon is there again offering the kept update, the program runs on', async () => {
  // A Windows executable, which this system cannot start.
  await startWithUpdate('Solvari_1.2.3_x64-setup.exe', Buffer.from('MZ' + 'Solvari 1.2.3 installer '.repeat(100)));
  try {
    await findTrayIcon(program.pid);
    const answer = await program.invoke(program.main, 'install_update');
    assert.deepEqual(answer, { ok: false, error: 'no application is associated with the installer' });
    // The clean-up before the hand-over took the icon down; it is back, and its menu works.
    await findTrayIcon(program.pid);
    assert.deepEqual(await trayMenuLines(program, work), ['Open Solvari', 'Update to 1.2.3 and restart', 'Quit Solvari']);
    assert.equal(program.exited, false);
    assert.equal((await program.invoke(program.main, 'pending_update')).value, '1.2.3');
  } finally {
    await program.stop();
    program = null;
  }
});

test('an older release, truly signed, announced as 1.2.3 is refused before anything is written', async () => {
  await startWithUpdate('Solvari_1.2.3_x64-setup.exe', Buffer.from('MZ' + 'Solvari 1.2.2 installer '.repeat(100)), '1.2.2');
  try {
    const before = readdirSync(tmpdir()).filter((n) => n.startsWith('Solvari-1.2.3-updater-'));
    const answer = await program.invoke(program.main, 'install_update');
    assert.deepEqual(answer, {
      ok: false,
      error: 'The update was signed for version 1.2.2 but the update endpoint announced version 1.2.3. ' +
        'The endpoint response may have been tampered with to force installing a different release.',
    });
    assert.deepEqual(readdirSync(tmpdir()).filter((n) => n.startsWith('Solvari-1.2.3-updater-')), before);
    assert.equal(program.exited, false);
  } finally {
    await program.stop();
    program = null;
  }
});

test('an installer that starts gets its arguments, and the program ends with 0 without answering', async () => {
  const installer = Buffer.from(`#!/bin/sh\necho "args: $*" > '${seen}.part'\nmv '${seen}.part' '${seen}'\n`);
  await startWithUpdate('Solvari_1.2.3_x64-setup.zip', zip([['readme.txt', Buffer.from('Solvari 1.2.3')], ['setup.exe', installer]]));
  let answered = false;
  program.invoke(program.main, 'install_update').then(() => (answered = true), () => undefined);
  const ended = await program.exit;
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.equal(answered, false);
  await waitUntil(() => existsSync(seen), 'the installer ran', 10000);
  assert.equal(readFileSync(seen, 'utf8').trim(), 'args: /P /UPDATE /R /ARGS');
});
