// The record screen in Chromium (web kind) with its synthetic microphone,
// against the service stand-in: hold to talk and tap to talk, the options sent
// with a recording, the quota meter and the failures a user sees.
// Run with: node --test web/e2e/
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { FAKE_MEDIA_ARGS, useHarness } from './harness.mjs';

const h = useHarness({
  args: FAKE_MEDIA_ARGS,
  contextOptions: { permissions: ['microphone', 'clipboard-read', 'clipboard-write'] },
});
let page;
beforeEach(() => ({ page } = h));

const talk = () => page.locator('button.talk');
const talkClass = () => talk().getAttribute('class');
const resultText = () => page.locator('.result textarea').inputValue();
const quota = () => page.locator('.quota');

async function signedIn(email = 'ann@example.com') {
  const token = await h.account(email);
  await h.signedIn(token);
  await page.locator('section.record').waitFor();
  // The options are usable once the language list has come.
  await page.getByLabel('Language').and(page.locator(':enabled')).waitFor();
  return token;
}

// Waits until the talk label has counted past a second of recording, so the
// clip holds audio however slowly the machine runs.
async function recordedASecond() {
  await page.waitForFunction(() => /^Recording 0:0[1-9] · release or tap to finish$/.test(document.querySelector('.talk-label')?.textContent ?? ''));
}

async function waitForClass(name) {
  await page.waitForFunction((n) => document.querySelector('button.talk')?.classList.contains(n), name);
}

test('hold to talk: the synthetic microphone is recorded, sent, shown, copied and counted', async () => {
  await signedIn();
  await quota().waitFor();
  assert.equal(await quota().textContent(), '0 / 2,000 words this week');
  assert.equal(await page.locator('.talk-label').textContent(), 'Hold to talk');
  // The local service does not translate and says so: the switch tells why it is off.
  const translate = page.getByLabel('Translate to English');
  assert.equal(await translate.isDisabled(), true);
  assert.equal(await page.locator('label.switch', { has: translate }).getAttribute('title'), "Translation isn't available on this server");

  const box = await talk().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await waitForClass('recording');
  await recordedASecond();
  await page.mouse.up();

  await page.locator('.result textarea').waitFor();
  // The result card comes into view with its Copy button.
  await page.waitForFunction(() => {
    const copy = document.querySelector('.result-actions button')?.getBoundingClientRect();
    return copy !== undefined && copy.top >= 0 && copy.bottom <= innerHeight;
  });
  assert.equal(await resultText(), 'This is a dictation test.');
  assert.equal(await page.locator('.result-actions .meta').textContent(), '5 words · English');
  await waitForClass('done');
  assert.equal(await quota().textContent(), '5 / 2,000 words this week');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'This is a dictation test.');

  const { uploads } = await h.control('received');
  assert.equal(uploads.length, 1);
  const [u] = uploads;
  assert.deepEqual([u.audio_type, u.audio_name, u.tone, u.language, u.translate], [
    'audio/webm;codecs=opus',
    'clip.webm',
    'neutral',
    'auto',
    'false',
  ]);
  // Over a second of opus audio in 250 ms slices: well above a few slices' headers.
  assert.ok(u.audio_size > 1000, `audio of ${u.audio_size} bytes`);
  await h.shot('record-result.png');
});

test('tap to talk with chosen options; the options are kept for the next showing', async () => {
  // A service that translates, as the page knows one.
  const info = await (await fetch(`${h.serviceUrl}/v1/languages`)).json();
  await h.control('languages', { ...info, translation: true });
  await signedIn();
  await page.getByLabel('Tone').selectOption('formal');
  await page.getByLabel('Language').selectOption('de');
  assert.equal(await page.locator('select').nth(1).locator('option[value=de]').textContent(), 'German — Deutsch');
  await page.getByLabel('Translate to English').check();
  await page.getByLabel('Auto-copy').uncheck();
  await h.control('queue', { text: 'Guten Tag zusammen', translated: true });

  await talk().click();
  await waitForClass('recording');
  await recordedASecond();
  await talk().click();
  await page.locator('.result textarea').waitFor();
  assert.equal(await resultText(), 'Guten Tag zusammen');
  assert.equal(await page.locator('.result-actions .meta').textContent(), '3 words · translated from German');
  assert.equal(await page.getByRole('button', { name: 'Copy' }).textContent(), 'Copy');

  const { uploads } = await h.control('received');
  assert.deepEqual(uploads.map((u) => [u.tone, u.language, u.translate]), [['formal', 'de', 'true']]);

  // Another tab and back: a new screen that reads the stored options again.
  await page.locator('.tabs .tab', { hasText: 'History' }).click();
  await page.locator('.tabs .tab', { hasText: 'Record' }).click();
  await page.getByLabel('Language').and(page.locator(':enabled')).waitFor();
  assert.equal(await page.getByLabel('Tone').inputValue(), 'formal');
  assert.equal(await page.getByLabel('Language').inputValue(), 'de');
  assert.equal(await page.getByLabel('Translate to English').isChecked(), true);
  assert.equal(await page.getByLabel('Auto-copy').isChecked(), false);
  assert.equal(await page.locator('.result').count(), 0);
  // The web kind has no shortcut card and no update banner.
  assert.equal(await page.getByLabel('Shortcut').count(), 0);
  assert.equal(await page.locator('.update-banner').count(), 0);
});

test('quota meter states and a used-up quota', async () => {
  await h.account();
  await h.control('usage', { email: 'ann@example.com', words_used: 1995, word_limit: 2000 });
  await signedIn();
  await quota().waitFor();
  assert.equal(await quota().getAttribute('class'), 'quota warning');
  assert.equal(await quota().getAttribute('aria-label'), 'Weekly word usage');
  assert.equal(await quota().textContent(), '1,995 / 2,000 words this week');

  await talk().click();
  await waitForClass('recording');
  await recordedASecond();
  await talk().click();
  await page.locator('.result textarea').waitFor();
  assert.equal(await quota().getAttribute('class'), 'quota full');
  assert.equal(await page.locator('.quota-fill').evaluate((el) => el.style.width), '100%');

  // With the week's words known to be used up, a press asks the service and
  // shows the quota message at once: nothing is recorded, nothing is sent.
  const { uploads: before } = await h.control('received');
  await page.evaluate(() => {
    window.__recorded = false;
    new MutationObserver(() => {
      if (document.querySelector('button.talk')?.classList.contains('recording')) window.__recorded = true;
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
  });
  await talk().click();
  await page.getByRole('alert').waitFor();
  assert.match(await page.getByRole('alert').textContent(), /^You've used all your free words for this week\. It resets .+\.$/);
  assert.equal(await page.evaluate(() => window.__recorded), false);
  assert.equal((await h.control('received')).uploads.length, before.length);
  // The earlier result stays.
  assert.equal(await resultText(), 'This is a dictation test.');
});

test('turning Save recordings off reaches the service; a refused change turns it back', async () => {
  await signedIn();
  const save = page.getByLabel('Save recordings');
  assert.equal(await save.isChecked(), true);
  const requests = page.waitForResponse((r) => r.url().endsWith('/v1/me/settings') && r.request().method() === 'PATCH');
  await save.uncheck();
  assert.equal((await requests).status(), 200);
  const { users } = await h.control('state');
  assert.equal(users[0].settings.save_audio, false);

  await h.control('queue', { op: 'updateSettings', error: 'internal_error', status: 500 });
  await save.click();
  await page.getByRole('alert').waitFor();
  assert.match(await page.getByRole('alert').textContent(), /^Something went wrong on the server\. \(Ref: req_/);
  assert.equal(await save.isChecked(), false);
});

test('a sign-in that has expired by the time of the upload signs out', async () => {
  const token = await signedIn();
  await h.control('revoke', { token });
  await talk().click();
  await waitForClass('recording');
  await recordedASecond();
  await talk().click();
  await page.locator('.landing').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('solvari.token')), null);
});
