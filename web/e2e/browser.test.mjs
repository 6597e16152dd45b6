// The main page in a plain browser (the public site), against the local
// service stand-in. Run with: node --test web/e2e/
// Builds the pages into a temporary directory pointed at the stand-in.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.mjs';

const NETWORK_TEXT = "Can't reach the Solvari server. Check the server URL and your connection.";

const h = useHarness();
let page, serviceUrl;
// Runs after the harness's own hook, which made the page.
beforeEach(() => ({ page, serviceUrl } = h));
const { open, pathname, account, control, shot, stopService, listenService } = h;

const submitButton = () => page.locator('button[type=submit]');
const alertText = () => page.getByRole('alert').textContent();
const activeTab = () => page.locator('.tabs .tab.active').textContent();

async function fillAndSubmit(email, password) {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await submitButton().click();
}

test('landing page, sign in, signed-in frame on Record, sign out and back in', async () => {
  await account();
  await open('/');
  await page.locator('.landing').waitFor();
  assert.equal(await page.title(), 'Solvari — Voice dictation that types clean text into any app');
  assert.match(await page.locator('body').getAttribute('class'), /\bplatform-web\b/);

  await page.getByRole('link', { name: 'Sign in' }).click();
  assert.equal(pathname(), '/signin');
  await page.locator('.login .login-card').waitFor();
  await page.getByLabel('Email').fill('ann@example.com');
  await page.getByLabel('Password').fill('password1');
  await shot('sign-in.png');
  await submitButton().click();

  await page.locator('.app-header').waitFor();
  assert.equal(pathname(), '/');
  assert.equal(await activeTab(), 'Record');
  assert.deepEqual(await page.locator('.tabs .tab').allTextContents(), ['Record', 'History', 'Dictionary']);
  assert.equal(await page.locator('.app-header .brand h1').textContent(), 'Solvari');
  const token = await page.evaluate(() => localStorage.getItem('solvari.token'));
  assert.match(token, /^[0-9a-f]{48}$/);
  await shot('signed-in.png');

  await page.getByRole('button', { name: 'History' }).click();
  assert.equal(await activeTab(), 'History');
  await page.getByRole('button', { name: 'Sign out' }).click();
  // Web kind, home route, signed out: the landing page.
  await page.locator('.landing').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('solvari.token')), null);

  await page.getByRole('link', { name: 'Sign in' }).click();
  await fillAndSubmit('ann@example.com', 'password1');
  await page.locator('.app-header').waitFor();
  assert.equal(await activeTab(), 'Record');
});

test('sign-out keeps the route: Privacy Settings stays open across signing in again', async () => {
  await account();
  await open('/privacy-settings');
  await fillAndSubmit('ann@example.com', 'password1');
  await page.getByRole('heading', { name: 'Privacy Settings' }).waitFor();
  assert.equal(pathname(), '/privacy-settings');
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.locator('.login').waitFor();
  assert.equal(pathname(), '/privacy-settings');
  assert.equal(await submitButton().textContent(), 'Sign in');
  await fillAndSubmit('ann@example.com', 'password1');
  await page.getByRole('heading', { name: 'Privacy Settings' }).waitFor();
  assert.equal(pathname(), '/privacy-settings');
});

test('creating an account: the form refuses a short password, a taken e-mail is reported', async () => {
  await account('taken@example.com');
  await open('/signup');
  assert.equal(await submitButton().textContent(), 'Create account');
  await fillAndSubmit('new@example.com', 'seven77');
  // The browser's own validation stops it; nothing reaches the service.
  assert.equal(await page.locator('input[type=password]').evaluate((el) => el.validity.tooShort), true);
  assert.deepEqual((await control('requests')).requests, []);

  await fillAndSubmit('taken@example.com', 'password1');
  await page.getByRole('alert').waitFor();
  assert.equal(await alertText(), 'An account with this email already exists.');
  assert.equal(await page.getByLabel('Email').inputValue(), 'taken@example.com');
  assert.equal(await submitButton().isEnabled(), true);

  await fillAndSubmit('fresh@example.com', 'eight888');
  await page.locator('.app-header').waitFor();
  assert.equal(pathname(), '/');
});

test('a wrong password is reported and the form stays usable', async () => {
  await account();
  await open('/signin');
  await fillAndSubmit('ann@example.com', 'x');
  await page.getByRole('alert').waitFor();
  assert.equal(await alertText(), 'Wrong email or password.');
  assert.equal(await submitButton().textContent(), 'Sign in');
  await page.getByRole('button', { name: 'New here? Create an account' }).click();
  assert.equal(await page.getByRole('alert').count(), 0);
});

test('with the service down the sign-in says it cannot reach the server', async () => {
  await stopService();
  try {
    await open('/signin');
    await fillAndSubmit('ann@example.com', 'password1');
    await page.getByRole('alert').waitFor();
    assert.equal(await alertText(), NETWORK_TEXT);
  } finally {
    await listenService();
  }
});

test('a token the service refuses signs the user out', async () => {
  const token = await account();
  await control('revoke', { token });
  await open('/');
  await page.evaluate((t) => localStorage.setItem('solvari.token', t), token);
  await open('/');
  await page.locator('.landing').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('solvari.token')), null);
  const { requests } = await control('requests');
  // Only the record screen's own loads were made, each with the token; the
  // others may still be on their way when the first refusal signs out.
  const seen = requests.map((r) => `${r.op} ${r.authorized}`);
  assert.ok(seen.includes('usage true'), seen.join(', '));
  assert.deepEqual(seen.filter((s) => !['usage true', 'languages true', 'settings true'].includes(s)), []);
});

test('values under the legacy prefix are moved at start and sign the user in', async () => {
  const token = await account();
  await open('/');
  await page.evaluate((t) => {
    localStorage.setItem('parlino.token', t);
    localStorage.setItem('parlino.tone', 'formal');
    localStorage.setItem('parlino.shortcut', 'F8');
    localStorage.setItem('solvari.shortcut', 'Alt+Shift+D');
  }, token);
  await open('/');
  await page.locator('.app-header').waitFor();
  assert.equal(await activeTab(), 'Record');
  const stored = await page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  assert.deepEqual(stored, { 'solvari.token': token, 'solvari.tone': 'formal', 'solvari.shortcut': 'Alt+Shift+D' });
});

// What each address shows: landing, sign-in (mode, back button), the signed-in
// frame (with or without Privacy Settings), or a page without header.
async function view() {
  if (await page.locator('.app-header').count()) {
    return (await page.getByRole('heading', { name: 'Privacy Settings' }).count()) ? 'frame+privacy' : 'frame';
  }
  if (await page.locator('.landing').count()) return 'landing';
  if (await page.locator('.login').count()) {
    const mode = (await submitButton().textContent()) === 'Sign in' ? 'login' : 'register';
    return `${mode}${(await page.getByRole('button', { name: '← Back' }).count()) ? '+back' : ''}`;
  }
  return `page:${await page.locator('.app h1').first().textContent()}`;
}

test('page addresses signed out and signed in', async () => {
  const token = await account();
  const expected = [
    ['/', 'landing', 'frame'],
    ['/signin', 'login+back', 'frame'],
    ['/signup', 'register+back', 'frame'],
    ['/signin/', 'login+back', 'frame'],
    ['/privacy-settings', 'login+back', 'frame+privacy'],
    ['/terms', 'page:Terms of Service', 'page:Terms of Service'],
    ['/terms//', 'page:Terms of Service', 'page:Terms of Service'],
    ['/privacy', 'page:Privacy Policy', 'page:Privacy Policy'],
    ['/delete-account', 'page:Delete your Solvari account', 'page:Delete your Solvari account'],
    ['/download', 'page:Get Solvari', 'page:Get Solvari'],
    ['/Terms', 'landing', 'frame'],
    ['/no/such/page', 'landing', 'frame'],
  ];
  const seen = [];
  for (const signedIn of [false, true]) {
    if (signedIn) {
      await open('/');
      await page.evaluate((t) => localStorage.setItem('solvari.token', t), token);
    }
    for (const [path] of expected) {
      await open(path);
      // The site and legal pages load on their own after the frame.
      await page.locator('.app-header, .landing, .login, .app h1').first().waitFor();
      seen.push([path, signedIn, await view()]);
    }
  }
  assert.deepEqual(seen, [
    ...expected.map(([path, out]) => [path, false, out]),
    ...expected.map(([path, , signedIn]) => [path, true, signedIn]),
  ]);
});

test('back buttons and history: sign-in back goes home, browser back follows addresses', async () => {
  await open('/');
  await page.locator('.landing-header').getByRole('link', { name: 'Get started free' }).click();
  assert.equal(pathname(), '/signup');
  assert.equal(await submitButton().textContent(), 'Create account');
  await page.getByRole('button', { name: '← Back' }).click();
  assert.equal(pathname(), '/');
  await page.locator('.landing').waitFor();
  await page.goBack();
  assert.equal(pathname(), '/signup');
  await page.locator('.login').waitFor();
  await page.getByRole('link', { name: 'Terms' }).click();
  assert.equal(pathname(), '/terms');
  await page.getByRole('button', { name: '← Back' }).click();
  assert.equal(pathname(), '/');
  await page.locator('.landing').waitFor();
});

test('the stand-in takes a browser upload across origins and exposes its request id', async () => {
  const token = await account();
  await open('/');
  const answer = await page.evaluate(
    async ({ url, token }) => {
      const form = new FormData();
      form.append('audio', new Blob([new Uint8Array(2048)], { type: 'audio/webm;codecs=opus' }), 'clip.webm');
      form.append('tone', 'casual');
      form.append('language', 'fr');
      form.append('translate', 'true');
      const ok = await fetch(`${url}/v1/transcribe`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
      const refused = await fetch(`${url}/v1/usage`, { headers: { Authorization: 'Bearer nope' } });
      return { status: ok.status, body: await ok.json(), refused: refused.status, requestId: refused.headers.get('X-Request-ID'), error: await refused.json() };
    },
    { url: serviceUrl, token },
  );
  assert.equal(answer.status, 200);
  assert.equal(answer.body.text, 'This is a dictation test.');
  // Asked for and not done: this service translates nothing.
  assert.deepEqual([answer.body.language, answer.body.translated], ['fr', false]);
  assert.equal(answer.refused, 401);
  assert.match(answer.requestId, /^req_/);
  assert.equal(answer.error.error, 'unauthorized');
  const { uploads } = await control('received');
  assert.deepEqual(uploads.map(({ audio_type, audio_size, audio_name, tone, language, translate }) => ({ audio_type, audio_size, audio_name, tone, language, translate })), [
    { audio_type: 'audio/webm;codecs=opus', audio_size: 2048, audio_name: 'clip.webm', tone: 'casual', language: 'fr', translate: 'true' },
  ]);
});
