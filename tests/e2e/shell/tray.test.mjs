// The notification-area icon: a left click brings main back, the right-click
// menu shows its three items, and "Quit Solvari" ends the program with 0.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  Program, makeHome, removeHome, isShown, windowInfo, activeWindow, findTrayIcon, visibleWindowIds, waitUntil, sh,
} from '../lib/program.mjs';
import { sleep } from '../lib/cdp.mjs';

const dirs = makeHome();
const program = await Program.start(dirs);
after(async () => {
  await program.stop();
  removeHome(dirs);
});

const centre = (w) => [String(w.x + Math.floor(w.width / 2)), String(w.y + Math.floor(w.height / 2))];

// The popup menu: a window of the program that appears after the click.
async function findMenu(before) {
  const ids = (await sh('xdotool', ['search', '--onlyvisible', '--pid', String(program.pid)])).split('\n').filter(Boolean).map(Number);
  for (const id of ids) {
    if (before.has(id) || id === program.windows.main.id || id === program.windows.pill.id) continue;
    const info = await windowInfo(id).catch(() => null);
    if (info && info.mapState === 'IsViewable' && info.width > 40 && info.height > 40) return info;
  }
  return null;
}

const visibleIds = () => visibleWindowIds(program.pid);

function readText(windowId) {
  const png = join(dirs.root, `menu-${windowId}.png`);
  execFileSync('import', ['-window', String(windowId), '-resize', '300%', '-colorspace', 'Gray', png]);
  return execFileSync('tesseract', [png, '-', '--psm', '6'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

// Closes main (it hides) and returns it with the tray icon and the windows visible now.
async function hideMain() {
  const { main } = program.windows;
  await sh('wmctrl', ['-i', '-c', `0x${main.id.toString(16)}`]);
  await waitUntil(async () => !(await isShown(main.id)), 'main hidden');
  return { main, icon: await findTrayIcon(program.pid), before: await visibleIds() };
}

test('a left click on the icon shows the hidden main window without opening the menu', async () => {
  const { main, icon, before } = await hideMain();
  await sh('xdotool', ['mousemove', ...centre(icon), 'click', '1']);
  await waitUntil(() => isShown(main.id), 'main shown by the tray click');
  await waitUntil(async () => (await activeWindow()) === main.id, 'main focused');
  await sleep(300);
  assert.equal(await findMenu(before), null, 'no menu on the left button');
});

test('a left-button press held on the icon, with no release, does not show main', async () => {
  const { main, icon, before } = await hideMain();
  await sh('xdotool', ['mousemove', ...centre(icon), 'mousedown', '1']);
  try {
    // A right click behind the held press: once its menu is open, the
    // program has handled the press before it.
    await sh('xdotool', ['click', '3']);
    await waitUntil(() => findMenu(before), 'menu open behind the held press');
    assert.equal(await isShown(main.id), false, 'main stays hidden while the button is down');
  } finally {
    await sh('xdotool', ['key', '--clearmodifiers', 'Escape']);
    await waitUntil(async () => (await findMenu(before)) === null, 'menu closed');
    await sh('xdotool', ['mouseup', '1']);
  }
});

test('the right-click menu shows the three items, and Quit ends the program with 0', async () => {
  const icon = await findTrayIcon(program.pid);
  const before = await visibleIds();
  await sh('xdotool', ['mousemove', ...centre(icon), 'click', '3']);
  // After the test before (a left press held through an open menu), the
  // first right click sometimes opens nothing; a second one always has.
  let menu = await waitUntil(() => findMenu(before), 'menu open', 5000).catch(() => null);
  if (!menu) {
    await sh('xdotool', ['click', '3']);
    menu = await waitUntil(() => findMenu(before), 'menu open');
  }
  const text = readText(menu.id);
  const lines = text.split('\n').map((l) => l.trim()).filter(Boolean);
  assert.deepEqual(lines, ['Open Solvari', 'Check for updates', 'Quit Solvari'], text);

  // The last item is Quit: choose it with the keyboard.
  await sh('xdotool', ['key', '--clearmodifiers', 'Up', 'Return']);
  const exit = await Promise.race([program.exit, sleep(10000).then(() => 'timeout')]);
  assert.deepEqual(exit, { code: 0, signal: null }, program.stderr);
});
