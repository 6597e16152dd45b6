// Many pastes in a row into one application, each with a different kind of
// clipboard before it (a text, an image, nothing), counted three ways:
// arrived (the paste's text is in the application exactly once, in order),
// restored (the clipboard afterwards holds what it held before), and
// failures reported as success (answered "pasted" but not arrived).
import { sleep } from '../lib/cdp.mjs';
import { clipboardImage, clipboardOwner, clipboardTargets, clipboardText, makeImage, rgbaOf } from '../dictation/harness.mjs';

const KINDS = ['text', 'image', 'empty'];

async function untilTrue(fn, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await fn())) {
    if (Date.now() > deadline) return false;
    await sleep(20);
  }
  return true;
}

function clipboardEmpty() {
  return clipboardText() === null && !clipboardTargets().some((t) => /text|STRING|image/i.test(t));
}

// The clipboard holds its content (or nothing) before a paste starts; the
// program owns the last restored content until someone takes it. Returns
// the owner to end after the paste, or null.
async function prepareClipboard(kind, held, image) {
  if (kind === 'text') {
    const owner = clipboardOwner('text', held);
    await untilTrue(() => clipboardText() === held);
    return owner;
  }
  if (kind === 'image') {
    const owner = clipboardOwner('image', image);
    await untilTrue(() => clipboardTargets().includes('image/png'));
    return owner;
  }
  const leaving = clipboardOwner('text', 'leaving');
  await untilTrue(() => clipboardText() === 'leaving');
  leaving.kill();
  await untilTrue(clipboardEmpty);
  return null;
}

const pasteOne = (d, text) =>
  d.pill.evaluate(
    `window.__SOLVARI_BRIDGE__.invoke('paste_text', { text: ${JSON.stringify(text)} }).catch((e) => 'rejected: ' + e)`,
  );

// d: a started and signed-in Dictation; app: an application of apps.mjs
// holding `before` already. Returns the counts and the application's text.
export async function soak(d, app, { count, before = '', onProgress = () => {} }) {
  const image = makeImage(d.dir);
  const imageRgba = rgbaOf(image);
  const answers = [];
  let restored = 0;
  await app.focus();
  for (let i = 0; i < count; i++) {
    const kind = KINDS[i % KINDS.length];
    const held = `soak clipboard ${i}`;
    const owner = await prepareClipboard(kind, held, image);
    const token = `<${i}>`;
    const answer = await pasteOne(d, token);
    answers.push(answer);
    const back =
      kind === 'text'
        ? clipboardText() === held
        : kind === 'image'
          ? JSON.stringify(clipboardImage(d.dir)) === JSON.stringify(imageRgba)
          : clipboardEmpty();
    if (back) restored++;
    owner?.kill();
    onProgress(i + 1);
  }
  const tokens = Array.from({ length: count }, (_, i) => `<${i}>`);
  const whole = before + tokens.join('');
  const text = await app.text(whole, 20000);
  const added = text.startsWith(before) ? text.slice(before.length) : text;
  // Arrived: exactly once, and after the one before it.
  let arrived = 0;
  let failuresAsSuccess = 0;
  let from = 0;
  tokens.forEach((token, i) => {
    const at = added.indexOf(token, from);
    const once = at >= 0 && added.indexOf(token, at + token.length) < 0;
    if (once) {
      arrived++;
      from = at + token.length;
    } else if (answers[i] === 'pasted') {
      failuresAsSuccess++;
    }
  });
  return { count, arrived, restored, failuresAsSuccess, answers, text: whole === text ? whole : text };
}

// The same pastes into an application that takes no text (xmessage): each
// must be answered with an error and leave its text on the clipboard. Counts
// kept (the clipboard holds the text afterwards) and failures reported as
// success (answered "pasted").
export async function soakNowhere(d, app, { count, onProgress = () => {} }) {
  const image = makeImage(d.dir);
  const answers = [];
  let kept = 0;
  await app.focus();
  for (let i = 0; i < count; i++) {
    const owner = await prepareClipboard(KINDS[i % KINDS.length], `soak clipboard ${i}`, image);
    const token = `<${i}>`;
    answers.push(await pasteOne(d, token));
    if (clipboardText() === token) kept++;
    owner?.kill();
    onProgress(i + 1);
  }
  const failuresAsSuccess = answers.filter((a) => a === 'pasted').length;
  return { count, kept, failuresAsSuccess, answers };
}
