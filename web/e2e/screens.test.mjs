// History, Dictionary and Privacy Settings in a plain browser (web kind)
// against the service stand-in: what the screens send is what the service keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.mjs';

const h = useHarness();

// A short, real, playable clip: 0.4 s of a 440 Hz tone as 16-bit mono WAV.
function wavClip(seconds = 0.4, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) buf.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return buf;
}

// One dictation through the service, as the pill would send it.
async function dictate(token, text, { language = 'auto' } = {}) {
  if (text !== undefined) await h.control('queue', { text });
  const form = new FormData();
  form.append('audio', new Blob([wavClip()], { type: 'audio/wav' }), 'clip.webm');
  form.append('tone', 'neutral');
  form.append('language', language);
  form.append('translate', 'false');
  const res = await fetch(`${h.serviceUrl}/v1/transcribe`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  assert.equal(res.status, 200, await res.clone().text());
}

const userState = async (email = 'ann@example.com') => (await h.control('state')).users.find((u) => u.email === email);
const requests = async (op) => (await h.control('requests')).requests.filter((r) => r.op === op);
async function setSaveAudio(token, value) {
  const res = await fetch(`${h.serviceUrl}/v1/me/settings`, {
    method: 'PATCH',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ save_audio: value }),
  });
  assert.equal(res.status, 200);
}
async function until(check, ms = 120_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`not reached within ${ms} ms: ${check}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}
const openTab = (name) => h.page.locator('.tabs .tab', { hasText: name }).click();

test('history lists the dictations newest first, copies a text and plays a stored clip once fetched', async () => {
  const token = await h.account();
  await dictate(token, 'First words here.');
  await dictate(token, '');
  await dictate(token, 'Newest dictation.', { language: 'de' });
  await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.site.url });
  await h.signedIn(token);
  await openTab('History');

  const rows = h.page.locator('.history li');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 3);
  assert.deepEqual((await requests('history')).map((r) => r.path), ['/v1/history?limit=50']);
  const newest = rows.nth(0);
  assert.equal(await newest.locator('.history-item [dir=auto]').textContent(), 'Newest dictation.');
  assert.match(await newest.locator('.history-item .meta').textContent(), / · 2 words · German$/);
  assert.equal(await rows.nth(1).locator('.badge').textContent(), 'No speech');
  assert.equal(await rows.nth(1).locator('button.history-item').count(), 0);

  await newest.locator('.history-item').click();
  await h.page.getByRole('status').filter({ hasText: 'Copied.' }).waitFor();
  assert.equal(await h.page.evaluate(() => navigator.clipboard.readText()), 'Newest dictation.');

  // Play the oldest clip to its end, then again: one request for the recording.
  const play = rows.nth(2).locator('button.play');
  await play.click();
  await h.page.locator('.history li:nth-child(3) button[aria-label="Pause recording"]').waitFor();
  await h.page.locator('.history li:nth-child(3) button[aria-label="Play recording"]').waitFor();
  await play.click();
  await h.page.locator('.history li:nth-child(3) button[aria-label="Pause recording"]').waitFor();
  await play.click();
  assert.equal(await play.getAttribute('aria-label'), 'Play recording');
  assert.equal(await h.page.locator('.item-error').count(), 0);
  assert.equal((await requests('historyAudio')).length, 1);
  await h.shot('history.png');

  // Coming back to the tab loads the list and the recording again.
  await openTab('Dictionary');
  await openTab('History');
  await play.click();
  await h.page.locator('.history li:nth-child(3) button[aria-label="Pause recording"]').waitFor();
  assert.equal((await requests('historyAudio')).length, 2);
  assert.equal((await requests('history')).length, 2);
});

test('a recording the service no longer has shows its error under the entry', async () => {
  const token = await h.account();
  await dictate(token, 'Kept text.');
  await h.signedIn(token);
  await openTab('History');
  await h.page.locator('.history li').first().waitFor();
  await h.control('queue', { op: 'historyAudio', error: 'audio_expired', status: 410, message: 'gone' });
  await h.page.locator('button.play').click();
  const error = h.page.locator('.history li .item-error');
  await error.waitFor();
  assert.equal(await error.textContent(), 'This recording is older than 30 days and can no longer be played.');
  assert.equal(await h.page.locator('button.play').isEnabled(), true);
});

test('dictionary terms are saved as the service cleans them and are there again after a reload', async () => {
  const token = await h.account();
  await h.signedIn(token);
  await openTab('Dictionary');
  const area = h.page.locator('.dictionary textarea');
  await h.page.locator('.dictionary textarea:not([disabled])').waitFor();
  assert.equal(await area.inputValue(), '');
  await area.fill('Kubernetes\n\n  Ada Lovelace  \nkubernetes');
  await h.page.getByRole('button', { name: 'Save' }).click();
  await h.page.getByRole('status').filter({ hasText: 'Saved 2 terms.' }).waitFor();
  assert.equal(await area.inputValue(), 'Kubernetes\nAda Lovelace');
  assert.deepEqual((await userState()).dictionary, ['Kubernetes', 'Ada Lovelace']);

  await h.page.reload();
  await openTab('Dictionary');
  await h.page.locator('.dictionary textarea:not([disabled])').waitFor();
  assert.equal(await area.inputValue(), 'Kubernetes\nAda Lovelace');
  await area.fill('Ada Lovelace');
  await h.page.getByRole('button', { name: 'Save' }).click();
  await h.page.getByRole('status').filter({ hasText: 'Saved 1 term.' }).waitFor();
  assert.deepEqual((await userState()).dictionary, ['Ada Lovelace']);
});

test('privacy settings: the save-recordings switch and batched deletions of recordings and history', async () => {
  const token = await h.account();
  // More than one batch of each.
  for (let i = 0; i < 60; i++) await dictate(token, `Dictation ${i}.`);
  // Start with the switch off at the service, so the page showing it off
  // proves the setting was loaded (the switch shows on until then).
  await setSaveAudio(token, false);
  await h.signedIn(token, '/privacy-settings');
  const toggle = h.page.getByRole('checkbox', { name: 'Save recordings' });
  await until(async () => !(await toggle.isChecked()));
  await toggle.click();
  await until(async () => (await userState()).settings.save_audio === true);
  await toggle.click();
  await until(async () => (await userState()).settings.save_audio === false);
  assert.equal(await toggle.isChecked(), false);
  assert.deepEqual(await h.page.getByRole('alert').count(), 0);

  await h.page.getByRole('button', { name: 'Delete all my recordings' }).click();
  const dialog = h.page.getByRole('dialog', { name: 'Delete all your recordings?' });
  await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
  await h.page.getByRole('status').filter({ hasText: 'Deleted 60 recordings' }).waitFor();
  assert.equal((await requests('deleteRecordings')).length, 2);
  const afterRecordings = await userState();
  assert.equal(afterRecordings.history.length, 60);
  assert.ok(afterRecordings.history.every((item) => !item.has_audio && item.audio_size === 0));

  await h.page.getByRole('button', { name: 'Delete all my history' }).click();
  await h.page.getByRole('dialog', { name: 'Delete all your history?' }).getByRole('button', { name: 'Delete', exact: true }).click();
  await h.page.getByRole('status').filter({ hasText: 'Deleted 60 history entries' }).waitFor();
  assert.equal((await requests('deleteHistory')).length, 2);
  assert.equal((await userState()).history.length, 0);
  await h.shot('privacy-settings.png');

  // Reloading shows the switch as the service now keeps it.
  await h.page.reload();
  await h.page.locator('.privacy-settings').waitFor();
  await until(async () => !(await toggle.isChecked()));
});

test('deleting the account removes every stored setting and signs out', async () => {
  const token = await h.account();
  await dictate(token, 'Something.');
  await h.signedIn(token, '/privacy-settings');
  await h.page.evaluate(() => {
    for (const key of ['tone', 'autoCopy', 'language', 'translate', 'shortcut']) localStorage.setItem(`solvari.${key}`, 'x');
  });
  await h.page.getByRole('button', { name: 'Delete my account' }).click();
  const form = h.page.getByRole('dialog', { name: 'Delete your account?' });
  const input = form.getByLabel('Type DELETE to confirm');
  const submit = form.getByRole('button', { name: 'Delete account' });
  await input.fill('delete');
  assert.equal(await submit.isEnabled(), false);
  await input.press('Enter');
  assert.equal((await requests('deleteAccount')).length, 0);
  await input.fill('DELETE');
  await input.press('Enter');

  await h.page.locator('.landing').waitFor();
  assert.equal(h.pathname(), '/');
  const left = await h.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('solvari.')));
  assert.deepEqual(left, []);
  assert.equal(await userState(), undefined);
  assert.equal((await requests('deleteAccount')).length, 1);
});
