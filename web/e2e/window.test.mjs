// The main window's page at the window's real size (420×720) in the desktop
// kind: a stand-in for the shell's page bridge is put in place before the
// page's scripts run, so the page takes the desktop kind and shows the
// shortcut card. The stand-in answers the shortcut handshake for the pill
// page and refuses the accelerators a test names.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.mjs';

const h = useHarness();
let page;
beforeEach(() => ({ page } = h));

const CHOICES = [
  'CommandOrControl+Shift+Space',
  'CommandOrControl+Alt+Space',
  'CommandOrControl+Shift+D',
  'Alt+Shift+D',
  'F8',
];

// Runs in the page before its own scripts.
function installShell(refused) {
  const listeners = [];
  let nextId = 0;
  const push = (message) => setTimeout(() => listeners.forEach((l) => l(message)));
  window.__SOLVARI_BRIDGE__ = {
    async invoke(cmd, args) {
      if (cmd === 'plugin:event|listen') return ++nextId;
      if (cmd === 'plugin:event|emit' && args.event === 'solvari://settings-changed') {
        const accelerator = localStorage.getItem('solvari.shortcut') || 'CommandOrControl+Shift+Space';
        const ok = !refused.includes(accelerator);
        push({ kind: 'event', event: 'solvari://shortcut-result', payload: ok ? { accelerator, ok } : { accelerator, ok, reason: 'taken' } });
      }
      if (cmd === 'plugin:autostart|is_enabled') return false;
      return null;
    },
    subscribe: (listener) => void listeners.push(listener),
  };
}

async function desktopWindow({ refused = [], signedIn = true } = {}) {
  await h.context.addInitScript(installShell, refused);
  if (signedIn) {
    await h.signedIn(await h.account());
    await page.locator('section.record').waitFor();
  } else {
    await h.open('/');
    await page.locator('.login').waitFor();
  }
  assert.match(await page.locator('body').getAttribute('class'), /\bplatform-desktop\b/);
}

const shortcutCard = () => page.locator('.controls.card').filter({ has: page.getByLabel('Shortcut') });

test('the shortcut select shows every choice whole, and a refusal banner spans the card', async () => {
  await desktopWindow({ refused: ['CommandOrControl+Alt+Space'] });
  const select = page.getByLabel('Shortcut');
  await select.waitFor();

  // The width the engine itself gives a select that shows just that label,
  // against the width the select has in the card.
  const widths = await select.evaluate((el) =>
    [...el.options].map((option) => {
      const probe = el.cloneNode(false);
      probe.append(new Option(option.text, option.value));
      probe.style.width = 'max-content';
      probe.style.position = 'absolute';
      el.parentElement.append(probe);
      const needed = probe.getBoundingClientRect().width;
      probe.remove();
      return { label: option.text, needed, has: el.getBoundingClientRect().width };
    }),
  );
  assert.deepEqual(
    widths.map((w) => w.label),
    ['Ctrl+Shift+Space', 'Ctrl+Alt+Space', 'Ctrl+Shift+D', 'Alt+Shift+D', 'F8'],
  );
  for (const w of widths) assert.ok(w.has >= w.needed, `${w.label} needs ${w.needed} px, has ${w.has} px`);

  await select.selectOption('CommandOrControl+Alt+Space');
  const banner = shortcutCard().getByRole('alert');
  await banner.waitFor();
  assert.equal(await banner.textContent(), 'Ctrl+Alt+Space is used by another app. Choose a different shortcut.');
  assert.equal(await select.inputValue(), CHOICES[0]);
  const box = await shortcutCard().evaluate((card) => {
    const style = getComputedStyle(card);
    const rect = card.getBoundingClientRect();
    const inset = (side) => parseFloat(style[`padding${side}`]) + parseFloat(style[`border${side}Width`]);
    const b = card.querySelector('.banner').getBoundingClientRect();
    return { left: rect.left + inset('Left'), right: rect.right - inset('Right'), bLeft: b.left, bRight: b.right };
  });
  assert.ok(Math.abs(box.bLeft - box.left) < 1 && Math.abs(box.bRight - box.right) < 1, JSON.stringify(box));
  await h.shot('window-shortcut-refused.png');
});

test('the sign-in screen fits the window without scrolling', async () => {
  await desktopWindow({ signedIn: false });
  const fit = await page.evaluate(() => ({
    height: document.documentElement.scrollHeight,
    width: document.documentElement.scrollWidth,
    card: document.querySelector('.login-card').getBoundingClientRect().toJSON(),
    footer: document.querySelector('.site-footer').getBoundingClientRect().toJSON(),
  }));
  assert.ok(fit.height <= 720 && fit.width <= 420, JSON.stringify(fit));
  // The card stays clear of the footer below it.
  assert.ok(fit.card.bottom <= fit.footer.top, JSON.stringify(fit));
  await h.shot('window-sign-in.png');
});

test('Privacy Settings marks no tab, and the confirmation card styles Cancel beside Delete', async () => {
  await desktopWindow();
  await page.getByRole('button', { name: 'Dictionary' }).click();
  await page.locator('.site-footer').getByRole('link', { name: 'Privacy Settings' }).click();
  await page.getByRole('heading', { name: 'Privacy Settings' }).waitFor();
  assert.equal(await page.locator('.tabs .tab.active').count(), 0);

  await page.getByRole('button', { name: 'Delete all my recordings' }).click();
  const look = await page.locator('.confirm-actions').evaluate((row) =>
    [...row.querySelectorAll('button')].map((b) => {
      const s = getComputedStyle(b);
      return { text: b.textContent, border: s.borderTopStyle, radius: s.borderTopLeftRadius, padding: s.padding, height: b.offsetHeight };
    }),
  );
  const [cancel, remove] = look;
  assert.deepEqual([cancel.text, remove.text], ['Cancel', 'Delete']);
  assert.equal(cancel.border, 'solid');
  assert.deepEqual([cancel.radius, cancel.padding, cancel.height], [remove.radius, remove.padding, remove.height]);
});
