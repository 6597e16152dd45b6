// The local service's lasting data: accounts, sessions, history,
// dictionaries and settings in one SQLite database, recordings as files
// beside it.
//
// Every change is one transaction, so a crash or a kill at any moment leaves
// the last complete state. A recording is received into a temporary file,
// renamed into place and then named by the row that is committed; a
// recording is removed only when the user deletes it, and the database
// notes each removal before the file goes, so a crash in between is finished
// at the next start. A file no row names is never deleted: it is moved
// aside into a folder of its own.
import Database from 'better-sqlite3';
import { createHash, randomUUID } from 'node:crypto';
import {
  closeSync,
  existsSync,
  fsyncSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  readSync,
  renameSync,
  rmSync,
  statSync,
  statfsSync,
  unlinkSync,
} from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';

const SCHEMA_VERSION = 2;
// "Solv" in the database header, so this service knows its own file before
// it opens it, and another program's file is never written to.
const APPLICATION_ID = 0x536f6c76;
export const DB_FILE = 'service.db';
export const RECORDINGS = 'recordings';
// Uploads being received; whatever is here at a start is left from a crash.
export const INCOMING = 'incoming';
// Recordings that no history item names, kept for the user to look at.
export const UNCLAIMED = 'unclaimed';
// A session ends this long after its token was last used.
export const SESSION_MS = 30 * 24 * 3600 * 1000;
// How stale a token's last use may be before it is written again: a read
// does not write the database each time.
const TOUCH_MS = 3600 * 1000;

export class StoreError extends Error {}

// A write that failed because the data folder has no room left.
export const isDiskFull = (e) => ['ENOSPC', 'EDQUOT', 'SQLITE_FULL'].includes(e?.code);

// The folder used when none is given: the user's data folder, in a folder of
// its own.
export function defaultDataDir(env = process.env) {
  const base = env.XDG_DATA_HOME && env.XDG_DATA_HOME.startsWith('/') ? env.XDG_DATA_HOME : join(homedir(), '.local/share');
  return join(base, 'solvari-service');
}

// Tokens are kept only as their hash: a copied database signs nobody in.
export const tokenHash = (token) => createHash('sha256').update(token).digest('hex');

const SCHEMA = `
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users (
  email TEXT PRIMARY KEY,
  salt BLOB NOT NULL,
  hash BLOB NOT NULL,
  save_audio INTEGER NOT NULL DEFAULT 1,
  dictionary TEXT NOT NULL DEFAULT '[]',
  words_used INTEGER NOT NULL DEFAULT 0,
  word_limit INTEGER NOT NULL,
  resets_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  email TEXT NOT NULL REFERENCES users(email) ON DELETE CASCADE,
  last_used INTEGER NOT NULL
);
CREATE INDEX tokens_email ON tokens(email);
CREATE TABLE history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL REFERENCES users(email) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  text TEXT NOT NULL,
  word_count INTEGER NOT NULL,
  language TEXT NOT NULL,
  translated INTEGER NOT NULL,
  audio_seconds REAL,
  audio_type TEXT,
  audio_file TEXT
);
CREATE INDEX history_email ON history(email, id);
CREATE TABLE doomed (name TEXT PRIMARY KEY);
`;

// The columns each version's tables must have; a database that lacks one
// is refused rather than failing at its first request.
const COLUMNS = {
  meta: ['key', 'value'],
  users: ['email', 'salt', 'hash', 'save_audio', 'dictionary', 'words_used', 'word_limit', 'resets_at'],
  tokens: ['hash', 'email'],
  history: ['id', 'email', 'created_at', 'status', 'text', 'word_count', 'language', 'translated', 'audio_seconds', 'audio_type', 'audio_file'],
};
const COLUMNS_2 = { ...COLUMNS, tokens: [...COLUMNS.tokens, 'last_used'], doomed: ['name'] };

// Each step takes the database from the version before it to its own.
const MIGRATIONS = {
  2(db, now) {
    db.exec(`ALTER TABLE tokens ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0;
             CREATE TABLE doomed (name TEXT PRIMARY KEY);`);
    // Sessions of before count from now.
    db.prepare(`UPDATE tokens SET last_used = ?`).run(now);
    // Addresses are kept in their composed form now; one written
    // decomposed moves to it unless that would meet another account.
    db.pragma('defer_foreign_keys = ON');
    const rename = ['users', 'tokens', 'history'].map((t) => db.prepare(`UPDATE ${t} SET email = ? WHERE email = ?`));
    const taken = db.prepare(`SELECT 1 FROM users WHERE email = ?`);
    for (const { email } of db.prepare(`SELECT email FROM users`).all()) {
      const composed = email.normalize('NFC');
      if (composed !== email && !taken.get(composed)) for (const r of rename) r.run(composed, email);
    }
  },
};

function fsyncDir(path) {
  const fd = openSync(path, 'r');
  try {
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}

function removeQuietly(path) {
  try {
    unlinkSync(path);
  } catch {
    // already gone
  }
}

const sidecars = (dbPath) => ['-wal', '-shm'].map((s) => dbPath + s);
const listing = (dir) => (existsSync(dir) ? readdirSync(dir) : []);
const isTemporary = (name) => name.endsWith('.tmp');

function roomLeft(dir) {
  try {
    const s = statfsSync(dir);
    return s.bavail * s.bsize;
  } catch {
    return Infinity;
  }
}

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
    const wanted = version >= 2 ? COLUMNS_2 : COLUMNS;
    for (const [table, columns] of Object.entries(wanted)) {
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

// Opens the data in `dir`, making it when the folder has none. Throws a
// StoreError with what to do when the data cannot be used; nothing in the
// folder is changed then. `notices` gets what the start found and did that
// the user should know (recordings moved aside, a full disk).
export function openStore(dir, { now = () => Date.now(), notices = [] } = {}) {
  const recordings = join(dir, RECORDINGS);
  const incoming = join(dir, INCOMING);
  const unclaimed = join(dir, UNCLAIMED);
  const dbPath = join(dir, DB_FILE);
  let db;
  let made = [];
  try {
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    let size = -1;
    try {
      size = statSync(dbPath).size;
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
    if (size === 0) {
      throw refuse(dbPath, 'the file is empty', 'put back a copy of it, or remove it (and move the recordings folder away) to begin with no accounts.');
    }
    if (size < 0) {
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
      create(dir, dbPath, now());
    }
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
    for (const d of [recordings, incoming]) mkdirSync(d, { recursive: true, mode: 0o700 });
  } catch (e) {
    db?.close();
    for (const p of made) removeQuietly(p);
    if (e instanceof StoreError) throw e;
    // Even a look needs a little room (the -shm file of a WAL database):
    // on a full disk that fails as an I/O error.
    if (isDiskFull(e) || (/^SQLITE_(IOERR|CANTOPEN)/.test(e.code ?? '') && roomLeft(dir) < 1024 * 1024)) {
      throw refuse(dbPath, 'the disk is full', 'make room on it and start again.');
    }
    throw refuse(dbPath, e.message, START_AFRESH);
  }

  const q = (sql) => db.prepare(sql);
  const st = {
    insertUser: q(`INSERT OR IGNORE INTO users (email, salt, hash, word_limit, resets_at) VALUES (?, ?, ?, ?, ?)`),
    user: q(`SELECT * FROM users WHERE email = ?`),
    users: q(`SELECT * FROM users ORDER BY email`),
    insertToken: q(`INSERT INTO tokens (hash, email, last_used) VALUES (?, ?, ?)`),
    tokenUser: q(`SELECT users.*, tokens.last_used AS token_used FROM tokens JOIN users USING (email) WHERE tokens.hash = ?`),
    touchToken: q(`UPDATE tokens SET last_used = ? WHERE hash = ?`),
    revokeToken: q(`DELETE FROM tokens WHERE hash = ?`),
    revokeEmail: q(`DELETE FROM tokens WHERE email = ?`),
    setUsage: q(`UPDATE users SET words_used = ?, word_limit = ?, resets_at = ? WHERE email = ?`),
    addWords: q(`UPDATE users SET words_used = words_used + ? WHERE email = ?`),
    setDictionary: q(`UPDATE users SET dictionary = ? WHERE email = ?`),
    setSaveAudio: q(`UPDATE users SET save_audio = ? WHERE email = ?`),
    insertItem: q(`INSERT INTO history (email, created_at, status, text, word_count, language, translated,
                   audio_seconds, audio_type, audio_file) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`),
    history: q(`SELECT * FROM history WHERE email = ? ORDER BY id DESC LIMIT ?`),
    item: q(`SELECT * FROM history WHERE email = ? AND id = ?`),
    withAudio: q(`SELECT id, audio_file FROM history WHERE email = ? AND audio_file IS NOT NULL ORDER BY id DESC LIMIT ?`),
    dropAudio: q(`UPDATE history SET audio_file = NULL, audio_type = NULL WHERE id = ?`),
    dropAudioNamed: q(`UPDATE history SET audio_file = NULL, audio_type = NULL WHERE audio_file = ?`),
    countAudio: q(`SELECT count(*) AS n FROM history WHERE email = ? AND audio_file IS NOT NULL`),
    newest: q(`SELECT id, audio_file FROM history WHERE email = ? ORDER BY id DESC LIMIT ?`),
    deleteItem: q(`DELETE FROM history WHERE id = ?`),
    countItems: q(`SELECT count(*) AS n FROM history WHERE email = ?`),
    files: q(`SELECT id, audio_file FROM history WHERE email = ? AND audio_file IS NOT NULL`),
    allFiles: q(`SELECT audio_file FROM history WHERE audio_file IS NOT NULL`),
    deleteUser: q(`DELETE FROM users WHERE email = ?`),
    doom: q(`INSERT OR IGNORE INTO doomed (name) VALUES (?)`),
    undoom: q(`DELETE FROM doomed WHERE name = ?`),
    doomedAll: q(`SELECT name FROM doomed`),
  };

  const fileOf = (name) => join(recordings, name);

  // Removes the files, noting them in the database first: a crash in
  // between is finished at the next start. Answers which went (a file
  // already missing counts as gone) and which could not be removed.
  function removeFiles(names) {
    const gone = new Set();
    const failed = new Set();
    if (names.length === 0) return { gone, failed };
    db.transaction(() => names.forEach((n) => st.doom.run(n)))();
    for (const name of names) {
      try {
        unlinkSync(fileOf(name));
        gone.add(name);
      } catch (e) {
        (e.code === 'ENOENT' ? gone : failed).add(name);
      }
    }
    return { gone, failed };
  }

  // What a start finds: removals a crash interrupted are finished (the row
  // of a file that went loses its recording; one whose file is still there
  // keeps it), uploads left half-received and temporary files go, and
  // recordings no row names are moved aside, never deleted.
  function tidy() {
    for (const name of listing(incoming)) removeQuietly(join(incoming, name));
    const doomed = st.doomedAll.all().map((r) => r.name);
    if (doomed.length > 0) {
      db.transaction(() => {
        for (const name of doomed) {
          if (!existsSync(fileOf(name))) st.dropAudioNamed.run(name);
          st.undoom.run(name);
        }
      })();
    }
    const named = new Set(st.allFiles.all().map((r) => r.audio_file));
    let moved = 0;
    for (const name of listing(recordings)) {
      if (named.has(name)) continue;
      if (isTemporary(name)) {
        removeQuietly(fileOf(name));
        continue;
      }
      mkdirSync(unclaimed, { recursive: true, mode: 0o700 });
      let target = join(unclaimed, name);
      for (let i = 1; existsSync(target); i++) target = join(unclaimed, `${name}.${i}`);
      renameSync(fileOf(name), target);
      moved++;
    }
    if (moved > 0) {
      notices.push(`${moved} recording${moved === 1 ? '' : 's'} that no history item names moved to ${unclaimed}`);
    }
  }
  try {
    tidy();
  } catch (e) {
    // Nothing is lost when the tidying cannot finish (a full disk, say):
    // what it did not do waits for the next start.
    notices.push(`could not tidy ${dir}: ${e.message}`);
  }

  // A dictionary that cannot be read (a hand-edited cell) reads as empty:
  // the account still signs in and dictates, and saving a new list mends it.
  function dictionaryOf(cell) {
    try {
      const terms = JSON.parse(cell);
      return Array.isArray(terms) ? terms.filter((t) => typeof t === 'string') : [];
    } catch {
      return [];
    }
  }
  const toUser = (row) =>
    row && {
      email: row.email,
      password: { salt: row.salt, hash: row.hash },
      settings: { save_audio: row.save_audio === 1 },
      dictionary: dictionaryOf(row.dictionary),
      usage: { wordsUsed: row.words_used, wordLimit: row.word_limit, resetsAt: row.resets_at },
    };
  const toItem = (row) => ({
    id: String(row.id),
    created_at: new Date(row.created_at).toISOString(),
    status: row.status,
    text: row.text,
    word_count: row.word_count,
    language: row.language,
    translated: row.translated === 1,
    has_audio: row.audio_file !== null,
    audio_seconds: row.audio_seconds,
  });

  return {
    dir,
    incoming,
    createUser(email, password, usage) {
      return st.insertUser.run(email, password.salt, password.hash, usage.wordLimit, usage.resetsAt).changes === 1;
    },
    user: (email) => toUser(st.user.get(email)),
    users: () => st.users.all().map(toUser),
    addToken: (token, email) => st.insertToken.run(tokenHash(token), email, now()),
    // The account of a session, or none when the token is unknown or its
    // session has ended (it is then forgotten).
    userByToken(token) {
      const hash = tokenHash(token);
      const row = st.tokenUser.get(hash);
      if (!row) return undefined;
      const t = now();
      if (t - row.token_used > SESSION_MS) {
        st.revokeToken.run(hash);
        return undefined;
      }
      if (t - row.token_used > TOUCH_MS) {
        try {
          st.touchToken.run(t, hash);
        } catch (e) {
          // A full disk ends no session early: the last use is written later.
          if (!isDiskFull(e)) throw e;
        }
      }
      return toUser(row);
    },
    revokeToken: (token) => st.revokeToken.run(tokenHash(token)).changes,
    revokeEmail: (email) => st.revokeEmail.run(email).changes,
    setUsage: (email, u) => st.setUsage.run(u.wordsUsed, u.wordLimit, u.resetsAt, email),
    setDictionary: (email, terms) => st.setDictionary.run(JSON.stringify(terms), email),
    setSaveAudio: (email, on) => st.setSaveAudio.run(on ? 1 : 0, email),

    // One transcription: the item, its recording (or null) and the words it
    // adds to the week's count, all or nothing. `audio.path` is a received
    // file on the same disk (under `incoming`); it is moved, not copied.
    addItem(email, item, audio) {
      let file = null;
      if (audio) {
        file = `${randomUUID()}.audio`;
        renameSync(audio.path, fileOf(file));
      }
      try {
        const id = db.transaction(() => {
          const info = st.insertItem.run(
            email,
            item.createdAt,
            item.status,
            item.text,
            item.wordCount,
            item.language,
            item.translated ? 1 : 0,
            item.audioSeconds,
            audio ? audio.type : null,
            file,
          );
          st.addWords.run(item.wordCount, email);
          return info.lastInsertRowid;
        })();
        if (file) {
          try {
            fsyncDir(recordings);
          } catch (e) {
            // The item is saved and answered as such; the rename is made
            // lasting with the file system's next commit.
            console.error(`solvari stand-in: could not flush ${recordings}: ${e.message}`);
          }
        }
        return toItem(st.item.get(email, id));
      } catch (e) {
        if (file) removeQuietly(fileOf(file));
        throw e;
      }
    },
    history: (email, limit) => st.history.all(email, limit).map(toItem),
    item(email, id) {
      if (!/^[1-9][0-9]{0,15}$/.test(id)) return undefined;
      const row = st.item.get(email, Number(id));
      return row && { ...toItem(row), audio_type: row.audio_type, audio_file: row.audio_file };
    },
    readAudio: (item) => readFileSync(fileOf(item.audio_file)),

    // Bulk deletions in batches. Each answers {deleted, more, failed}:
    // `failed` counts the items whose recording could not be removed; they
    // stay as they were and are not counted as deleted.
    deleteRecordings(email, batch) {
      const rows = st.withAudio.all(email, batch);
      const { gone, failed } = removeFiles(rows.map((r) => r.audio_file));
      db.transaction(() => {
        for (const r of rows) if (gone.has(r.audio_file)) st.dropAudio.run(r.id);
        for (const r of rows) st.undoom.run(r.audio_file);
      })();
      return { deleted: gone.size, more: st.countAudio.get(email).n > 0, failed: failed.size };
    },
    deleteHistory(email, batch) {
      const rows = st.newest.all(email, batch);
      const withFile = rows.filter((r) => r.audio_file);
      const { failed } = removeFiles(withFile.map((r) => r.audio_file));
      let deleted = 0;
      db.transaction(() => {
        for (const r of rows) {
          if (r.audio_file && failed.has(r.audio_file)) continue;
          st.deleteItem.run(r.id);
          deleted++;
        }
        for (const r of withFile) st.undoom.run(r.audio_file);
      })();
      return { deleted, more: st.countItems.get(email).n > 0, failed: failed.size };
    },
    // The whole account goes only once all its recordings have; else the
    // recordings that went are dropped from their items and it stays.
    deleteAccount(email) {
      const n = st.countItems.get(email).n;
      const rows = st.files.all(email);
      const { gone, failed } = removeFiles(rows.map((r) => r.audio_file));
      db.transaction(() => {
        if (failed.size === 0) st.deleteUser.run(email); // tokens and history go with it
        else for (const r of rows) if (gone.has(r.audio_file)) st.dropAudio.run(r.id);
        for (const r of rows) st.undoom.run(r.audio_file);
      })();
      return { deleted: failed.size === 0 ? n : 0, more: false, failed: failed.size };
    },

    // Forget everything (the test control's reset).
    clear() {
      db.transaction(() => {
        db.exec(`DELETE FROM tokens; DELETE FROM history; DELETE FROM users; DELETE FROM doomed;`);
      })();
      for (const d of [recordings, incoming]) {
        rmSync(d, { recursive: true, force: true });
        mkdirSync(d, { recursive: true, mode: 0o700 });
      }
    },
    close: () => db.close(),
  };
}
