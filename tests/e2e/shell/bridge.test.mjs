// From each page over the remote debugging port: granted and refused service
// calls, the five own commands, events between the pages, shortcuts to the
// page that registered them, the shared storage, the microphone, navigation.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { Program, makeHome, removeHome, openedUrls, windowInfo, waitUntil, sh, repoRoot } from '../lib/program.mjs';
import { sleep } from '../lib/cdp.mjs';

const dirs = makeHome();
const program = await Program.start(dirs);
after(async () => {
  await program.stop();
  removeHome(dirs);
});

const pages = { main: program.main, pill: program.pill };
const { appVersion } = JSON.parse(readFileSync(join(repoRoot, 'config/solvari.json'), 'utf8'));
const refused = (key) => ({ ok: false, error: `Command ${key} not allowed by ACL` });

// [window, command, args, expected answer (or a check)]
const TABLE = [
  // start at login: main only
  ['main', 'plugin:autostart|is_enabled', {}, { ok: true, value: false }],
  ['main', 'plugin:autostart|enable', {}, { ok: true, value: null }],
  ['main', 'plugin:autostart|is_enabled', {}, { ok: true, value: true }],
  ['main', 'plugin:autostart|disable', {}, { ok: true, value: null }],
  ['pill', 'plugin:autostart|enable', {}, refused('plugin:autostart|enable')],
  ['pill', 'plugin:autostart|is_enabled', {}, refused('plugin:autostart|is_enabled')],
  // global shortcuts: pill only
  ['main', 'plugin:global-shortcut|register', { shortcut: 'F8' }, refused('plugin:global-shortcut|register')],
  ['main', 'plugin:global-shortcut|is_registered', { shortcut: 'F8' }, refused('plugin:global-shortcut|is_registered')],
  ['pill', 'plugin:global-shortcut|is_registered', { shortcut: 'F7' }, { ok: true, value: false }],
  ['pill', 'plugin:global-shortcut|register_all', { shortcuts: ['F7'] }, refused('plugin:global-shortcut|register_all')],
  // window: show, hide, set_position and set_size for the pill only; sizes and monitor for both
  ['main', 'plugin:window|show', {}, refused('plugin:window|show')],
  ['main', 'plugin:window|hide', {}, refused('plugin:window|hide')],
  ['main', 'plugin:window|set_position', { x: 1, y: 1 }, refused('plugin:window|set_position')],
  ['main', 'plugin:window|outer_size', {}, (r) => r.ok && r.value.width >= 420 && r.value.height >= 720],
  ['pill', 'plugin:window|outer_size', {}, { ok: true, value: { width: 240, height: 56 } }],
  ['main', 'plugin:window|close', {}, refused('plugin:window|close')],
  ['pill', 'plugin:window|set_focus', {}, refused('plugin:window|set_focus')],
  ['main', 'plugin:window|set_size', { width: 240, height: 56 }, refused('plugin:window|set_size')],
  ['pill', 'plugin:window|set_size', { width: 0, height: 56 }, (r) => !r.ok && /`width`/.test(r.error)],
  ['pill', 'plugin:window|set_position', { x: 'a' }, (r) => !r.ok && /`x`/.test(r.error)],
  // clipboard: write text only
  ['main', 'plugin:clipboard-manager|read_text', {}, refused('plugin:clipboard-manager|read_text')],
  ['pill', 'plugin:clipboard-manager|write_image', {}, refused('plugin:clipboard-manager|write_image')],
  // nothing of the updater or the log, nothing misspelt
  ['main', 'plugin:updater|check', {}, refused('plugin:updater|check')],
  ['pill', 'plugin:log|log', {}, refused('plugin:log|log')],
  ['main', 'plugin:autostart|Enable', {}, refused('plugin:autostart|Enable')],
  ['pill', 'plugin:window|show ', {}, refused('plugin:window|show ')],
  // the application's name, version and identifier, for both
  ...['main', 'pill'].flatMap((w) => [
    [w, 'plugin:app|name', {}, { ok: true, value: 'Solvari' }],
    [w, 'plugin:app|version', {}, { ok: true, value: appVersion }],
    [w, 'plugin:app|identifier', {}, { ok: true, value: 'io.solvari.app' }],
  ]),
  // granted core rights this program does not use
  ['main', 'plugin:menu|popup', {}, (r) => !r.ok && /not supported/.test(r.error)],
  // the own commands, from both windows
  ...['main', 'pill'].flatMap((w) => [
    [w, 'remember_focus', {}, { ok: true, value: null }],
    [w, 'pending_update', {}, { ok: true, value: null }],
    [w, 'install_update', {}, { ok: true, value: null }],
    [w, 'show_main_window', {}, { ok: true, value: null }],
    [w, 'paste_text', {}, (r) => !r.ok && /paste_text/.test(r.error) && /text/.test(r.error)],
    [w, 'paste_text', { text: 7 }, (r) => !r.ok && /paste_text/.test(r.error)],
    [w, 'Paste_text', {}, { ok: false, error: 'Command Paste_text not found' }],
    [w, 'show_main_window2', {}, { ok: false, error: 'Command show_main_window2 not found' }],
  ]),
];

test('service calls and own commands answer as the access table says', async () => {
  const failures = [];
  for (const [window, cmd, args, expected] of TABLE) {
    const answer = await program.invoke(pages[window], cmd, args);
    const good = typeof expected === 'function' ? expected(answer) : isDeepStrictEqual(answer, expected);
    if (!good) failures.push(`${window} ${cmd} ${JSON.stringify(args)}: ${JSON.stringify(answer)}`);
  }
  assert.deepEqual(failures, []);
  assert.equal(existsSync(join(dirs.XDG_CONFIG_HOME, 'autostart', 'io.solvari.app.desktop')), false, 'disabled again');
});

test('primary monitor and physical placement of the pill', async () => {
  const monitor = await program.invoke(program.pill, 'plugin:window|primary_monitor');
  assert.equal(monitor.ok, true);
  const { position, size, scaleFactor, workArea } = monitor.value;
  assert.deepEqual(position, { x: 0, y: 0 });
  assert.deepEqual(size, { width: 1280, height: 800 });
  assert.equal(scaleFactor, 1);
  assert.ok(workArea.size.height <= 800 && workArea.size.width <= 1280);
  const x = (size.width - 240) / 2;
  const y = size.height - 56 - 80;
  assert.deepEqual(await program.invoke(program.pill, 'plugin:window|set_position', { x, y }), { ok: true, value: null });
  await program.invoke(program.pill, 'plugin:window|show');
  const pill = await waitUntil(async () => {
    const info = await windowInfo(program.windows.pill.id);
    return info.mapState === 'IsViewable' && info.x === x && info.y === y && info;
  }, 'pill placed');
  assert.equal(pill.width, 240);
  await program.invoke(program.pill, 'plugin:window|hide');
});

test('clipboard write from a page reaches the system clipboard', async () => {
  assert.deepEqual(await program.invoke(program.pill, 'plugin:clipboard-manager|write_text', { text: 'Grüße ✓' }), { ok: true, value: null });
  const text = await waitUntil(async () => {
    const t = await sh('xclip', ['-o', '-selection', 'clipboard']).catch(() => '');
    return t === 'Grüße ✓' && t;
  }, 'clipboard holds the text');
  assert.equal(text, 'Grüße ✓');
});

test('events: listen, emit to every window, unlisten', async () => {
  await program.main.evaluate(`(async () => {
    window.__got = [];
    window.__SOLVARI_BRIDGE__.subscribe((m) => { if (m.kind === 'event') window.__got.push(m); });
    window.__eventId = await window.__SOLVARI_BRIDGE__.invoke('plugin:event|listen', { event: 'solvari://shortcut-result' });
    return window.__eventId;
  })()`);
  assert.deepEqual(await program.invoke(program.pill, 'plugin:event|emit', { event: 'solvari://shortcut-result', payload: { accelerator: 'F8', ok: true } }), { ok: true, value: null });
  const got = await program.main.waitFor('window.__got.length > 0 && window.__got');
  assert.deepEqual(got[0], { kind: 'event', event: 'solvari://shortcut-result', payload: { accelerator: 'F8', ok: true } });

  await program.main.evaluate(`window.__SOLVARI_BRIDGE__.invoke('plugin:event|unlisten', { event: 'solvari://shortcut-result', eventId: window.__eventId })`);
  await program.invoke(program.pill, 'plugin:event|emit', { event: 'solvari://shortcut-result', payload: 2 });
  await sleep(300);
  assert.equal(await program.main.evaluate('window.__got.length'), 1);
  assert.equal((await program.invoke(program.main, 'plugin:event|listen', {})).ok, false);
});

test('a registered shortcut reaches only the page that registered it', async () => {
  for (const page of Object.values(pages)) {
    await page.evaluate(`(window.__keys = [], window.__SOLVARI_BRIDGE__.subscribe((m) => { if (m.kind === 'shortcut') window.__keys.push(m); }), 1)`);
  }
  assert.deepEqual(await program.invoke(program.pill, 'plugin:global-shortcut|register', { shortcut: 'F8' }), { ok: true, value: null });
  assert.deepEqual(await program.invoke(program.pill, 'plugin:global-shortcut|is_registered', { shortcut: 'F8' }), { ok: true, value: true });
  await sh('xdotool', ['key', 'F8']);
  const keys = await program.pill.waitFor('window.__keys.length >= 2 && window.__keys');
  assert.deepEqual(keys.map((k) => `${k.shortcut} ${k.state}`), ['F8 Pressed', 'F8 Released']);
  assert.equal(await program.main.evaluate('window.__keys.length'), 0);
  assert.deepEqual(await program.invoke(program.pill, 'plugin:global-shortcut|unregister', { shortcut: 'F8' }), { ok: true, value: null });
  assert.deepEqual(await program.invoke(program.pill, 'plugin:global-shortcut|is_registered', { shortcut: 'F8' }), { ok: true, value: false });
});

test('both pages share one local storage on the own origin', async () => {
  await program.main.evaluate(`localStorage.setItem('solvari.e2e', 'from main')`);
  assert.equal(await program.pill.evaluate(`localStorage.getItem('solvari.e2e')`), 'from main');
  assert.equal(await program.main.evaluate('location.origin'), 'solvari://localhost');
  assert.equal(await program.main.evaluate('window.isSecureContext'), true);
});

test('the microphone is granted to the own origin', async () => {
  const result = await program.main.evaluate(`navigator.mediaDevices.getUserMedia({ audio: true })
    .then((s) => { const n = s.getAudioTracks().length; s.getTracks().forEach((t) => t.stop()); return 'granted ' + n; })
    .catch((e) => e.name)`);
  assert.equal(result, 'granted 1');
});

test('navigation away is refused; outside links go to the system browser', async () => {
  await program.main.evaluate(`(location.href = 'https://example.com/elsewhere', 1)`);
  await program.main.evaluate(`(window.open('https://example.com/new-window'), 1)`);
  const opened = await waitUntil(() => {
    const urls = openedUrls(dirs);
    return urls.length >= 2 && urls;
  }, 'both links handed to the browser');
  assert.deepEqual(opened.sort(), ['https://example.com/elsewhere', 'https://example.com/new-window']);
  await sleep(300);
  assert.equal(await program.main.evaluate('location.href'), 'solvari://localhost/index.html');
  const targets = await (await fetch(`http://127.0.0.1:${program.port}/json/list`)).json();
  assert.equal(targets.filter((t) => t.type === 'page').length, 2, 'no third page');
});
