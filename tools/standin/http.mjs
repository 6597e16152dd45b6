// What every request of the local service shares: the error answer, reading
// bounded bodies, the cross-origin headers and writing the answer.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { isDiskFull } from './files.mjs';

export const MAX_JSON_BYTES = 64 * 1024;

// Failures carry one of the error codes the pages have texts for, or a
// code whose message the pages show. `headers` go with the answer
// (Retry-After).
export class ServiceError extends Error {
  constructor(status, code, message, resetsAt, headers = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.resetsAt = resetsAt;
    this.headers = headers;
  }
}
export const bad = (message) => new ServiceError(400, 'internal_error', message);

// A page served over plain http from this machine may come from any local
// program that listens on that port, so such an origin is trusted only
// when the service was started for development (the web development
// server's pages).
const isLocalHttp = (origin) => /^http:\/\/(localhost|127(\.\d+){3}|\[::1\])(:\d+)?$/i.test(origin);

// The origins of the program's own pages, from the deployment settings;
// with `dev`, the development server's too.
export function readConfigOrigins({ dev = false } = {}) {
  let origins;
  try {
    const here = dirname(fileURLToPath(import.meta.url));
    const cfg = JSON.parse(readFileSync(resolve(here, '../../config/solvari.json'), 'utf8'));
    origins = [cfg.appOrigin, cfg.devServerAddress, cfg.SITE_URL]
      .filter((o) => typeof o === 'string')
      .map((o) => {
        try {
          const u = new URL(o);
          // URL gives "null" as the origin of non-special schemes.
          return u.origin !== 'null' ? u.origin : `${u.protocol}//${u.host}`;
        } catch {
          return o;
        }
      });
  } catch {
    origins = ['solvari://localhost', 'http://localhost:5173'];
  }
  return dev ? origins : origins.filter((o) => !isLocalHttp(o));
}

// Reads at most `limit` bytes; a larger body is drained and refused, so
// the client always gets an answer instead of a reset connection.
export function readBody(req, limit, tooLarge) {
  return new Promise((resolveBody, reject) => {
    const declared = Number(req.headers['content-length']);
    // A body announced as too large is refused at once. The rest of it is
    // read past on the connection (up to the request's time limit), so a
    // client still sending reads the answer rather than a broken connection.
    if (Number.isFinite(declared) && declared > limit) {
      reject(tooLarge);
      return;
    }
    const chunks = [];
    let size = 0;
    let over = false;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) over = true;
      if (!over) chunks.push(chunk);
    });
    req.on('end', () => (over ? reject(tooLarge) : resolveBody(Buffer.concat(chunks))));
    req.on('error', reject);
  });
}

// A JSON body must say so: a plain HTML form cannot send that type, so no
// other web page can post to the service without the browser asking first.
export async function readJson(req, limit = MAX_JSON_BYTES) {
  if (!/^application\/json\s*(;|$)/i.test(req.headers['content-type'] ?? '')) {
    throw new ServiceError(415, 'unsupported_content_type', 'Send the body as application/json.');
  }
  const body = await readBody(req, limit, new ServiceError(413, 'internal_error', 'Request body too large.'));
  let value;
  try {
    value = JSON.parse(body.toString('utf8'));
  } catch {
    throw bad('Request body must be JSON.');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw bad('Request body must be a JSON object.');
  return value;
}

const LOOPBACK_NAMES = ['127.0.0.1', 'localhost', '[::1]'];

// The Host a request names must be this service's own address (a loopback
// name with the port it was reached on) or one of `names` ("name" with that
// port, or "name:port"): a page of another site that has its name point at
// 127.0.0.1 reaches nothing.
export function checkHost(req, names = []) {
  const host = String(req.headers.host ?? '').toLowerCase();
  const m = /^(\[[0-9a-f:.]+\]|[^:[\]]+)(?::(\d{1,5}))?$/.exec(host);
  const port = req.socket.localPort;
  const ok =
    m !== null &&
    Number(m[2] ?? 80) === port &&
    (LOOPBACK_NAMES.includes(m[1]) || names.some((n) => n === m[1] || n === host));
  if (!ok) {
    // Nothing more is read on a connection meant for another host.
    req.closeAfterAnswer = true;
    throw new ServiceError(
      421,
      'wrong_host',
      `This service answers only at 127.0.0.1:${port}, localhost:${port} or [::1]:${port}.`,
    );
  }
}

const CHANGES = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

// A request that changes something comes from no page (a program) or from a
// page of an allowed origin.
export function checkOrigin(req, origins) {
  const origin = req.headers.origin;
  if (CHANGES.has(req.method) && origin !== undefined && !origins.has(origin)) {
    throw new ServiceError(403, 'forbidden_origin', 'Requests from this page are not accepted.');
  }
}

export const isLoopback = (address) => /^(127\.|::1$|::ffff:127\.)/.test(address ?? '');

export function corsHeaders(req, origins) {
  const origin = req.headers.origin;
  if (typeof origin !== 'string' || !origins.has(origin)) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type',
    'Access-Control-Expose-Headers': 'X-Request-ID',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

// How long what a client still sends after an answer given before its
// body is in (`req.cutShort`) is read past before the connection closes:
// long enough for the client to read the answer (closed at once, with its
// bytes unread, the connection is reset and the answer may be lost), and
// short, so the connection is not held for the request's whole time limit.
const LINGER_MS = 2000;

function linger(req, res) {
  // Kept open by the server, so it reads past the rest instead of closing.
  res.shouldKeepAlive = true;
  const socket = req.socket;
  const timer = setTimeout(() => socket.destroy(), LINGER_MS);
  timer.unref();
  socket.once('close', () => clearTimeout(timer));
  // A body that is all in after all leaves the connection as any other.
  req.once('end', () => clearTimeout(timer));
}

// result: {status, json} or {status, raw, type} or {status} alone.
export function send(req, res, headers, result) {
  if (res.headersSent || res.destroyed) return;
  if (!req.complete && req.cutShort) {
    linger(req, res);
  } else if (!req.complete && !res.shouldKeepAlive && !req.closeAfterAnswer) {
    // Another body refused before all of it came (one announced too large)
    // is read past. When the connection is to close after the answer (the
    // client asked so), the answer waits until the body is in: closed
    // earlier, it would cut off a client still sending, which then reads a
    // broken connection instead of the answer.
    req.once('end', () => send(req, res, headers, result)).resume();
    return;
  }
  const all = { 'Cache-Control': 'no-store', ...headers, ...result.headers };
  if (req.closeAfterAnswer) all.Connection = 'close';
  if (result.raw) {
    res.writeHead(result.status, { ...all, 'Content-Type': result.type, 'Content-Length': result.raw.length });
    res.end(result.raw);
  } else if (result.json === undefined) {
    res.writeHead(result.status, all);
    res.end();
  } else {
    const text = JSON.stringify(result.json);
    res.writeHead(result.status, { ...all, 'Content-Type': 'application/json; charset=utf-8' });
    res.end(text);
  }
}

// `emptied`: recordings a deletion emptied to make room before it found
// none for its history rows (they are gone; their items still list them).
export const diskFull = (emptied = 0) =>
  new ServiceError(
    507,
    'disk_full',
    emptied > 0
      ? `The service's disk is full: ${emptied} recording${emptied === 1 ? ' was' : 's were'} deleted, but the history could not be updated. Free some space on it and try again.`
      : "The service's disk is full, so nothing was changed. Free some space on it and try again.",
  );

// The answer of a failure. Unexpected ones are told on standard error for
// whoever runs the service; the answer names no file or path.
export function errorResult(e) {
  if (isDiskFull(e)) e = diskFull(e.emptied);
  if (e instanceof ServiceError) {
    const json = { error: e.code, message: e.message };
    if (e.resetsAt !== undefined) json.resets_at = e.resetsAt;
    return { status: e.status, json, headers: e.headers };
  }
  console.error(`solvari stand-in: unexpected failure: ${e?.stack ?? e}`);
  return { status: 500, json: { error: 'internal_error', message: 'Unexpected failure in the stand-in.' } };
}
