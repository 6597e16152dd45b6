// The data folder and its database, opened only when it is this service's
// own and can be used: a file that is not, or that cannot be written, is
// refused with what to do, and nothing in the folder is changed then. A new
// folder gets a new database; an older one is upgraded in place.
import Database from 'better-sqlite3';
import { accessSync, chmodSync, closeSync, constants, existsSync, mkdirSync, openSync, readSync, renameSync, statSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { APPLICATION_ID, MIGRATIONS, SCHEMA, SCHEMA_VERSION, columnsOf } from './schema.mjs';
import { fsyncDir, isDiskFull, isTemporary, listing, removeQuietly, roomLeft } from './files.mjs';

export const DB_FILE = 'service.db';
export const RECORDINGS = 'recordings';
// Uploads being received; whatever is here at a start is left from a crash.
export const INCOMING = 'incoming';
// Recordings that no history item names, kept for the user to look at.
export const UNCLAIMED = 'unclaimed';

export class StoreError extends Error {}

// The folder used when none is given: the user's data folder, in a folder of
// its own.
export function defaultDataDir(env = process.env) {
  const base = env.XDG_DATA_HOME && env.XDG_DATA_HOME.startsWith('/') ? env.XDG_DATA_HOME : join(homedir(), '.local/share');
  return join(base, 'solvari-service');
}

const sidecars = (dbPath) => ['-wal', '-shm'].map((s) => dbPath + s);

function sqliteHeader(path) {
  const fd = openSync(path, 'r');
  try {
    const b = Buffer.alloc(100);
    const n = readSync(fd, b, 0, 100, 0);
    return b.subarray(0, n);
  } finally {
    closeSync(fd);
  }
}

const refuse = (dbPath, why, advice) =>
  new StoreError(`cannot use the data in ${dbPath}: ${why}. Nothing was changed; ${advice}`);
const START_AFRESH = 'move that folder away (or start with --data DIR) to begin with an empty one.';

// What a look at the file without writing to it finds: its schema version.
// Throws a StoreError for a file that is not this service's (and what
// SQLite throws when it cannot look).
function inspect(dbPath) {
  const header = sqliteHeader(dbPath);
  if (header.length < 100 || header.toString('latin1', 0, 16) !== 'SQLite format 3\0') {
    throw refuse(dbPath, 'it is not an SQLite database', START_AFRESH);
  }
  const appId = header.readUInt32BE(68);
  if (appId !== 0 && appId !== APPLICATION_ID) {
    throw refuse(dbPath, "it is not this service's database", START_AFRESH);
  }
  // Opening a WAL database, even to read, makes its -wal and -shm files;
  // those this look made go again, so another program's folder is left as
  // it was.
  const made = sidecars(dbPath).filter((p) => !existsSync(p));
  let db;
  try {
    db = new Database(dbPath, { readonly: true, fileMustExist: true });
    const check = db.pragma('quick_check', { simple: true });
    if (check !== 'ok') throw refuse(dbPath, `integrity check failed: ${check}`, START_AFRESH);
    const tables = new Set(db.prepare(`SELECT name FROM sqlite_master WHERE type = 'table'`).all().map((r) => r.name));
    if (!tables.has('meta')) {
      throw refuse(dbPath, tables.size > 0 ? 'it holds tables of something else' : 'it holds no tables', START_AFRESH);
    }
    const row = db.prepare(`SELECT value FROM meta WHERE key = 'schema'`).get();
    const version = row ? Number(row.value) : NaN;
    if (!Number.isInteger(version) || version < 1 || version > SCHEMA_VERSION) {
      throw refuse(dbPath, `unknown data version ${row ? row.value : '(none)'}`, START_AFRESH);
    }
    for (const [table, columns] of Object.entries(columnsOf(version))) {
      if (!tables.has(table)) throw refuse(dbPath, `its table ${table} is missing`, 'put back a copy of it, or ' + START_AFRESH);
      const have = new Set(db.prepare(`SELECT name FROM pragma_table_info(?)`).all(table).map((r) => r.name));
      const lacking = columns.filter((c) => !have.has(c));
      if (lacking.length > 0) {
        throw refuse(dbPath, `its table ${table} lacks ${lacking.join(', ')}`, 'put back a copy of it, or ' + START_AFRESH);
      }
    }
    return version;
  } finally {
    db?.close();
    for (const p of made) removeQuietly(p);
  }
}

// A new database is made under another name and renamed into place once
// its schema is committed, so service.db is never a half-made file.
function create(dir, dbPath, now) {
  const fresh = `${dbPath}.new`;
  for (const s of ['', '-wal', '-shm', '-journal']) removeQuietly(fresh + s);
  // Made for this user only, whatever the folder's mode: SQLite gives its
  // -wal and -shm files the mode of the database.
  closeSync(openSync(fresh, 'wx', 0o600));
  const db = new Database(fresh);
  try {
    db.pragma('journal_mode = WAL');
    db.pragma(`application_id = ${APPLICATION_ID}`);
    db.transaction(() => {
      db.exec(SCHEMA);
      db.prepare(`INSERT INTO meta (key, value) VALUES ('schema', ?), ('created_at', ?)`).run(String(SCHEMA_VERSION), String(now));
    })();
  } finally {
    db.close();
  }
  renameSync(fresh, dbPath);
  fsyncDir(dir);
}

// A database missing from a folder that shows it had one is not made anew:
// that would leave its recordings without their items.
function createUnlessLost(dir, dbPath, now) {
  const recordings = join(dir, RECORDINGS);
  const kept = listing(recordings).filter((n) => !isTemporary(n));
  if (kept.length > 0) {
    throw refuse(
      dbPath,
      `the file is missing, but ${recordings} holds ${kept.length} recording${kept.length === 1 ? '' : 's'}`,
      'put the database back, or move the recordings folder away to begin with no accounts.',
    );
  }
  if (existsSync(`${dbPath}-wal`)) {
    throw refuse(dbPath, `the file is missing, but its journal ${dbPath}-wal is there`, 'put the database back beside it.');
  }
  create(dir, dbPath, now);
}

const modeText = (mode) => (mode & 0o777).toString(8);

// The folder and the database's files are made this user's alone: other
// users of the machine must not read the dictations, the dictionary or the
// password hashes. A folder that cannot be made so is refused.
function makePrivate(dir, dbPath, notices) {
  const mode = statSync(dir).mode;
  if ((mode & 0o077) !== 0) {
    try {
      chmodSync(dir, mode & 0o700);
    } catch (e) {
      throw refuse(
        dbPath,
        `other users can read its folder ${dir} (mode ${modeText(mode)}) and it cannot be made private (${e.code ?? e.message})`,
        `make the folder readable by this user only (chmod 700 ${dir}) and start again.`,
      );
    }
    notices.push(`other users could read ${dir} (mode ${modeText(mode)}): it is now ${modeText(mode & 0o700)}`);
  }
  for (const path of [dbPath, ...sidecars(dbPath), ...[RECORDINGS, INCOMING, UNCLAIMED].map((d) => join(dir, d))]) {
    let m;
    try {
      m = statSync(path).mode;
    } catch {
      continue; // not there
    }
    if ((m & 0o077) !== 0) chmodSync(path, m & 0o700);
  }
}

// A folder on a read-only disk cannot hold the data; said as such rather
// than as the database's failure to open.
function checkWritable(dir, dbPath) {
  try {
    accessSync(dir, constants.W_OK);
  } catch (e) {
    if (e.code === 'EROFS') throw readOnlyDisk(dir, dbPath);
  }
}
const readOnlyDisk = (dir, dbPath) =>
  refuse(dbPath, `its folder ${dir} is on a read-only file system`, 'mount it writable (or start with --data DIR) and start again.');

// Opens the database in `dir` for writing, making it when the folder has
// none and upgrading an older one, and makes the recordings' folders.
// Throws a StoreError with what to do when the data cannot be used.
// `notices` gets what the user should know (a full disk).
export function openDatabase(dir, { now, notices }) {
  const dbPath = join(dir, DB_FILE);
  let db;
  let made = [];
  try {
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    checkWritable(dir, dbPath);
    let size = -1;
    try {
      size = statSync(dbPath).size;
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
    if (size === 0) {
      throw refuse(dbPath, 'the file is empty', 'put back a copy of it, or remove it (and move the recordings folder away) to begin with no accounts.');
    }
    if (size < 0) createUnlessLost(dir, dbPath, now());
    const version = inspect(dbPath);

    // A refusal from here on takes away the -wal and -shm files this open
    // made (SQLite makes them even when it can only read, and with the
    // file's own mode: a read-only -shm would keep the next start from
    // writing too).
    made = sidecars(dbPath).filter((p) => !existsSync(p));
    db = new Database(dbPath, { fileMustExist: true });
    db.pragma('journal_mode = WAL');
    db.pragma('synchronous = FULL');
    db.pragma('foreign_keys = ON');
    db.pragma('busy_timeout = 5000');
    try {
      db.transaction(() => {
        for (let v = version + 1; v <= SCHEMA_VERSION; v++) {
          MIGRATIONS[v](db, now());
          db.prepare(`UPDATE meta SET value = ? WHERE key = 'schema'`).run(String(v));
        }
        if (version < SCHEMA_VERSION) db.pragma(`application_id = ${APPLICATION_ID}`);
        // Also shows at once that the file can be written.
        db.prepare(`INSERT OR REPLACE INTO meta (key, value) VALUES ('opened_at', ?)`).run(String(now()));
      })();
    } catch (e) {
      if (/READONLY/.test(e.code ?? '')) {
        throw refuse(dbPath, 'it cannot be written (read-only)', 'make the file and its folder writable for this user and start again.');
      }
      // A full disk need not stop the start: reads still work, and writes
      // answer with a code of their own until there is room again. Only a
      // database that still needs its upgrade cannot wait.
      if (!isDiskFull(e) || version < SCHEMA_VERSION) throw e;
      notices.push(`the disk of ${dir} is full: nothing can be saved until there is room again`);
    }
    for (const d of [RECORDINGS, INCOMING]) mkdirSync(join(dir, d), { recursive: true, mode: 0o700 });
    makePrivate(dir, dbPath, notices);
    return db;
  } catch (e) {
    db?.close();
    for (const p of made) removeQuietly(p);
    if (e instanceof StoreError) throw e;
    if (e.code === 'EROFS') throw readOnlyDisk(dir, dbPath);
    // Even a look needs a little room (the -shm file of a WAL database):
    // on a full disk that fails as an I/O error.
    if (isDiskFull(e) || (/^SQLITE_(IOERR|CANTOPEN)/.test(e.code ?? '') && roomLeft(dir) < 1024 * 1024)) {
      throw refuse(dbPath, 'the disk is full', 'make room on it and start again.');
    }
    throw refuse(dbPath, e.message, START_AFRESH);
  }
}
