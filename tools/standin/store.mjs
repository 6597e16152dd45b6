// The local service's lasting data: accounts, sessions, history,
// dictionaries and settings as rows of one SQLite database (database.mjs
// opens it), recordings as files beside it (recordings.mjs).
//
// Every change is one transaction, so a crash or a kill at any moment leaves
// the last complete state.
import { createHash } from 'node:crypto';
import { openDatabase } from './database.mjs';
import { isDiskFull } from './files.mjs';
import { createRecordings } from './recordings.mjs';

export { DB_FILE, INCOMING, RECORDINGS, UNCLAIMED, StoreError, defaultDataDir } from './database.mjs';
export { isDiskFull } from './files.mjs';

// A session ends this long after its token was last used.
export const SESSION_MS = 30 * 24 * 3600 * 1000;
// How stale a token's last use may be before it is written again: a read
// does not write the database each time.
const TOUCH_MS = 3600 * 1000;

// Tokens are kept only as their hash: a copied database signs nobody in.
export const tokenHash = (token) => createHash('sha256').update(token).digest('hex');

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

// Opens the data in `dir`, making it when the folder has none. Throws a
// StoreError with what to do when the data cannot be used; nothing in the
// folder is changed then. `notices` gets what the start found and did that
// the user should know (recordings moved aside, a full disk).
export function openStore(dir, { now = () => Date.now(), notices = [] } = {}) {
  const db = openDatabase(dir, { now, notices });
  const files = createRecordings(dir, db, notices);
  files.tidy();

  const q = (sql) => db.prepare(sql);
  const st = {
    insertUser: q(`INSERT OR IGNORE INTO users (email, salt, hash, word_limit, resets_at) VALUES (?, ?, ?, ?, ?)`),
    user: q(`SELECT * FROM users WHERE email = ?`),
    rewriteUser: q(`UPDATE users SET salt = salt WHERE email = ?`),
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
                   audio_seconds, audio_type, audio_file, request_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`),
    itemOfRequest: q(`SELECT * FROM history WHERE email = ? AND request_id = ? ORDER BY id LIMIT 1`),
    history: q(`SELECT * FROM history WHERE email = ? ORDER BY id DESC LIMIT ?`),
    item: q(`SELECT * FROM history WHERE email = ? AND id = ?`),
    withAudio: q(`SELECT id, audio_file FROM history WHERE email = ? AND audio_file IS NOT NULL ORDER BY id DESC LIMIT ?`),
    dropAudio: q(`UPDATE history SET audio_file = NULL, audio_type = NULL WHERE id = ?`),
    countAudio: q(`SELECT count(*) AS n FROM history WHERE email = ? AND audio_file IS NOT NULL`),
    newest: q(`SELECT id, audio_file FROM history WHERE email = ? ORDER BY id DESC LIMIT ?`),
    deleteItem: q(`DELETE FROM history WHERE id = ?`),
    countItems: q(`SELECT count(*) AS n FROM history WHERE email = ?`),
    files: q(`SELECT id, audio_file FROM history WHERE email = ? AND audio_file IS NOT NULL`),
    deleteUser: q(`DELETE FROM users WHERE email = ?`),
  };

  // The rows of a removal, committed in the room it made; then its emptied
  // files go. A full disk that still has no room for them is told with how
  // many recordings were emptied all the same (`emptied` on the error).
  function commitRemoval(removal, change) {
    try {
      db.transaction(change)();
    } catch (e) {
      if (isDiskFull(e)) e.emptied = removal.emptied.length;
      throw e;
    }
    files.done(removal);
  }

  return {
    dir,
    incoming: files.incoming,
    // A new account with the session of `token` (if any), in one commit;
    // false when the address is taken. A taken address writes as much in
    // its commit (its row again, the session written and taken back), so
    // the time of the answer does not tell which addresses have accounts.
    createUser(email, password, usage, token) {
      return db.transaction(() => {
        if (st.user.get(email)) {
          st.rewriteUser.run(email);
          if (token) {
            st.insertToken.run(tokenHash(token), email, now());
            st.revokeToken.run(tokenHash(token));
          }
          return false;
        }
        st.insertUser.run(email, password.salt, password.hash, usage.wordLimit, usage.resetsAt);
        if (token) st.insertToken.run(tokenHash(token), email, now());
        return true;
      })();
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
      const file = audio ? files.place(audio.path) : null;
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
            item.requestId ?? null,
          );
          st.addWords.run(item.wordCount, email);
          return info.lastInsertRowid;
        })();
        if (file) files.flush();
        return toItem(st.item.get(email, id));
      } catch (e) {
        if (file) files.discard(file);
        throw e;
      }
    },
    history: (email, limit) => st.history.all(email, limit).map(toItem),
    // The item a transcription sent with this request_id left, if any.
    itemOfRequest(email, requestId) {
      const row = st.itemOfRequest.get(email, requestId);
      return row && toItem(row);
    },
    item(email, id) {
      if (!/^[1-9][0-9]{0,15}$/.test(id)) return undefined;
      const row = st.item.get(email, Number(id));
      return row && { ...toItem(row), audio_type: row.audio_type, audio_file: row.audio_file };
    },
    readAudio: (item) => files.read(item.audio_file),

    // Bulk deletions in batches. Each answers {deleted, more, failed}:
    // `failed` counts the items whose recording could not be removed; they
    // stay as they were and are not counted as deleted.
    deleteRecordings(email, batch) {
      const rows = st.withAudio.all(email, batch);
      const removal = files.remove(rows.map((r) => r.audio_file));
      const { gone, failed } = removal;
      commitRemoval(removal, () => {
        for (const r of rows) if (gone.has(r.audio_file)) st.dropAudio.run(r.id);
        files.settled(rows.map((r) => r.audio_file));
      });
      return { deleted: gone.size, more: st.countAudio.get(email).n > 0, failed: failed.size };
    },
    deleteHistory(email, batch) {
      const rows = st.newest.all(email, batch);
      const withFile = rows.filter((r) => r.audio_file);
      const removal = files.remove(withFile.map((r) => r.audio_file));
      const { failed } = removal;
      let deleted = 0;
      commitRemoval(removal, () => {
        for (const r of rows) {
          if (r.audio_file && failed.has(r.audio_file)) continue;
          st.deleteItem.run(r.id);
          deleted++;
        }
        files.settled(withFile.map((r) => r.audio_file));
      });
      return { deleted, more: st.countItems.get(email).n > 0, failed: failed.size };
    },
    // The whole account goes only once all its recordings have; else the
    // recordings that went are dropped from their items and it stays.
    deleteAccount(email) {
      const n = st.countItems.get(email).n;
      const rows = st.files.all(email);
      const removal = files.remove(rows.map((r) => r.audio_file));
      const { gone, failed } = removal;
      commitRemoval(removal, () => {
        if (failed.size === 0) st.deleteUser.run(email); // tokens and history go with it
        else for (const r of rows) if (gone.has(r.audio_file)) st.dropAudio.run(r.id);
        files.settled(rows.map((r) => r.audio_file));
      });
      return { deleted: failed.size === 0 ? n : 0, more: false, failed: failed.size };
    },

    // Forget everything (the test control's reset).
    clear() {
      db.transaction(() => {
        db.exec(`DELETE FROM tokens; DELETE FROM history; DELETE FROM users; DELETE FROM doomed;`);
      })();
      files.clear();
    },
    close: () => db.close(),
  };
}
