// One update on the built program: the background check, a check from the
// tray item, a manifest redirect to plain http refused, the announcement to
// every page, an install whose package fails the signature check (dropped:
// the next click checks again; a click during its download does nothing; the
// banner says why and offers no button), installs whose download fails or stalls
// (kept: the next press downloads again), and quitting while a download or a
// check runs. The download server is a stand-in on the address the program's
// settings name, over HTTPS with a test authority.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program, makeHome, removeHome, clickUpdateItem, trayMenuLines, quitFromTray, waitUntil, repoRoot } from '../lib/program.mjs';
import { sleep } from '../lib/cdp.mjs';
import { makeCertificates, startDownloadServer } from './download_server.mjs';

const settings = JSON.parse(readFileSync(join(repoRoot, 'config/solvari.json'), 'utf8'));
const endpoint = new URL(settings.updateEndpoint);
const work = mkdtempSync(join(tmpdir(), 'solvari-update-e2e-'));
const dirs = makeHome();
let server;
let program;
let startedAt;
let release;
let mappedAtStart;

// The network, archive and signature libraries the process has mapped, by file name.
const updateLibraries = (pid) =>
  [...new Set(readFileSync(`/proc/${pid}/maps`, 'utf8').match(/lib(curl|ssl|crypto|zip|gnutls|sodium)[^/\s]*\.so[.\d]*/g) ?? [])].sort();

// A package signed with a key of the test, its signature relabelled with the
// key id of the program's trusted key (only that key's holder could sign it
// truly), then one byte of the package changed: what tampering looks like.
function tamperedRelease() {
  // Large enough to trickle out for a while when the test holds it back.
  const pkg = Buffer.from('MZ' + 'Solvari 1.2.3 installer '.repeat(45000));
  writeFileSync(join(work, 'setup.exe'), pkg);
  execFileSync('minisign', ['-G', '-f', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')], { stdio: 'ignore' });
  execFileSync(join(repoRoot, 'scripts/sign-release.sh'), [join(work, 'k.key'), join(work, 'setup.exe'), '1.2.3'],
    { stdio: 'ignore' });
  const lines = readFileSync(join(work, 'setup.exe.minisig'), 'utf8').split('\n');
  const trustedKeyLine = Buffer.from(settings.updatePubkey, 'base64').toString('utf8').split('\n')[1];
  const trustedId = Buffer.from(trustedKeyLine, 'base64').subarray(2, 10);
  const sig = Buffer.from(lines[1], 'base64');
  trustedId.copy(sig, 2);
  lines[1] = sig.toString('base64');
  pkg[100] ^= 1;
  return { pkg, signature: Buffer.from(lines.join('\n')).toString('base64') };
}

// --- the tray menu, read from the screen ---

async function updateItemText() {
  const lines = await trayMenuLines(program, work);
  assert.equal(lines.length, 3, lines.join(' | '));
  return lines[1];
}

const manifestRequests = () => server.requests.filter((r) => r.path === '/downloads/latest.json');
const packageRequests = () => server.requests.filter((r) => r.path.endsWith('setup.exe'));
const events = (page) => page.evaluate('window.__updateEvents');
const pending = async () => (await program.invoke(program.main, 'pending_update')).value;

before(async () => {
  const certs = makeCertificates(work);
  release = tamperedRelease();
  server = await startDownloadServer({ ...certs, port: Number(endpoint.port) });
  server.certs = certs;
  startedAt = Date.now();
  program = await Program.start(dirs, { env: { SSL_CERT_FILE: certs.ca } });
  mappedAtStart = updateLibraries(program.pid);
  for (const page of [program.main, program.pill]) {
    await page.evaluate(`(async () => {
      window.__updateEvents = [];
      await window.__SOLVARI_BRIDGE__.invoke('plugin:event|listen', { event: 'update-available' });
      window.__SOLVARI_BRIDGE__.subscribe((m) => {
        if (m.kind === 'event' && m.event === 'update-available') window.__updateEvents.push(m.payload);
      });
    })()`);
  }
});

after(async () => {
  await program?.stop();
  await server?.close();
  removeHome(dirs);
  rmSync(work, { recursive: true, force: true });
});

test('the background check asks the download server 10 s after start, and only then loads the network libraries', async () => {
  // Until an update is checked for, the program maps none of them.
  assert.deepEqual(mappedAtStart, []);
  const first = await waitUntil(() => manifestRequests()[0], 'first background check', 30000);
  assert.ok(first.at - startedAt >= 9500, `first check after ${first.at - startedAt} ms`);
  assert.equal(first.accept, 'application/json');
  assert.equal(first.agent, `solvari-updater/${settings.appVersion}`);
  await waitUntil(() => first.answeredAt, 'answered');
  await sleep(300);
  // 204: nothing pending, the item unchanged, nothing announced.
  assert.equal(await pending(), null);
  assert.deepEqual(await events(program.main), []);
  assert.ok(updateLibraries(program.pid).some((name) => name.startsWith('libcurl')), updateLibraries(program.pid).join(' '));
});

test('a manifest address that redirects to plain http is not followed: the check fails and nothing is offered', async () => {
  // Another host, without TLS: anyone on the way could answer in its place.
  const plainRequests = [];
  const plain = createServer((req, res) => {
    plainRequests.push(req.url);
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({
      version: '9.9.9',
      platforms: { 'windows-x86_64': { url: 'http://127.0.0.2:8080/setup.exe', signature: release.signature } },
    }));
  });
  await new Promise((ok) => plain.listen(8080, '127.0.0.2', ok));
  try {
    server.manifestRedirect = 'http://127.0.0.2:8080/downloads/latest.json';
    const before = manifestRequests().length;
    await clickUpdateItem(program);
    await waitUntil(() => manifestRequests().length > before && manifestRequests().at(-1).answeredAt, 'redirect sent');
    await waitUntil(async () => !/^Checking for updates/.test(await updateItemText()), 'the check ended');
    assert.equal(await updateItemText(), "Couldn't check for updates");
    assert.deepEqual(plainRequests, []);
    assert.equal(await pending(), null);
    assert.deepEqual(await events(program.main), []);
  } finally {
    server.manifestRedirect = null;
    await new Promise((ok) => plain.close(ok));
  }
});

test('a click on the tray item checks, then offers 1.2.3 and announces it to every page', async () => {
  server.manifest = {
    version: 'v1.2.3',
    notes: 'Test release',
    pub_date: '2026-01-01T00:00:00Z',
    platforms: {
      'windows-x86_64-nsis': { url: `${endpoint.origin}/downloads/Solvari_1.2.3_x64-setup.exe`, signature: release.signature },
    },
  };
  server.packages['Solvari_1.2.3_x64-setup.exe'] = release.pkg;
  server.manifestDelayMs = 4000;
  const before = manifestRequests().length;
  await clickUpdateItem(program);
  await waitUntil(() => manifestRequests().length > before, 'tray check sent');
  assert.match(await updateItemText(), /^Checking for updates/);
  await waitUntil(async () => (await events(program.main)).length && (await events(program.pill)).length, 'update-available', 15000);
  assert.deepEqual(await events(program.main), [{ version: '1.2.3' }]);
  assert.deepEqual(await events(program.pill), [{ version: '1.2.3' }]);
  assert.equal(await pending(), '1.2.3');
  assert.equal(await updateItemText(), 'Update to 1.2.3 and restart');
});

test('a tampered package is refused and dropped: the item reads "Check for updates", and its next click asks the server again', async () => {
  server.manifestDelayMs = 0;
  let send;
  server.packageGate = new Promise((ok) => (send = ok));
  await clickUpdateItem(program);
  await waitUntil(() => packageRequests()[0]?.sent, 'package on its way');
  // A click while it downloads does nothing: no check, and the item is not
  // retitled (a check it started would find 1.2.3, which the item would then
  // offer once the install has failed). The menu is read only once the
  // download is over: reading it holds this process, and the trickle with it.
  const asked = manifestRequests().length;
  await clickUpdateItem(program);
  const sentAtClick = packageRequests()[0].sent;
  await waitUntil(() => packageRequests()[0].sent > sentAtClick, 'the download went on after the click');
  server.packageGate = null;
  send();
  await waitUntil(() => packageRequests().every((r) => r.answeredAt), 'package sent');
  assert.equal(manifestRequests().length, asked, 'the click during the download asked nothing');
  await waitUntil(async () => (await updateItemText()) === 'Check for updates', 'the item back');
  // The same package would be refused again: nothing is kept to install.
  assert.equal(await pending(), null);
  const checks = manifestRequests().length;
  await clickUpdateItem(program);
  await waitUntil(() => manifestRequests().length > checks, 'the click checked');
  await waitUntil(async () => (await updateItemText()) === 'Update to 1.2.3 and restart', 'the check found 1.2.3 again');
  assert.equal(packageRequests().length, 1);
  assert.equal(await pending(), '1.2.3');
  assert.equal(program.exited, false);
});

test('install_update answers the signature failure; a second call then has nothing to install', async () => {
  const before = packageRequests().length;
  const answer = await program.invoke(program.main, 'install_update');
  assert.deepEqual(answer, { ok: false, error: 'The signature verification failed' });
  assert.equal(await updateItemText(), 'Check for updates');
  assert.equal(await pending(), null);
  const again = await program.invoke(program.main, 'install_update');
  assert.deepEqual(again, { ok: true, value: null });
  assert.equal(packageRequests().length, before + 1);
  assert.equal(program.exited, false);
  assert.equal(packageRequests()[0].accept, 'application/octet-stream');
});

const bannerState = () => program.main.evaluate(`(() => {
  const b = document.querySelector('.update-banner');
  if (!b) return null;
  const button = b.querySelector('button');
  return { text: b.querySelector('span').textContent, role: b.getAttribute('role'), label: button?.textContent ?? null, disabled: button?.disabled ?? null };
})()`);

test('a refused package pressed from the banner: the banner says it failed its check and offers no button', async () => {
  await clickUpdateItem(program);
  await waitUntil(async () => (await pending()) === '1.2.3', 'the check found 1.2.3');
  await waitUntil(async () => (await bannerState())?.label === 'Restart to update', 'banner offers the update', 15000);
  const before = packageRequests().length;
  await program.main.evaluate(`document.querySelector('.update-banner button').click()`);
  const refused = "Couldn't install the update to Solvari 1.2.3: the download failed its check, so nothing was installed. Use the tray menu to check for updates again.";
  await waitUntil(async () => (await bannerState())?.text === refused, 'the banner says why', 15000);
  assert.deepEqual(await bannerState(), { text: refused, role: 'alert', label: null, disabled: null });
  assert.equal(packageRequests().length, before + 1);
  assert.equal(await updateItemText(), 'Check for updates');
  assert.equal(await pending(), null);
});

test('a download that fails is kept: the banner shows the failure as an error and the tray item offers the update, and each press downloads again', async () => {
  const banner = bannerState;
  const press = () => program.main.evaluate(`document.querySelector('.update-banner button').click()`);
  const failed = "Solvari 1.2.3 is available. Couldn't install the update. Check your connection and try again, or use the tray menu.";
  const offered = (b) => b && b.text === failed && b.role === 'alert' && b.label === 'Restart to update' && !b.disabled;

  // A check finds 1.2.3 again; its package is then missing on the server (404).
  await clickUpdateItem(program);
  await waitUntil(async () => (await pending()) === '1.2.3', 'the check found 1.2.3');
  const name = 'Solvari_1.2.3_x64-setup.exe';
  const pkg = server.packages[name];
  delete server.packages[name];
  await waitUntil(async () => (await banner())?.text.startsWith('Solvari 1.2.3 is available.'), 'banner shown', 15000);
  for (const round of [1, 2]) {
    const before = packageRequests().length;
    await press();
    await waitUntil(async () => packageRequests().length > before && offered(await banner()), `round ${round}: fetched, failure told, button offered`, 15000);
    await waitUntil(async () => (await pending()) === '1.2.3', `round ${round}: kept`);
    assert.equal(await updateItemText(), 'Update to 1.2.3 and restart');
  }
  server.packages[name] = pkg;
  assert.equal(program.exited, false);
});

test('a download that sends 1 KiB and stalls ends with its error within the limit; the item offers the kept update again', async () => {
  server.stallAfterBytes = 1024;
  const before = packageRequests().length;
  // The limit: under 1 KiB/s for 30 s.
  const answer = await program.main.settle(`window.__SOLVARI_BRIDGE__.invoke('install_update', {})`, { timeoutMs: 60000 });
  const url = `${endpoint.origin}/downloads/Solvari_1.2.3_x64-setup.exe`;
  assert.deepEqual(answer, { ok: false, error: `the download stalled (under 1 KiB/s for 30 s) for url (${url})` });
  assert.equal(packageRequests().length, before + 1);
  await waitUntil(() => packageRequests().at(-1).closedAt, 'the program let the connection go');
  assert.equal(await updateItemText(), 'Update to 1.2.3 and restart');
  assert.equal(await pending(), '1.2.3');
  server.stallAfterBytes = null;
});

test('Quit while a download runs ends the program with 0', async () => {
  server.packageDelayMs = 60000;
  await clickUpdateItem(program);
  await waitUntil(async () => /^Updating Solvari/.test(await updateItemText()), 'download under way');
  assert.deepEqual(await quitFromTray(program), { code: 0, signal: null }, program.stderr);
  server.packageDelayMs = 0;
});

test('Quit while a check runs ends the program with 0', async () => {
  await program.stop();
  server.manifest = null;
  server.manifestDelayMs = 60000;
  program = await Program.start(dirs, { env: { SSL_CERT_FILE: server.certs.ca } });
  const before = manifestRequests().length;
  await clickUpdateItem(program);
  await waitUntil(() => manifestRequests().length > before, 'check under way');
  assert.match(await updateItemText(), /^Checking for updates/);
  assert.deepEqual(await quitFromTray(program), { code: 0, signal: null }, program.stderr);
});
