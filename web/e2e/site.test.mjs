// The public site in a plain browser (web kind): landing, download and legal
// pages, the site files, and the look of the stylesheet in both colour schemes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useHarness } from './harness.mjs';

const h = useHarness();
const settings = JSON.parse(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../../config/solvari.json'), 'utf8'),
);
const SITE = settings.SITE_URL;

// A mark that only survives while the page is not loaded anew.
const mark = () => h.page.evaluate(() => (window.__stay = true));
const marked = () => h.page.evaluate(() => window.__stay === true);

test('landing page: section jumps, in-place sign-in links, closed questions, brand reloads home', async () => {
  const { page } = h;
  await page.setViewportSize({ width: 1200, height: 800 });
  await h.open('/');
  await page.locator('.landing').waitFor();
  assert.equal(await page.locator('.faq details').count(), 11);
  assert.equal(await page.locator('.faq details[open]').count(), 0);

  const nav = page.getByRole('navigation', { name: 'Sections' });
  for (const [label, heading] of [
    ['Features', 'Features'],
    ['Apps', 'Use it everywhere'],
    ['Privacy', 'Your privacy'],
    ['FAQ', 'Frequently asked questions'],
    ['Contact', 'Contact'],
  ]) {
    await h.open('/');
    await nav.getByRole('link', { name: label }).click();
    const region = page.getByRole('region', { name: heading });
    await page.waitForFunction((id) => location.hash === `#${id}`, await region.getAttribute('id'));
    // The section is scrolled to, or as far as the page goes at its end.
    const { top, scrolled } = await region.evaluate((el) => ({ top: el.getBoundingClientRect().top, scrolled: scrollY }));
    assert.ok(scrolled > 0 && top < 800, `${label}: top ${top}, scrolled ${scrolled}`);
  }

  await h.open('/');
  await page.locator('.faq summary').first().click();
  assert.equal(await page.locator('.faq details[open]').count(), 1);

  for (const [where, name, path] of [
    ['.landing-actions', 'Sign in', '/signin'],
    ['.landing-actions', 'Get started free', '/signup'],
    ['.hero', 'Get started free', '/signup'],
  ]) {
    await h.open('/');
    await mark();
    await page.locator(where).getByRole('link', { name }).click();
    await page.locator('.login').waitFor();
    assert.equal(h.pathname(), path);
    assert.ok(await marked(), `${name} in ${where} reloaded the page`);
  }

  await h.open('/#faq');
  await mark();
  await Promise.all([page.waitForEvent('load'), page.getByRole('link', { name: 'Solvari home' }).click()]);
  assert.equal(h.pathname(), '/');
  assert.equal(await marked(), false);
});

test('download page: both sign-in states, installers fetched as files from the site, back goes home', async () => {
  const { page } = h;
  mkdirSync(join(h.outDir, 'downloads'), { recursive: true });
  writeFileSync(join(h.outDir, 'downloads', 'Solvari-Setup.exe'), 'MZ installer');
  writeFileSync(join(h.outDir, 'downloads', 'Solvari.dmg'), 'disk image');
  const token = await h.account();

  for (const signedIn of [false, true]) {
    if (signedIn) {
      await h.open('/');
      await page.evaluate((t) => localStorage.setItem('solvari.token', t), token);
    }
    await h.open('/download');
    await page.getByRole('heading', { name: 'Get Solvari' }).waitFor();
    assert.equal(await page.locator('.app-header').count(), 0);
    assert.deepEqual(await page.locator('.site-footer a').allTextContents(), [
      'Terms',
      'Privacy',
      ...(signedIn ? ['Privacy Settings'] : []),
      'Desktop app',
      'Chrome extension',
      'Contact',
    ]);
  }

  for (const [name, file, body] of [
    ['Download for Windows', 'Solvari-Setup.exe', 'MZ installer'],
    ['Download for macOS', 'Solvari.dmg', 'disk image'],
  ]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name }).click()]);
    assert.equal(download.suggestedFilename(), file);
    assert.equal(download.url(), `${h.site.url}/downloads/${file}`);
    assert.equal(readFileSync(await download.path(), 'utf8'), body);
  }
  assert.equal(h.pathname(), '/download');

  await page.getByRole('button', { name: '← Back' }).click();
  assert.equal(h.pathname(), '/');
  await page.locator('.app-header').waitFor();
});

test('legal pages: loaded directly, linked in place, back goes home, browser back follows', async () => {
  const { page } = h;
  for (const [path, title] of [
    ['/terms', 'Terms of Service'],
    ['/privacy', 'Privacy Policy'],
    ['/delete-account', 'Delete your Solvari account'],
  ]) {
    await h.open(path);
    await page.getByRole('heading', { level: 1, name: title }).waitFor();
    assert.equal(await page.locator('.legal .meta').textContent(), 'Last updated: October 26, 2026');
  }

  await h.open('/privacy');
  await mark();
  await page.getByRole('link', { name: 'How to delete your Solvari account' }).click();
  await page.getByRole('heading', { level: 1, name: 'Delete your Solvari account' }).waitFor();
  assert.equal(h.pathname(), '/delete-account');
  await page.locator('.site-footer').getByRole('link', { name: 'Terms' }).click();
  await page.getByRole('heading', { level: 1, name: 'Terms of Service' }).waitFor();
  assert.ok(await marked(), 'a document or footer link reloaded the page');

  await page.getByRole('button', { name: '← Back' }).click();
  assert.equal(h.pathname(), '/');
  await page.locator('.landing').waitFor();
  await page.goBack();
  assert.equal(h.pathname(), '/terms');
  await page.goBack();
  assert.equal(h.pathname(), '/delete-account');
  await page.getByRole('heading', { level: 1, name: 'Delete your Solvari account' }).waitFor();
  assert.ok(await marked());
});

test('the legal and download pages take their own width, up to 760 on a wide screen', async () => {
  const { page } = h;
  for (const width of [1200, 600]) {
    await page.setViewportSize({ width, height: 800 });
    for (const path of ['/terms', '/privacy', '/delete-account', '/download']) {
      await h.open(path);
      await page.locator('.legal').waitFor();
      // Narrower than that, the page's width less the column's side padding.
      const [shown, room] = await page
        .locator('.legal')
        .evaluate((el) => [el.getBoundingClientRect().width, document.documentElement.clientWidth - 2 * 16]);
      assert.equal(shown, Math.min(760, room), `${path} at ${width}`);
    }
  }
});

test('site files: crawler rules, site map, icon and social preview picture', async () => {
  const get = async (path) => {
    const res = await fetch(h.site.url + path);
    assert.equal(res.status, 200, path);
    return res;
  };
  assert.equal(
    await (await get('/robots.txt')).text(),
    ['User-agent: *', 'Allow: /', 'Disallow: /privacy-settings', '', `Sitemap: ${SITE}/sitemap.xml`, ''].join('\r\n'),
  );

  const sitemap = await (await get('/sitemap.xml')).text();
  assert.match(sitemap, /^<\?xml version="1\.0" encoding="UTF-8"\?>/);
  assert.match(sitemap, /<urlset xmlns="http:\/\/www\.sitemaps\.org\/schemas\/sitemap\/0\.9">/);
  const locs = [...sitemap.matchAll(/<url><loc>([^<]*)<\/loc><\/url>/g)].map((m) => m[1]);
  assert.deepEqual(locs, ['/', '/download', '/terms', '/privacy', '/delete-account'].map((p) => SITE + p));
  assert.equal((sitemap.match(/<url>/g) ?? []).length, 5);

  // The picture the page's preview tags name: a 1400×560 8-bit RGB PNG.
  const png = Buffer.from(await (await get('/og-image.png')).arrayBuffer());
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [1400, 560, 8, 2]);
  await h.open('/');
  assert.equal(await h.page.locator('meta[property="og:image"]').getAttribute('content'), `${SITE}/og-image.png`);
  const icon = await h.page.evaluate(async () => {
    const href = document.querySelector('link[rel=icon]').href;
    return { type: (await fetch(href)).headers.get('content-type'), href };
  });
  assert.equal(icon.type, 'image/svg+xml');

  // The hand-written pages go out with CR LF line ends only.
  for (const path of ['/index.html', '/pill.html', '/offscreen.html', '/favicon.svg']) {
    const text = await (await get(path)).text();
    assert.ok(text.endsWith('\r\n') && !/[^\r]\n|\r(?!\n)/.test(text), `${path} has other line ends`);
  }
});

// Elements with the screens' classes, added to a loaded page so the real
// stylesheet styles them whatever the screens currently show.
async function probeStyles(page) {
  return page.evaluate(() => {
    const box = document.createElement('div');
    box.innerHTML = `
      <button class="talk recording" id="rec"><span class="talk-circle"></span><span class="talk-label">Stop</span></button>
      <button class="talk" id="busy" disabled><span class="talk-circle"></span></button>
      <button class="primary" id="off" disabled>Save</button>
      <div class="quota" id="q0"><div class="quota-bar"><div class="quota-fill"></div></div></div>
      <div class="quota warning" id="q1"><div class="quota-bar"><div class="quota-fill"></div></div></div>
      <div class="quota full" id="q2"><div class="quota-bar"><div class="quota-fill"></div></div></div>
      <div class="spinner" id="spin"></div>
      <p class="banner" role="alert" id="alert">x</p><p class="banner" role="status" id="status">x</p>`;
    document.body.append(box);
    const css = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
    const root = getComputedStyle(document.documentElement);
    const fill = (id) => {
      const s = css(`#${id} .quota-fill`);
      return s.backgroundImage !== 'none' ? s.backgroundImage : s.backgroundColor;
    };
    const result = {
      tokens: ['--gradient', '--glow', '--glow-danger', '--warning', '--radius', '--radius-sm'].map((t) => root.getPropertyValue(t).trim()),
      danger: root.getPropertyValue('--danger').trim(),
      recCircle: css('#rec .talk-circle').backgroundColor,
      recGlow: css('#rec .talk-circle').boxShadow,
      recLabel: css('#rec .talk-label').color,
      ring: css('#rec .talk-circle', '::after').animationName,
      ringDelay: css('#rec .talk-circle', '::after').animationDelay,
      spin: css('#spin').animationName,
      busy: css('#busy').opacity,
      off: css('#off').opacity,
      fills: ['q0', 'q1', 'q2'].map(fill),
      banners: [css('#alert').backgroundColor, css('#status').backgroundColor],
      font: getComputedStyle(document.body).fontFamily,
    };
    box.remove();
    return result;
  });
}

test('the stylesheet in light and dark, and with reduced motion', async () => {
  const { page } = h;
  await h.open('/terms');
  await page.locator('.legal').waitFor();
  const light = await probeStyles(page);
  await page.emulateMedia({ colorScheme: 'dark' });
  const dark = await probeStyles(page);

  assert.match(light.tokens[0], /linear-gradient\(135deg, #6366f1 0%, #a855f7 100%\)/);
  assert.deepEqual(dark.tokens, light.tokens);
  assert.deepEqual([light.danger, dark.danger], ['#f43f5e', '#fb7185']);
  // The recording circle takes each scheme's danger colour but keeps the light red glow.
  assert.deepEqual([light.recCircle, dark.recCircle], ['rgb(244, 63, 94)', 'rgb(251, 113, 133)']);
  assert.equal(dark.recLabel, 'rgb(251, 113, 133)');
  assert.equal(dark.recGlow, light.recGlow);
  assert.match(light.recGlow, /rgba\(244, 63, 94, 0\.38\) 0px 12px 32px/);
  assert.deepEqual([light.ring, light.ringDelay, light.spin], ['pulse', '0.8s', 'spin']);
  // Only the talk button stays fully opaque while disabled.
  assert.deepEqual([light.busy, light.off], ['1', '0.55']);
  assert.match(light.fills[0], /linear-gradient/);
  assert.deepEqual(light.fills.slice(1), ['rgb(245, 158, 11)', 'rgb(244, 63, 94)']);
  assert.notEqual(light.banners[0], light.banners[1]);
  assert.match(light.font, /^system-ui/);

  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
  const still = await probeStyles(page);
  assert.deepEqual([still.ring, still.spin], ['none', 'none']);
  assert.equal(still.recCircle, 'rgb(244, 63, 94)');
});

test('in both schemes every page fits its width, and the sign-in screen fits the window', async () => {
  const { page } = h;
  const token = await h.account();
  const fit = () =>
    page.evaluate(() => ({
      wide: document.documentElement.scrollWidth <= innerWidth,
      tall: document.documentElement.scrollHeight <= innerHeight,
      background: getComputedStyle(document.body).backgroundColor,
    }));
  const backgrounds = [];
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.setViewportSize({ width: 1200, height: 800 });
    await h.open('/');
    await page.locator('.landing').waitFor();
    assert.equal((await fit()).wide, true, `landing, ${scheme}`);
    backgrounds.push((await fit()).background);
    await h.shot(`landing-${scheme}.png`);

    await page.setViewportSize({ width: 420, height: 720 });
    await h.open('/signin');
    await page.locator('.login-card').waitFor();
    assert.deepEqual([(await fit()).wide, (await fit()).tall], [true, true], `sign-in, ${scheme}`);
    await h.shot(`sign-in-${scheme}.png`);

    await h.signedIn(token);
    assert.equal((await fit()).wide, true, `signed in, ${scheme}`);
    await h.shot(`signed-in-${scheme}.png`);
    await page.getByRole('link', { name: 'Privacy', exact: true }).click();
    await page.locator('.legal').waitFor();
    assert.equal((await fit()).wide, true, `privacy policy, ${scheme}`);
    await h.shot(`privacy-${scheme}.png`);

    await page.evaluate(() => localStorage.clear());
    await h.open('/');
    await page.locator('.landing').waitFor();
    assert.equal((await fit()).wide, true, `narrow landing, ${scheme}`);
    await h.shot(`landing-narrow-${scheme}.png`);
  }
  assert.notEqual(backgrounds[0], backgrounds[1]);
});

test('on a plain static host nested and unknown addresses load the page and all its files', async () => {
  const { page } = h;
  // What the host answered for the page's own files: a page that named them
  // by the wrong address would get the main page's HTML instead.
  const files = [];
  page.on('response', (res) => {
    const url = new URL(res.url());
    if (url.origin === h.site.url && !url.pathname.startsWith('/v1/') && res.request().resourceType() !== 'document') {
      files.push([url.pathname, (res.headers()['content-type'] ?? '').split(';')[0]]);
    }
  });
  const icon = () => page.evaluate(async () => {
    const link = document.querySelector('link[rel=icon]');
    return [new URL(link.href).pathname, (await fetch(link.href)).headers.get('content-type')];
  });

  for (const [path, shown] of [
    ['/terms/', page.getByRole('heading', { level: 1, name: 'Terms of Service' })],
    ['/no/such/page', page.locator('.landing')],
    ['/signin/', page.locator('.login-card')],
  ]) {
    files.length = 0;
    await h.open(path);
    await shown.waitFor();
    assert.ok(files.some(([p]) => /^\/assets\/main-.*\.css$/.test(p)), `${path}: ${JSON.stringify(files)}`);
    for (const [file, type] of files) assert.notEqual(type, 'text/html', `${path} got HTML for ${file}`);
    assert.deepEqual(await icon(), ['/favicon.svg', 'image/svg+xml']);
  }
});
