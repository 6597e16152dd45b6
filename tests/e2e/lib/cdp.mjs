// A small DevTools-protocol client for the program's pages, over the remote
// debugging endpoint that QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT opens.
// Each page is its own target; Runtime.evaluate runs code in it.
//
//   import { waitForPage, connectPage } from '../lib/cdp.mjs';
//   const page = await connectPage(port, /index\.html/);
//   const title = await page.evaluate('document.title');
//   const answer = await page.evaluate('window.__SOLVARI_BRIDGE__.invoke("pending_update", {})');
//   page.close();

import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { limit } from './limits.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Node 20 has a WebSocket only behind --experimental-websocket; the web build's
// node_modules carry the `ws` package, which works everywhere.
function webSocketClass() {
  if (typeof globalThis.WebSocket === 'function') return globalThis.WebSocket;
  const require = createRequire(resolve(here, '../../../web/package.json'));
  return require('ws');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function listTargets(port, host = '127.0.0.1') {
  const res = await fetch(`http://${host}:${port}/json/list`);
  if (!res.ok) throw new Error(`/json/list answered ${res.status}`);
  return res.json();
}

function matches(target, urlPattern) {
  if (target.type && target.type !== 'page') return false;
  return urlPattern instanceof RegExp ? urlPattern.test(target.url) : target.url.includes(urlPattern);
}

// Waits until a page target whose URL matches exists (the endpoint itself may
// not be up yet either).
export async function waitForTarget(port, urlPattern, timeoutMs = 20000) {
  const deadline = Date.now() + limit(timeoutMs);
  let lastError;
  while (Date.now() < deadline) {
    try {
      const found = (await listTargets(port)).find((t) => matches(t, urlPattern));
      if (found) return found;
    } catch (e) {
      lastError = e;
    }
    await sleep(100);
  }
  throw new Error(`no page matching ${urlPattern} on port ${port}${lastError ? ` (${lastError.message})` : ''}`);
}

export class PageSession {
  constructor(socket, target) {
    this.socket = socket;
    this.target = target;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = new Set();
    const onMessage = (data) => {
      const msg = JSON.parse(typeof data === 'string' ? data : data.data ?? data.toString());
      if (msg.id !== undefined && this.waiting.has(msg.id)) {
        const { resolve: ok, reject } = this.waiting.get(msg.id);
        this.waiting.delete(msg.id);
        if (msg.error) reject(new Error(`${msg.error.message}${msg.error.data ? `: ${msg.error.data}` : ''}`));
        else ok(msg.result);
      } else if (msg.method) {
        for (const l of this.listeners) l(msg);
      }
    };
    const onClose = () => {
      for (const { reject } of this.waiting.values()) reject(new Error('DevTools connection closed'));
      this.waiting.clear();
    };
    if (socket.on) {
      socket.on('message', onMessage);
      socket.on('close', onClose);
    } else {
      socket.addEventListener('message', onMessage);
      socket.addEventListener('close', onClose);
    }
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((ok, reject) => {
      this.waiting.set(id, { resolve: ok, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  onEvent(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Evaluates an expression in the page; a promise is awaited. Resolves with
  // the value (by JSON), rejects with the page's exception text, or with the
  // rejection value itself when a promise rejected with a string (the bridge
  // rejects with the shell's error text).
  async evaluate(expression, { timeoutMs = 15000 } = {}) {
    const wrapped = `(async () => { try { return { ok: true, value: await (${expression}) }; } catch (e) {
        return { ok: false, error: typeof e === 'string' ? e : (e && e.message) || String(e) }; } })()`;
    const call = this.send('Runtime.evaluate', { expression: wrapped, awaitPromise: true, returnByValue: true });
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`evaluate timed out: ${expression}`)), limit(timeoutMs));
    });
    try {
      const result = await Promise.race([call, timeout]);
      if (result.exceptionDetails) {
        const d = result.exceptionDetails;
        throw new Error(d.exception?.description ?? d.text ?? 'evaluation failed');
      }
      const outcome = result.result.value;
      if (!outcome.ok) throw new PageError(outcome.error);
      return outcome.value;
    } finally {
      clearTimeout(timer);
    }
  }

  // The outcome of an expression as {ok, value} or {ok: false, error}, for
  // tables of expected answers and refusals.
  async settle(expression, options) {
    try {
      return { ok: true, value: await this.evaluate(expression, options) };
    } catch (e) {
      if (e instanceof PageError) return { ok: false, error: e.message };
      throw e;
    }
  }

  // Polls an expression until it is truthy.
  async waitFor(expression, timeoutMs = 15000) {
    const deadline = Date.now() + limit(timeoutMs);
    for (;;) {
      const value = await this.evaluate(expression).catch(() => undefined);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
      await sleep(100);
    }
  }

  close() {
    try {
      this.socket.close();
    } catch {
      /* already closed */
    }
  }
}

// An error raised inside the page (as opposed to a protocol failure).
export class PageError extends Error {}

export async function connectTarget(target) {
  const WS = webSocketClass();
  const socket = new WS(target.webSocketDebuggerUrl);
  await new Promise((ok, reject) => {
    const done = (f) => (e) => {
      if (socket.off) {
        socket.off('open', onOpen);
        socket.off('error', onError);
      }
      f(e);
    };
    const onOpen = done(() => ok());
    const onError = done((e) => reject(new Error(`cannot open ${target.webSocketDebuggerUrl}: ${e.message ?? e}`)));
    if (socket.on) {
      socket.on('open', onOpen);
      socket.on('error', onError);
    } else {
      socket.addEventListener('open', onOpen, { once: true });
      socket.addEventListener('error', onError, { once: true });
    }
  });
  return new PageSession(socket, target);
}

// Connects to the page whose URL matches, waiting for it and, unless told
// otherwise, for its document to have loaded. The target may carry the new
// address while the document before it (the window's first, empty one) is
// still the one that answers, so the loaded document's own address must
// match too.
export async function connectPage(port, urlPattern, { timeoutMs = 20000, waitLoaded = true } = {}) {
  const target = await waitForTarget(port, urlPattern, timeoutMs);
  const page = await connectTarget(target);
  if (waitLoaded) {
    const here =
      urlPattern instanceof RegExp
        ? `new RegExp(${JSON.stringify(urlPattern.source)}, ${JSON.stringify(urlPattern.flags)}).test(location.href)`
        : `location.href.includes(${JSON.stringify(urlPattern)})`;
    await page.waitFor(`document.readyState === 'complete' && ${here}`, timeoutMs);
  }
  return page;
}
