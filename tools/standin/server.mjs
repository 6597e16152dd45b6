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
//   store.mjs      the rows of accounts, sessions and history, on
//   database.mjs   the data folder's database, opened, made or upgraded (schema.mjs)
//   recordings.mjs the recording files beside it
// See README.md in this folder.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { join, resolve } from 'node:path';
import { openStore, defaultDataDir, StoreError } from './store.mjs';
import { createRecognizer, warmConverter } from './recognizer.mjs';
import { checkHost, checkOrigin, corsHeaders, errorResult, readConfigOrigins, send } from './http.mjs';
import { createAccounts, DEFAULT_WORD_LIMIT } from './accounts.mjs';
import { createUploads, MAX_AUDIO_BYTES } from './uploads.mjs';
import { createRoutes, DELETE_BATCH, MAX_DICTIONARY_BYTES, MAX_TERMS, MAX_TERM_LENGTH } from './routes.mjs';
import { createControl, CONTROL_PREFIX } from './control.mjs';

export { CONTROL_PREFIX, DEFAULT_WORD_LIMIT, DELETE_BATCH, MAX_AUDIO_BYTES, MAX_DICTIONARY_BYTES, MAX_TERMS, MAX_TERM_LENGTH };
export { MAX_JSON_BYTES } from './http.mjs';
export const DEFAULT_TRANSCRIPT = 'This is a dictation test.';
// The languages a dictation may name. Translation is accepted and not done:
// the text stays as recognised and the answer says it was not translated.
const DEFAULT_LANGUAGES = () => ({
  auto_detect: true,
  translation: false,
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
//   allowOrigins  pages that may call the service, beside the program's own
//   allowHosts    Host names it answers to, beside the loopback ones
//   control       serve the control interface for tests (off by default)
//   dev           trust the pages of the web development server too
//   dataDir       the folder of the database and recordings; without it a
//                 fresh temporary folder, removed when the server closes
//   recognizer    from createRecognizer(); without it a transcription that
//                 has nothing queued answers `transcript`
//   transcript    the answer when nothing is queued (null: recognise the
//                 clip); DEFAULT_TRANSCRIPT when there is no recognizer
//   uploadLimits  UPLOAD_LIMITS unless a test wants others
// Throws StoreError when the data folder cannot be used. close() closes the
// data (after server.close()). `notices` holds what the start found that
// the user should hear of.
export function createStandin({
  allowOrigins = [],
  allowHosts = [],
  control: controlled = false,
  dev = false,
  now = () => Date.now(),
  dataDir,
  recognizer = null,
  transcript = recognizer ? null : DEFAULT_TRANSCRIPT,
  uploadLimits,
} = {}) {
  const origins = new Set([...readConfigOrigins({ dev }), ...allowOrigins]);
  const hosts = allowHosts.map((h) => h.toLowerCase());
  const temporary = dataDir === undefined;
  const dir = temporary ? mkdtempSync(join(tmpdir(), 'solvari-service-')) : dataDir;
  const notices = [];
  let store;
  try {
    store = openStore(dir, { now, notices });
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
    accounts.forget();
    uploads.forget();
  }
  resetControls();

  const ctx = { store, now, recognizer, state: () => controls, reset, controlled };
  const accounts = createAccounts(ctx);
  const uploads = createUploads(ctx, accounts, uploadLimits);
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
    const isControl = controlled && url.pathname.startsWith(CONTROL_PREFIX);
    let result;
    try {
      checkHost(req, hosts);
      checkOrigin(req, origins);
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
  return { server, reset, state: () => controls, origins, dataDir: dir, close, notices, uploads: uploads.counts };
}

const USAGE = `usage: node server.mjs [--port N] [--data DIR] [--recognizer PATH] [--allow-origin ORIGIN]... [--allow-host NAME]... [--dev] [--test-control]
  --data DIR          the folder of the accounts and recordings (default: ${defaultDataDir()})
  --recognizer PATH   the speech recogniser helper (default: the build's bin/solvari_recognizer)
  --allow-origin O    a web page origin that may call the service, beside the program's own
  --allow-host NAME   a Host name (or name:port) to answer to, beside 127.0.0.1, localhost and [::1]
  --dev               also answer the pages of the web development server (devServerAddress in
                      config/solvari.json): any program on this machine may listen on its port
  --test-control      serve the control interface for tests under ${CONTROL_PREFIX} (never for real use:
                      it lets any program on this machine into every account)`;

function parseArgs(argv) {
  const opts = { port: 8787, allowOrigins: [], allowHosts: [], dataDir: defaultDataDir(), helper: undefined, control: false, dev: false };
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
    else if (a === '--allow-host') opts.allowHosts.push(value());
    else if (a === '--test-control') opts.control = true;
    else if (a === '--dev') opts.dev = true;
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

// Started as a program, also through a symbolic link to this file.
function isMain() {
  try {
    return !!process.argv[1] && realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (isMain()) {
  const opts = parseArgs(process.argv.slice(2));
  const recognizer = createRecognizer(opts.helper ? { helper: opts.helper } : {});
  let standin;
  try {
    const { allowOrigins, allowHosts, dataDir, control, dev } = opts;
    standin = createStandin({ allowOrigins, allowHosts, dataDir, recognizer, control, dev });
  } catch (e) {
    // Whatever stops the start is told in one line, never as a stack.
    console.error(`solvari stand-in: ${e instanceof StoreError ? e.message : `cannot start: ${e.message}`}`);
    process.exit(1);
  }
  for (const notice of standin.notices) console.error(`solvari stand-in: ${notice}`);
  if (opts.control) console.error(`solvari stand-in: the control interface for tests is on (${CONTROL_PREFIX})`);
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
  warmConverter();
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
