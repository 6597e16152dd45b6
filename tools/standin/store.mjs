// The local service's lasting data: accounts, tokens, history, dictionaries
// and settings in one SQLite database, recordings as files beside it.
//
// Every change is one transaction, so a crash or a kill at any moment leaves
// the last complete state. A recording is written to a temporary file and
// renamed into place before the row that names it is committed; a file left
// without a row by a crash is removed at the next start.
import Database from 'better-sqlite3';
import { createHash, randomUUID } from 'node:crypto';
import {
  closeSync,
  fsyncSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  unlinkSync,
  writeSync,
} from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';

const SCHEMA_VERSION = 1;
const DB_FILE = 'service.db';
const RECORDINGS = 'recordings';

export class StoreError extends Error {}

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
  email TEXT NOT NULL REFERENCES users(email) ON DELETE CASCADE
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
`;

function writeFileAtomic(path, bytes) {
  const tmp = `${path}.tmp`;
  const fd = openSync(tmp, 'w', 0o600);
  try {
    writeSync(fd, bytes);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(tmp, path);
}

function removeQuietly(path) {
  try {
    unlinkSync(path);
  } catch {
    // already gone
  }
}

export function openStore(dir) {
  const recordings = join(dir, RECORDINGS);
  const dbPath = join(dir, DB_FILE);
  let db;
  try {
    mkdirSync(recordings, { recursive: true, mode: 0o700 });
    db = new Database(dbPath);
    db.pragma('journal_mode = WAL');
    db.pragma('synchronous = FULL');
    db.pragma('foreign_keys = ON');
    db.pragma('busy_timeout = 5000');
    const check = db.pragma('quick_check', { simple: true });
    if (check !== 'ok') throw new Error(`integrity check failed: ${check}`);
    const tables = db.prepare(`SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name = 'meta'`).get().n;
    if (tables === 0) {
      const others = db.prepare(`SELECT count(*) AS n FROM sqlite_master`).get().n;
      if (others > 0) throw new Error('it holds tables of something else');
      db.transaction(() => {
        db.exec(SCHEMA);
        db.prepare(`INSERT INTO meta (key, value) VALUES ('schema', ?)`).run(String(SCHEMA_VERSION));
      })();
    } else {
      const row = db.prepare(`SELECT value FROM meta WHERE key = 'schema'`).get();
      if (!row || row.value !== String(SCHEMA_VERSION)) {
        throw new Error(`unknown data version ${row ? row.value : '(none)'}`);
      }
    }
  } catch (e) {
    db?.close();
    throw new StoreError(
      `cannot use the data in ${dbPath}: ${e.message}. Nothing was changed; ` +
        `move that folder away (or start with --data DIR) to begin with an empty one.`,
    );
  }

  const q = (sql) => db.prepare(sql);
  const st = {
    insertUser: q(`INSERT OR IGNORE INTO users (email, salt, hash, word_limit, resets_at) VALUES (?, ?, ?, ?, ?)`),
    user: q(`SELECT * FROM users WHERE email = ?`),
    users: q(`SELECT * FROM users ORDER BY email`),
    insertToken: q(`INSERT INTO tokens (hash, email) VALUES (?, ?)`),
    tokenUser: q(`SELECT users.* FROM tokens JOIN users USING (email) WHERE tokens.hash = ?`),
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
    countAudio: q(`SELECT count(*) AS n FROM history WHERE email = ? AND audio_file IS NOT NULL`),
    newest: q(`SELECT id, audio_file FROM history WHERE email = ? ORDER BY id DESC LIMIT ?`),
    deleteItem: q(`DELETE FROM history WHERE id = ?`),
    countItems: q(`SELECT count(*) AS n FROM history WHERE email = ?`),
    files: q(`SELECT audio_file FROM history WHERE email = ? AND audio_file IS NOT NULL`),
    allFiles: q(`SELECT audio_file FROM history WHERE audio_file IS NOT NULL`),
    deleteUser: q(`DELETE FROM users WHERE email = ?`),
  };

  const fileOf = (name) => join(recordings, name);

  // Files that no committed row names: temporary files of an interrupted
  // write, or recordings whose rows a crash deleted before the files.
  function sweep() {
    const named = new Set(st.allFiles.all().map((r) => r.audio_file));
    for (const name of readdirSync(recordings)) if (!named.has(name)) removeQuietly(fileOf(name));
  }
  sweep();

  const toUser = (row) =>
    row && {
      email: row.email,
      password: { salt: row.salt, hash: row.hash },
      settings: { save_audio: row.save_audio === 1 },
      dictionary: JSON.parse(row.dictionary),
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
    createUser(email, password, usage) {
      return st.insertUser.run(email, password.salt, password.hash, usage.wordLimit, usage.resetsAt).changes === 1;
    },
    user: (email) => toUser(st.user.get(email)),
    users: () => st.users.all().map(toUser),
    addToken: (token, email) => st.insertToken.run(tokenHash(token), email),
    userByToken: (token) => toUser(st.tokenUser.get(tokenHash(token))),
    revokeToken: (token) => st.revokeToken.run(tokenHash(token)).changes,
    revokeEmail: (email) => st.revokeEmail.run(email).changes,
    setUsage: (email, u) => st.setUsage.run(u.wordsUsed, u.wordLimit, u.resetsAt, email),
    setDictionary: (email, terms) => st.setDictionary.run(JSON.stringify(terms), email),
    setSaveAudio: (email, on) => st.setSaveAudio.run(on ? 1 : 0, email),

    // One transcription: the item, its recording (or null) and the words it
    // adds to the week's count, all or nothing.
    addItem(email, item, audio) {
      let file = null;
      if (audio) {
        file = `${randomUUID()}.audio`;
        writeFileAtomic(fileOf(file), audio.bytes);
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

    // Bulk deletions in batches: the rows go in one transaction, the files
    // after it (a crash in between leaves files the next start removes).
    deleteRecordings(email, batch) {
      const gone = db.transaction(() => {
        const rows = st.withAudio.all(email, batch);
        for (const r of rows) st.dropAudio.run(r.id);
        return rows;
      })();
      for (const r of gone) removeQuietly(fileOf(r.audio_file));
      return { deleted: gone.length, more: st.countAudio.get(email).n > 0 };
    },
    deleteHistory(email, batch) {
      const gone = db.transaction(() => {
        const rows = st.newest.all(email, batch);
        for (const r of rows) st.deleteItem.run(r.id);
        return rows;
      })();
      for (const r of gone) if (r.audio_file) removeQuietly(fileOf(r.audio_file));
      return { deleted: gone.length, more: st.countItems.get(email).n > 0 };
    },
    deleteAccount(email) {
      const { deleted, files } = db.transaction(() => {
        const n = st.countItems.get(email).n;
        const names = st.files.all(email).map((r) => r.audio_file);
        st.deleteUser.run(email); // tokens and history go with it
        return { deleted: n, files: names };
      })();
      for (const name of files) removeQuietly(fileOf(name));
      return deleted;
    },

    // Forget everything (the test control's reset).
    clear() {
      db.transaction(() => {
        db.exec(`DELETE FROM tokens; DELETE FROM history; DELETE FROM users;`);
      })();
      rmSync(recordings, { recursive: true, force: true });
      mkdirSync(recordings, { recursive: true, mode: 0o700 });
    },
    close: () => db.close(),
  };
}
