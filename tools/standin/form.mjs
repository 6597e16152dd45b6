// Reading a multipart form as it arrives: the one recording goes straight
// into a file, the few short text fields are kept, and nothing holds the
// whole upload in memory.
import { randomUUID } from 'node:crypto';
import { open, unlink } from 'node:fs/promises';
import { join } from 'node:path';
import { ServiceError } from './http.mjs';

const MAX_HEADER_BYTES = 8 * 1024;
const MAX_FIELD_BYTES = 16 * 1024;
const MAX_PARTS = 16;
const CRLF = Buffer.from('\r\n');
const HEADERS_END = Buffer.from('\r\n\r\n');

const unreadable = (why) => new ServiceError(400, 'invalid_audio', `The multipart form could not be read: ${why}.`);

function dispositionParam(header, name) {
  const m = new RegExp(`;\\s*${name}="((?:[^"\\\\]|\\\\.)*)"`, 'i').exec(header);
  return m ? m[1].replace(/\\(.)/g, '$1') : undefined;
}

function parsePartHeaders(text) {
  const headers = {};
  for (const line of text.split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon <= 0) throw unreadable('a part header has no name');
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const disposition = headers['content-disposition'] ?? '';
  if (!/^form-data\s*(;|$)/i.test(disposition)) throw unreadable('a part is not form data');
  const name = dispositionParam(disposition, 'name');
  if (name === undefined) throw unreadable('a part has no name');
  return { name, filename: dispositionParam(disposition, 'filename'), type: headers['content-type'] ?? '' };
}

// Reads the form of `req` and answers {fields, parts, file}: `fields` a Map
// of the text parts, `parts` the names of all parts in order, `file` the
// part named `fileField` (a file, not a text) as {path, size, type, name},
// written under `dir`, or null. A second file part, or one under another
// name, is read past. The caller removes `file.path` when it is done with
// it; on a failure nothing is left behind.
// The most a form with a recording of `maxFileBytes` may take.
const formLimit = (maxFileBytes) => maxFileBytes + MAX_PARTS * (MAX_FIELD_BYTES + MAX_HEADER_BYTES);

// Whether the request announces a form larger than one with a recording of
// `maxFileBytes` can be: it is then refused before it takes a place.
export function announcedTooLarge(req, maxFileBytes) {
  const declared = Number(req.headers['content-length']);
  return Number.isFinite(declared) && declared > formLimit(maxFileBytes);
}

// `signal` ends the reading with its reason (the upload lost its place);
// `onBytes` hears how much came in each time.
export async function readForm(req, { dir, fileField, maxFileBytes, tooLarge, signal, onBytes = () => undefined }) {
  const type = req.headers['content-type'] ?? '';
  const m = /^multipart\/form-data\s*;(?:.*;)?\s*boundary=(?:"([^"]{1,70})"|([^\s;"]{1,70}))/i.exec(type);
  if (!m) throw new ServiceError(400, 'invalid_audio', 'Expected a multipart form.');
  const limit = formLimit(maxFileBytes);
  // A body announced as too large is refused at once. The rest of it is
  // read past on the connection (up to the request's time limit), so a
  // client still sending reads the answer rather than a broken connection.
  if (announcedTooLarge(req, maxFileBytes)) throw tooLarge;
  const delimiter = Buffer.from(`\r\n--${m[1] ?? m[2]}`);
  const keep = delimiter.length - 1;

  const fields = new Map();
  const parts = [];
  let file = null;
  let sink = null; // the open file of the part being written
  let part = null; // {name, filename, type, field: [Buffer], size}
  // The body is read as if it began with a line break, so its first
  // delimiter is found like every other.
  let buf = Buffer.from(CRLF);
  let state = 'preamble';
  let received = 0;

  async function take(data) {
    if (data.length === 0) return;
    part.size += data.length;
    if (sink) {
      if (part.size > maxFileBytes) throw tooLarge;
      await sink.handle.write(data);
    } else if (part.field) {
      if (part.size > MAX_FIELD_BYTES) throw unreadable(`the field ${part.name} is too long`);
      part.field.push(Buffer.from(data));
    }
  }

  async function endPart() {
    if (sink) {
      await sink.handle.sync();
      await sink.handle.close();
      file = { path: sink.path, size: part.size, type: part.type, name: part.filename };
      sink = null;
    } else if (part.field && !fields.has(part.name)) {
      fields.set(part.name, Buffer.concat(part.field).toString('utf8'));
    }
    part = null;
  }

  async function startPart(headerText) {
    const { name, filename, type: partType } = parsePartHeaders(headerText);
    if (parts.length >= MAX_PARTS) throw unreadable('it has too many parts');
    parts.push(name);
    part = { name, filename, type: partType, size: 0, field: null };
    if (filename === undefined) {
      part.field = [];
    } else if (name === fileField && file === null) {
      const path = join(dir, `${randomUUID()}.part`);
      sink = { path, handle: await open(path, 'wx', 0o600) };
    }
  }

  // Moves through what has arrived as far as it can.
  async function step() {
    for (;;) {
      if (state === 'preamble' || state === 'body') {
        const at = buf.indexOf(delimiter);
        if (at < 0) {
          // The last bytes may be the start of a delimiter: they wait for more.
          const safe = Math.max(0, buf.length - keep);
          if (state === 'body') await take(buf.subarray(0, safe));
          buf = buf.subarray(safe);
          return;
        }
        if (state === 'body') {
          await take(buf.subarray(0, at));
          await endPart();
        }
        buf = buf.subarray(at + delimiter.length);
        state = 'delimited';
      } else if (state === 'delimited') {
        if (buf.length < 2) return;
        if (buf[0] === 0x2d && buf[1] === 0x2d) {
          state = 'done';
          buf = Buffer.alloc(0);
          return;
        }
        // Space before the line break is allowed after a delimiter.
        const eol = buf.indexOf(CRLF);
        if (eol < 0) {
          if (buf.length > 256) throw unreadable('a delimiter line does not end');
          return;
        }
        if (buf.subarray(0, eol).some((b) => b !== 0x20 && b !== 0x09)) throw unreadable('a delimiter is followed by text');
        buf = buf.subarray(eol + 2);
        state = 'headers';
      } else if (state === 'headers') {
        const end = buf.indexOf(HEADERS_END);
        if (end < 0) {
          if (buf.length > MAX_HEADER_BYTES) throw unreadable('the headers of a part are too long');
          return;
        }
        await startPart(buf.toString('utf8', 0, end));
        buf = buf.subarray(end + HEADERS_END.length);
        state = 'body';
      } else {
        return; // done
      }
    }
  }

  // Not destroyed when reading stops early: the answer still goes out on
  // this connection.
  const chunks = req.iterator({ destroyOnReturn: false });
  const ended = new Promise((_, reject) => {
    if (signal?.aborted) reject(signal.reason);
    signal?.addEventListener('abort', () => reject(signal.reason), { once: true });
  });
  ended.catch(() => undefined);
  try {
    for (;;) {
      const { value: chunk, done } = await Promise.race([chunks.next(), ended]);
      if (done) break;
      onBytes(chunk.length);
      received += chunk.length;
      if (received > limit) throw tooLarge;
      // What follows the last delimiter is read past and not kept: the
      // client may still be sending it.
      if (state === 'done') continue;
      // What is kept between chunks is never more than a part's headers or
      // the start of a delimiter, so joining it to the next chunk costs
      // only that chunk.
      buf = buf.length > 0 ? Buffer.concat([buf, chunk]) : chunk;
      await step();
    }
    if (state !== 'done') throw unreadable('it ends before its last delimiter');
    return { fields, parts, file };
  } catch (e) {
    chunks.return().catch(() => undefined);
    if (sink) {
      await sink.handle.close().catch(() => undefined);
      await unlink(sink.path).catch(() => undefined);
    }
    if (file) await unlink(file.path).catch(() => undefined);
    // A client that went away mid-upload (a cancelled dictation) is no
    // failure of the service; nobody reads this answer.
    if (e.code === 'ECONNRESET' || e.code === 'ERR_STREAM_PREMATURE_CLOSE') throw unreadable('the upload ended early');
    throw e;
  }
}
