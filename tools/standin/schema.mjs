// The tables of the local service's database, the columns each version of
// them must have, and the steps that take an older database to this version.
export const SCHEMA_VERSION = 3;
// "Solv" in the database header, so this service knows its own file before
// it opens it, and another program's file is never written to.
export const APPLICATION_ID = 0x536f6c76;

export const SCHEMA = `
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
  audio_file TEXT,
  request_id TEXT
);
CREATE INDEX history_email ON history(email, id);
CREATE INDEX history_request ON history(email, request_id) WHERE request_id IS NOT NULL;
CREATE TABLE doomed (name TEXT PRIMARY KEY);
`;

// The columns each version's tables must have; a database that lacks one
// is refused rather than failing at its first request.
const COLUMNS_1 = {
  meta: ['key', 'value'],
  users: ['email', 'salt', 'hash', 'save_audio', 'dictionary', 'words_used', 'word_limit', 'resets_at'],
  tokens: ['hash', 'email'],
  history: ['id', 'email', 'created_at', 'status', 'text', 'word_count', 'language', 'translated', 'audio_seconds', 'audio_type', 'audio_file'],
};
const COLUMNS_2 = { ...COLUMNS_1, tokens: [...COLUMNS_1.tokens, 'last_used'], doomed: ['name'] };
const COLUMNS_3 = { ...COLUMNS_2, history: [...COLUMNS_2.history, 'request_id'] };
export const columnsOf = (version) => [COLUMNS_1, COLUMNS_1, COLUMNS_2, COLUMNS_3][version];

// Each step takes the database from the version before it to its own.
export const MIGRATIONS = {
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
  // The request_id a transcription was sent with, so that a repeat of it
  // finds its item also after a restart.
  3(db) {
    db.exec(`ALTER TABLE history ADD COLUMN request_id TEXT;
             CREATE INDEX history_request ON history(email, request_id) WHERE request_id IS NOT NULL;`);
  },
};
