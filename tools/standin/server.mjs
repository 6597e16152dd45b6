#!/usr/bin/env node
// The local Solvari service: the HTTP interface the pages use, its data in
// an SQLite database under the user's data folder, speech recognised on this
// machine, plus a control interface for tests under CONTROL_PREFIX. This file
// puts the parts together and starts them from the command line:
//   http.mjs       errors, bodies, cross-origin headers, answers
//   accounts.mjs   registration, sign-in, tokens, the weekly word count
//   uploads.mjs    dictation uploads and recognition
//   routes.mjs     the operations by method and path
//   control.mjs    the control interface for tests
//   store.mjs      the database and the recording files
// See README.md in this folder.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { join, resolve } from 'node:path';
import { openStore, defaultDataDir, StoreError } from './store.mjs';
import { createRecognizer } from './recognizer.mjs';
import { corsHeaders, errorResult, readConfigOrigins, send } from './http.mjs';
import { createAccounts, DEFAULT_WORD_LIMIT } from './accounts.mjs';
import { createUploads, MAX_AUDIO_BYTES } from './uploads.mjs';
import { createRoutes, DELETE_BATCH, MAX_DICTIONARY_BYTES, MAX_TERMS, MAX_TERM_LENGTH } from './routes.mjs';
import { createControl, CONTROL_PREFIX } from './control.mjs';

export { CONTROL_PREFIX, DEFAULT_WORD_LIMIT, DELETE_BATCH, MAX_AUDIO_BYTES, MAX_DICTIONARY_BYTES, MAX_TERMS, MAX_TERM_LENGTH };
export { MAX_JSON_BYTES } from './http.mjs';
export const DEFAULT_TRANSCRIPT = 'This is a dictation test.';
const DEFAULT_LANGUAGES = () => ({
  auto_detect: true,
  translation: true,
  languages: [
    { code: 'en', name: 'English' },
    { code: 'de', name: 'German' },
    { code: 'fr', name: 'French' },
    { code: 'es', name: 'Spanish' },
    { code: 'it', name: 'Italian' },
    { code: 'nl', name: 'Dutch' },
    { code: 'pt', name: 'Portuguese' },
  ],
});

// Temporary data folders still open are removed when the process ends.
const leftAtExit = new Set();
process.on('exit', () => {
  for (const dir of leftAtExit) rmSync(dir, { recursive: true, force: true });
});

// Options:
//   dataDir     the folder of the database and recordings; without it a fresh
//               temporary folder, removed when the server closes
//   recognizer  from createRecognizer(); without it a transcription that has
//               nothing queued answers `transcript`
//   transcript  the answer when nothing is queued (null: recognise the clip);
//               DEFAULT_TRANSCRIPT when there is no recognizer
// Throws StoreError when the data folder cannot be used. close() closes the
// data (after server.close()).
export function createStandin({
  allowOrigins = [],
  now = () => Date.now(),
  dataDir,
  recognizer = null,
  transcript = recognizer ? null : DEFAULT_TRANSCRIPT,
} = {}) {
  const origins = new Set([...readConfigOrigins(), ...allowOrigins]);
  const temporary = dataDir === undefined;
  const dir = temporary ? mkdtempSync(join(tmpdir(), 'solvari-service-')) : dataDir;
  let store;
  try {
    store = openStore(dir);
  } catch (e) {
    if (temporary) rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  // What tests steer and read back; it lasts as long as the process.
  let controls;
  let requestCounter = 0;

  function resetControls() {
    controls = {
      languages: DEFAULT_LANGUAGES(),
      queues: new Map(), // operation -> [{text} | {status, error, message, resets_at}]
      latency: new Map(), // operation or '*' -> ms
      received: [], // transcribe uploads
      requests: [], // every request: method, path, authorized
      transcript,
    };
  }
  function reset() {
    store.clear();
    resetControls();
  }
  resetControls();

  const ctx = { store, now, recognizer, state: () => controls, reset };
  const accounts = createAccounts(ctx);
  const uploads = createUploads(ctx, accounts);
  const { service, operations } = createRoutes(ctx, accounts, uploads);
  const control = createControl(ctx, accounts, operations);

  async function handle(req, res) {
    const requestId = `req_${(++requestCounter).toString(36)}_${randomUUID().slice(0, 8)}`;
    let url;
    try {
      url = new URL(req.url ?? '/', 'http://standin.invalid');
    } catch {
      url = new URL('http://standin.invalid/');
    }
    const isControl = url.pathname.startsWith(CONTROL_PREFIX);
    let result;
    try {
      if (req.method === 'OPTIONS' && !isControl) {
        result = { status: 204 };
      } else if (isControl) {
        result = await control(req, url);
      } else {
        result = await service(req, url);
      }
    } catch (e) {
      result = errorResult(e);
    }
    // Drain whatever the handler did not read so the connection stays sound.
    if (!req.readableEnded) req.resume();
    send(req, res, { 'X-Request-ID': requestId, ...(isControl ? {} : corsHeaders(req, origins)) }, result);
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) {
        res.writeHead(500);
        res.end();
      }
    });
  });
  // Bound every request in time, so a stalled client cannot hold a socket.
  server.requestTimeout = 30_000;
  server.headersTimeout = 10_000;
  // The server may stop listening and listen again (tests take the service
  // down and up); the data stays open until close(), or until the process
  // ends for a temporary folder.
  let closed = false;
  if (temporary) leftAtExit.add(dir);
  function close() {
    if (closed) return;
    closed = true;
    store.close();
    if (temporary) {
      rmSync(dir, { recursive: true, force: true });
      leftAtExit.delete(dir);
    }
  }
  return { server, reset, state: () => controls, origins, dataDir: dir, close };
}

const USAGE = `usage: node server.mjs [--port N] [--data DIR] [--recognizer PATH] [--allow-origin ORIGIN]...
  --data DIR         the folder of the accounts and recordings (default: ${defaultDataDir()})
  --recognizer PATH  the speech recogniser helper (default: the build's bin/solvari_recognizer)`;

function parseArgs(argv) {
  const opts = { port: 8787, allowOrigins: [], dataDir: defaultDataDir(), helper: undefined };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) {
        console.error(`${a} needs a value\n${USAGE}`);
        process.exit(2);
      }
      return argv[++i];
    };
    if (a === '--port') opts.port = Number(value());
    else if (a === '--allow-origin') opts.allowOrigins.push(value());
    else if (a === '--data') opts.dataDir = resolve(value());
    else if (a === '--recognizer') opts.helper = resolve(value());
    else if (a === '--help') {
      console.log(USAGE);
      process.exit(0);
    } else {
      console.error(`unknown argument: ${a}\n${USAGE}`);
      process.exit(2);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) {
    console.error('--port needs a number from 0 to 65535');
    process.exit(2);
  }
  return opts;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const opts = parseArgs(process.argv.slice(2));
  const recognizer = createRecognizer(opts.helper ? { helper: opts.helper } : {});
  let standin;
  try {
    standin = createStandin({ allowOrigins: opts.allowOrigins, dataDir: opts.dataDir, recognizer });
  } catch (e) {
    console.error(`solvari stand-in: ${e instanceof StoreError ? e.message : e.stack}`);
    process.exit(1);
  }
  const { server } = standin;
  server.on('error', (e) => {
    console.error(`solvari stand-in: cannot listen on 127.0.0.1:${opts.port}: ${e.message}`);
    process.exit(1);
  });
  server.listen(opts.port, '127.0.0.1', () => {
    const { port } = server.address();
    console.log(`solvari stand-in listening on http://127.0.0.1:${port} (data in ${opts.dataDir})`);
  });
  // The model loads once, while the first dictation is still being spoken.
  recognizer.warm().catch((e) => console.error(`solvari stand-in: speech recognition is unavailable: ${e.message}`));
  const stop = () => {
    recognizer.close();
    server.close(() => {
      standin.close();
      process.exit(0);
    });
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
