// The two windows as the window manager sees them, closing to the tray, and
// a second launch bringing the main window back.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  Program, makeHome, removeHome, isShown, runToEnd, windowInfo, xprop, activeWindow, findWindows, waitUntil, sh,
} from '../lib/program.mjs';
import { sleep } from '../lib/cdp.mjs';

const dirs = makeHome();
const program = await Program.start(dirs);
after(async () => {
  await program.stop();
  removeHome(dirs);
});


test('main is visible and focused at start; pill is hidden with its window properties', async () => {
  const { main, pill } = program.windows;
  assert.equal(main.mapState, 'IsViewable');
  await waitUntil(async () => (await activeWindow()) === main.id, 'main is the active window');
  assert.equal(pill.mapState, 'IsUnMapped');

  const props = await xprop(pill.id, 'WM_HINTS', '_NET_WM_STATE', '_NET_WM_WINDOW_TYPE', 'WM_NORMAL_HINTS', '_MOTIF_WM_HINTS', 'WM_NAME');
  assert.match(props, /Client accepts input or input focus: False/, 'never takes the focus');
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/, 'no taskbar entry');
  assert.match(props, /_NET_WM_WINDOW_TYPE\(ATOM\) = .*_NET_WM_WINDOW_TYPE_UTILITY/);
  assert.match(props, /program specified minimum size: 240 by 56[\s\S]*program specified maximum size: 240 by 56/, 'not resizable');
  assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x[0-9a-f]+, 0x0,/, 'no decorations');
  assert.match(props, /WM_NAME\(\w+\) = "Solvari"/);

  const mainProps = await xprop(main.id, 'WM_HINTS', '_NET_WM_STATE');
  assert.match(mainProps, /Client accepts input or input focus: True/);
  assert.doesNotMatch(mainProps, /SKIP_TASKBAR/);
});

test('showing the pill keeps the focus where it was and puts the pill on top', async () => {
  const { main, pill } = program.windows;
  assert.deepEqual(await program.invoke(program.pill, 'plugin:window|show'), { ok: true, value: null });
  await waitUntil(() => isShown(pill.id), 'pill shown');
  await sleep(300);
  assert.equal(await activeWindow(), main.id);
  const props = await xprop(pill.id, '_NET_WM_STATE');
  assert.match(props, /_NET_WM_STATE_ABOVE/);
  assert.match(props, /_NET_WM_STATE_SKIP_TASKBAR/);
  // Transparent: the window has an alpha visual and the page no background.
  assert.match(await sh('xwininfo', ['-id', String(pill.id)]), /Depth: 32/);
  assert.equal(await program.pill.evaluate('getComputedStyle(document.documentElement).backgroundColor'), 'rgba(0, 0, 0, 0)');
  // Clicking it leaves the focus where it was.
  const info = await windowInfo(pill.id);
  await sh('xdotool', ['mousemove', String(info.x + 20), String(info.y + 20), 'click', '1']);
  await sleep(300);
  assert.equal(await activeWindow(), main.id);
  assert.deepEqual(await program.invoke(program.pill, 'plugin:window|hide'), { ok: true, value: null });
  await waitUntil(async () => !(await isShown(pill.id)), 'pill hidden');
});

test('closing main hides it; the process and the page live on', async () => {
  const { main } = program.windows;
  await program.main.evaluate('(window.__kept = 41 + 1)');
  await sh('wmctrl', ['-i', '-c', `0x${main.id.toString(16)}`]);
  await waitUntil(async () => !(await isShown(main.id)), 'main hidden after close');
  await sleep(500);
  assert.equal(program.exited, false);
  assert.equal(await program.main.evaluate('window.__kept'), 42, 'the same page, not reloaded');
  assert.ok((await findWindows(program.pid)).main, 'the window still exists');
});

test('a second launch exits 0 and brings main back from hidden', async () => {
  const { main } = program.windows;
  assert.equal(await isShown(main.id), false);
  const second = await runToEnd(dirs);
  assert.equal(second.code, 0, second.stderr);
  await waitUntil(() => isShown(main.id), 'main shown again');
  await waitUntil(async () => (await activeWindow()) === main.id, 'main focused');
  // The second process created no window of its own.
  assert.equal(await program.main.evaluate('window.__kept'), 42);
});

test('a second launch brings main back from minimised', async () => {
  const { main } = program.windows;
  await sh('xdotool', ['windowminimize', '--sync', String(main.id)]);
  await waitUntil(async () => !(await isShown(main.id)), 'main minimised');
  const second = await runToEnd(dirs, { env: { SOLVARI_E2E_ARG: 'ignored' } });
  assert.equal(second.code, 0, second.stderr);
  await waitUntil(() => isShown(main.id), 'main restored');
  await waitUntil(async () => (await activeWindow()) === main.id, 'main focused');
  assert.doesNotMatch(await xprop(main.id, '_NET_WM_STATE'), /HIDDEN/);
});

test('at a scale of 2 the main window opens inside the work area, and its page scrolls to its end', async () => {
  const home = makeHome();
  const scaled = await Program.start(home, { env: { QT_SCALE_FACTOR: '2' } });
  try {
    const [ax, ay, aw, ah] = /= (.*)/.exec(await sh('xprop', ['-root', '_NET_WORKAREA']))[1].split(',').map(Number);
    const { main } = scaled.windows;
    const outer = async () => {
      const w = await windowInfo(main.id);
      const extents = /= (.*)/.exec(await xprop(main.id, '_NET_FRAME_EXTENTS'))?.[1].split(',').map(Number);
      if (!extents) return null;
      const [l, r, t, b] = extents;
      return { x: w.x - l, y: w.y - t, right: w.x + w.width + r, bottom: w.y + w.height + b };
    };
    const inside = (f) => f && f.x >= ax && f.y >= ay && f.right <= ax + aw && f.bottom <= ay + ah;
    await waitUntil(async () => inside(await outer()), 'the main window, frame and all, within the work area');
    // Shorter than the page wants: the rest is reached by scrolling.
    const end = await scaled.main.evaluate(`(() => {
      const s = document.scrollingElement;
      s.scrollTop = s.scrollHeight;
      return { bottom: Math.round(document.body.getBoundingClientRect().bottom), view: innerHeight };
    })()`);
    assert.ok(end.bottom <= end.view + 1, JSON.stringify(end));
  } finally {
    await scaled.stop();
    removeHome(home);
  }
});
