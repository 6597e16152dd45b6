// The main window's screens in the program's own web engine (desktop kind):
// what its engine keeps of the stylesheets, the look of states that hang on
// them, and the screens under answers the stand-in never gives, through a
// front that passes everything else on to it. Needs DISPLAY
// (scripts/lib/display.sh) and the built program. Run with: node --test <this file>
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createStandin } from '../../../tools/standin/server.mjs';
import { connectPage } from '../../../tests/e2e/lib/cdp.mjs';
import { waitUntil } from '../../../tests/e2e/lib/program.mjs';
import { createFront, NEVER, PASS, silenceWav } from './front.mjs';
import { click, closeServer, js, listen, LONG, startDesktop, submitForm } from './harness.mjs';
import { keptRules } from './stylesheets.mjs';

let standin, front, desktop, page;
const account = { email: 'screens@example.com', password: 'password1' };

before(async () => {
  standin = createStandin();
  front = createFront(await listen(standin.server));
  desktop = await startDesktop(front.server);
  page = desktop.page;
  const res = await fetch(`http://127.0.0.1:${standin.server.address().port}/v1/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(account),
  });
  assert.equal(res.status, 200, await res.text());
  await page.waitFor(`!!document.querySelector('.login')`, LONG);
  await submitForm(page, account.email, account.password);
  await page.waitFor(`!!document.querySelector('.app-header')`, LONG);
}, { timeout: 3 * LONG });

after(async () => {
  await desktop?.stop();
  await closeServer(standin?.server);
  standin?.close();
});

// Each test sets the answers it needs; the rest come from the stand-in.
beforeEach(() => front.reset());

const pressButton = (label) =>
  page.evaluate(js((label) => [...document.querySelectorAll('button')].find((b) => b.textContent === label).click(), label));
// Types into a text area as React sees typing.
const typeInto = (selector, text) =>
  page.evaluate(
    js(
      (selector, text) => {
        const area = document.querySelector(selector);
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, text);
        area.dispatchEvent(new Event('input', { bubbles: true }));
      },
      selector,
      text,
    ),
  );

const tab = async (label) => {
  await page.evaluate(js((label) => [...document.querySelectorAll('.tabs .tab')].find((b) => b.textContent === label).click(), label));
};

test('the engine keeps every rule and declaration of both pages\' stylesheets', async () => {
  const pill = await connectPage(desktop.port, /pill\.html/, { timeoutMs: LONG });
  try {
    for (const [name, target] of [['main', page], ['pill', pill]]) {
      const { sheets, notLoaded } = await keptRules(target);
      assert.deepEqual(notLoaded, [], `${name}: linked stylesheets the engine did not load`);
      assert.ok(sheets.length > 0, `${name}: no stylesheet`);
      for (const sheet of sheets) {
        const { href, rules, declarations, ...lost } = sheet;
        assert.ok(rules > 0 && declarations > 0, `${name}: ${href} read as empty`);
        assert.deepEqual(lost, { dropped: [], misread: [], unknown: [] }, `${name}: what the engine lost of ${href}`);
      }
    }
  } finally {
    pill.close();
  }
});

test('record screen: a disabled switch is dimmed, a negative count draws an empty meter', async () => {
  front.answer('GET', '/v1/usage', { body: { words_used: -50, word_limit: 2000 } });
  front.answer('GET', '/v1/languages', {
    body: { auto_detect: true, translation: false, languages: [{ code: 'en', name: 'English' }] },
  });
  // The screen loads afresh each time it is shown.
  await tab('History');
  await tab('Record');
  await page.waitFor(`document.querySelector('.quota')?.textContent === '-50 / 2,000 words this week'`, LONG);
  // The language list has come when its select is enabled.
  await page.waitFor(
    `[...document.querySelectorAll('.controls label')].find((l) => l.textContent.startsWith('Language'))?.querySelector('select').disabled === false`,
    LONG,
  );
  const look = await page.evaluate(
    js(() => {
      const switchOf = (text) => [...document.querySelectorAll('.switch')].find((s) => s.textContent.includes(text));
      const seen = (el) => ({ opacity: getComputedStyle(el).opacity, cursor: getComputedStyle(el).cursor });
      const translate = switchOf('Translate to English');
      return {
        translate: { disabled: translate.querySelector('input').disabled, ...seen(translate) },
        autoCopy: { disabled: switchOf('Auto-copy').querySelector('input').disabled, ...seen(switchOf('Auto-copy')) },
        bar: document.querySelector('.quota-bar').getBoundingClientRect().width,
        fill: document.querySelector('.quota-fill').getBoundingClientRect().width,
      };
    }),
  );
  const { bar, ...seen } = look;
  assert.ok(bar > 100, `bar ${bar}`);
  assert.deepEqual(seen, {
    translate: { disabled: true, opacity: '0.45', cursor: 'not-allowed' },
    autoCopy: { disabled: false, opacity: '1', cursor: 'pointer' },
    fill: 0,
  });
});

test('history: ids go into the audio path escaped; pausing while another recording loads leaves its button usable', async () => {
  const entry = (id, text, seconds) => ({
    id,
    created_at: '2026-03-04T10:20:30Z',
    status: 'done',
    text,
    word_count: 1,
    language: 'en',
    translated: false,
    has_audio: true,
    audio_seconds: seconds,
  });
  front.answer('GET', '/v1/history?limit=50', { body: { items: [entry('clips/a', 'First.', 300), entry('clips/b', 'Second.', -1)] } });
  const wav = { type: 'audio/wav', body: silenceWav(300) };
  front.answer('GET', '/v1/history/clips%2Fa/audio', wav);
  let letGo;
  const held = new Promise((ok) => (letGo = ok));
  let asksForB = 0;
  front.answer('GET', '/v1/history/clips%2Fb/audio', async () => {
    // The first answer for B waits until the test lets it go.
    if (++asksForB === 1) await held;
    return wav;
  });
  const audioAsked = () => front.seen.filter((r) => r.url.includes('/audio')).map((r) => r.url);
  const play = (row) => `.history li:nth-child(${row}) button.play`;
  const state = (row) => `(() => { const b = document.querySelector(${JSON.stringify(play(row))}); return b && (b.disabled ? 'disabled' : b.getAttribute('aria-label')); })()`;

  await tab('History');
  await page.waitFor(`document.querySelectorAll('.history li').length === 2`, LONG);
  assert.deepEqual(
    await page.evaluate(`[...document.querySelectorAll('.history button.play .meta')].map((m) => m.textContent)`),
    ['5:00', '0:00'],
  );

  await click(page, play(1));
  await waitUntil(() => audioAsked().length >= 1, 'the first recording asked for', LONG);
  assert.deepEqual(audioAsked(), ['/v1/history/clips%2Fa/audio']);
  await page.waitFor(`${state(1)} === 'Pause recording'`, LONG);

  // B's recording is asked for and held; A is paused meanwhile.
  await click(page, play(2));
  await waitUntil(() => audioAsked().length >= 2, 'the second recording asked for', LONG);
  await page.waitFor(`${state(2)} === 'disabled'`, LONG);
  // Pausing A takes over from B's load: B can be pressed again at once.
  await click(page, play(1));
  await page.waitFor(`${state(1)} === 'Play recording' && ${state(2)} === 'Play recording'`, LONG);

  // B's answer, come late, is dropped; a new press asks again and plays.
  const answered = front.finished();
  letGo();
  await waitUntil(() => front.finished() > answered, 'the held answer sent', LONG);
  await click(page, play(2));
  await page.waitFor(`${state(2)} === 'Pause recording'`, LONG);
  assert.deepEqual(audioAsked(), ['/v1/history/clips%2Fa/audio', '/v1/history/clips%2Fb/audio', '/v1/history/clips%2Fb/audio']);
  assert.equal(await page.evaluate(`document.querySelectorAll('.item-error').length`), 0);
});

test('dictionary: errors look like the sign-in screen\'s, unlike a saved notice; a failed load offers Try again, not example terms', async () => {
  front.answer('GET', '/v1/dictionary', { status: 500, body: { error: 'internal_error', message: 'x' } });
  await tab('History');
  await tab('Dictionary');
  await page.waitFor(`!!document.querySelector('.dictionary [role=alert]')`, LONG);
  // How the sign-in screen shows an error, drawn by this engine with the page's stylesheet.
  const look = (selector) =>
    page.evaluate(
      js((selector) => {
        const el = document.querySelector(selector);
        if (!el) return null;
        const style = getComputedStyle(el);
        return { role: el.getAttribute('role'), background: style.backgroundColor, border: style.borderColor, text: el.textContent };
      }, selector),
    );
  const errorStyle = await page.evaluate(
    js(() => {
      const probe = document.createElement('p');
      probe.className = 'banner';
      probe.setAttribute('role', 'alert');
      document.querySelector('.dictionary').append(probe);
      const style = getComputedStyle(probe);
      const seen = { background: style.backgroundColor, border: style.borderColor };
      probe.remove();
      return seen;
    }),
  );
  const failedLoad = await page.evaluate(
    js(() => ({
      textArea: !!document.querySelector('.dictionary textarea'),
      buttons: [...document.querySelectorAll('.dictionary button')].map((b) => b.textContent),
    })),
  );
  assert.deepEqual(failedLoad, { textArea: false, buttons: ['Try again'] });
  const { text, ...shown } = await look('.dictionary .banner');
  assert.deepEqual(shown, { role: 'alert', ...errorStyle });
  assert.match(text, /^Something went wrong on the server\./);

  // Try again, with the stand-in answering: the list (empty) and its example terms.
  front.reset();
  await pressButton('Try again');
  await page.waitFor(`document.querySelector('.dictionary textarea')?.disabled === false`, LONG);
  assert.equal(await page.evaluate(`document.querySelector('.dictionary textarea').placeholder`), 'Kubernetes\nPostgreSQL');
  assert.equal(await look('.dictionary .banner'), null);

  // The save's answer is held: until it comes, the box is still unsaved.
  let letGo;
  const held = new Promise((ok) => (letGo = ok));
  front.answer('PUT', '/v1/dictionary', async () => {
    await held;
    return PASS;
  });
  await typeInto('.dictionary textarea', 'x'.repeat(101));
  await pressButton('Save');
  await waitUntil(() => front.seen.some((r) => r.method === 'PUT'), 'the save sent', LONG);
  const pending = await look('.dictionary .banner');
  assert.deepEqual([pending.role, pending.text], ['status', 'Changes not saved yet.']);
  letGo();
  await page.waitFor(`document.querySelector('.dictionary .banner')?.getAttribute('role') === 'alert'`, LONG);
  assert.deepEqual(await look('.dictionary .banner'), { role: 'alert', ...errorStyle, text: 'A term may have at most 100 characters.' });

  await typeInto('.dictionary textarea', 'Ada\nGrace');
  await pressButton('Save');
  await page.waitFor(`document.querySelector('.dictionary .banner')?.textContent === 'Saved 2 terms.'`, LONG);
  const saved = await look('.dictionary .banner');
  assert.equal(saved.role, 'status');
  assert.notEqual(saved.background, errorStyle.background);
});

const NO_ANSWER = "The Solvari server didn't answer in time. Please try again.";
// How long the client waits for any such answer, and a margin for a busy machine.
const NO_ANSWER_WITHIN = 15_000 + LONG / 4;
const abandoned = (url) => front.seen.some((r) => r.url === url && r.abandoned);

test('history and dictionary loads nobody answers end on a text of their own, are given up, and the next load comes', async (t) => {
  const cases = [
    {
      screen: 'History',
      url: '/v1/history?limit=50',
      failed: `document.querySelector('.banner[role=alert]')?.textContent`,
      // Opening the tab again loads again.
      again: async () => {
        await tab('Dictionary');
        await tab('History');
      },
      loaded: `!!document.querySelector('.history, .empty')`,
    },
    {
      screen: 'Dictionary',
      url: '/v1/dictionary',
      failed: `document.querySelector('.dictionary .banner[role=alert]')?.textContent`,
      again: () => pressButton('Try again'),
      loaded: `document.querySelector('.dictionary textarea')?.disabled === false`,
    },
  ];
  for (const { screen, url, failed, again, loaded } of cases) {
    front.reset();
    front.answer('GET', url, NEVER);
    await tab(screen === 'History' ? 'Dictionary' : 'History');
    await tab(screen);
    await page.waitFor(`${failed} === ${JSON.stringify(NO_ANSWER)}`, NO_ANSWER_WITHIN);
    await waitUntil(() => abandoned(url), `${screen}: the load given up`, LONG);
    front.reset();
    const asked = Date.now();
    await again();
    await page.waitFor(loaded, LONG);
    t.diagnostic(`${screen}: loaded again in ${Date.now() - asked} ms`);
    assert.ok(front.seen.some((r) => r.url === url && r.status === 200), `${screen}: loaded again through the front`);
  }
});

// It signs out, and signs in again for whatever runs after it.
test('Sign out while "Delete all my history" runs: the deletion runs to its end, then the session ends', async () => {
  // The first batch is held until the test lets it go and says more remain;
  // the next goes to the stand-in, which refuses an ended session.
  let letGo;
  const held = new Promise((ok) => (letGo = ok));
  let batches = 0;
  front.answer('DELETE', '/v1/me/history', async () => {
    if (++batches > 1) return PASS;
    await held;
    return { body: { deleted: 50, more: true } };
  });
  await page.evaluate(js(() => [...document.querySelectorAll('.site-footer a')].find((a) => a.textContent === 'Privacy Settings').click()));
  await page.waitFor(`!!document.querySelector('.privacy-settings')`, LONG);
  await pressButton('Delete all my history');
  await pressButton('Delete');
  await waitUntil(() => front.seen.some((r) => r.method === 'DELETE'), 'the first batch sent', LONG);
  await pressButton('Sign out');
  await page.waitFor(`!!document.querySelector('.login')`, LONG);
  const ends = () => front.seen.filter((r) => r.url === '/v1/auth/logout');
  assert.deepEqual(ends(), []);

  letGo();
  await waitUntil(() => ends()[0]?.status, 'the session ended', LONG);
  assert.deepEqual(
    front.seen.filter((r) => r.method === 'DELETE' || r.url === '/v1/auth/logout').map((r) => `${r.method} ${r.url} ${r.status}`),
    ['DELETE /v1/me/history 200', 'DELETE /v1/me/history 200', 'POST /v1/auth/logout 204'],
  );

  await submitForm(page, account.email, account.password);
  await page.waitFor(`!!document.querySelector('.app-header')`, LONG);
});

// Last: it signs out, and signs in again.
test('a sign-in nobody answers ends on a text, and signing in can be tried again', async () => {
  await pressButton('Sign out');
  await page.waitFor(`!!document.querySelector('.login')`, LONG);
  front.answer('POST', '/v1/auth/login', NEVER);
  await submitForm(page, account.email, account.password);
  await page.waitFor(`document.querySelector('.login [role=alert]')?.textContent === ${JSON.stringify(NO_ANSWER)}`, NO_ANSWER_WITHIN);
  const button = await page.evaluate(`(() => { const b = document.querySelector('button[type=submit]'); return { text: b.textContent, disabled: b.disabled }; })()`);
  assert.deepEqual(button, { text: 'Sign in', disabled: false });
  await waitUntil(() => abandoned('/v1/auth/login'), 'the sign-in given up', LONG);
  front.reset();
  await submitForm(page, account.email, account.password);
  await page.waitFor(`!!document.querySelector('.app-header')`, LONG);
});
