// The recording files beside the database. A recording is received into a
// file under `incoming`, renamed into `recordings` and then named by the row
// that is committed. It is removed only when the user deletes it, and the
// database notes each removal before the file goes, so a crash in between
// is finished at the next start. A file no row names is never deleted: it is
// moved aside into a folder of its own.
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, truncateSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { INCOMING, RECORDINGS, UNCLAIMED } from './database.mjs';
import { fsyncDir, isDiskFull, isTemporary, listing, removeQuietly } from './files.mjs';

export function createRecordings(dir, db, notices) {
  const recordings = join(dir, RECORDINGS);
  const incoming = join(dir, INCOMING);
  const unclaimed = join(dir, UNCLAIMED);
  const q = (sql) => db.prepare(sql);
  const st = {
    doom: q(`INSERT OR IGNORE INTO doomed (name) VALUES (?)`),
    undoom: q(`DELETE FROM doomed WHERE name = ?`),
    doomedAll: q(`SELECT name FROM doomed`),
    dropAudioNamed: q(`UPDATE history SET audio_file = NULL, audio_type = NULL WHERE audio_file = ?`),
    allFiles: q(`SELECT audio_file FROM history WHERE audio_file IS NOT NULL`),
  };
  const fileOf = (name) => join(recordings, name);

  // Removes the files, noting them in the database first: a crash in
  // between is finished at the next start. On a full disk the note cannot
  // be written, and the caller's commit could not be either: the files are
  // then emptied in place, which frees their room and needs none, and go
  // once that commit is in (done()). No recording is ever kept empty, so an
  // empty one a row names is a removal a crash interrupted, finished at the
  // next start like a noted one. Answers which went (a file already
  // missing counts as gone), which could not be removed and which wait for
  // done(). The caller settles the notes (settled()) with the rows it
  // changes.
  function remove(names) {
    const gone = new Set();
    const failed = new Set();
    const emptied = [];
    if (names.length === 0) return { gone, failed, emptied };
    let noted = true;
    try {
      db.transaction(() => names.forEach((n) => st.doom.run(n)))();
    } catch (e) {
      if (!isDiskFull(e)) throw e;
      noted = false;
    }
    for (const name of names) {
      try {
        if (noted) unlinkSync(fileOf(name));
        else {
          truncateSync(fileOf(name), 0);
          emptied.push(name);
        }
        gone.add(name);
      } catch (e) {
        (e.code === 'ENOENT' ? gone : failed).add(name);
      }
    }
    return { gone, failed, emptied };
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
    // Emptied by a removal on a full disk that did not finish: nothing is
    // left to keep, and its row loses the recording.
    const empty = listing(recordings).filter((n) => {
      const info = statSync(fileOf(n));
      return !isTemporary(n) && info.isFile() && info.size === 0;
    });
    if (empty.length > 0) {
      db.transaction(() => empty.forEach((n) => st.dropAudioNamed.run(n)))();
      for (const name of empty) removeQuietly(fileOf(name));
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

  return {
    incoming,
    // Moves a received file (on the same disk) into place; answers the name
    // its row keeps.
    place(path) {
      const name = `${randomUUID()}.audio`;
      renameSync(path, fileOf(name));
      return name;
    },
    // The row naming it is committed: the rename is made lasting.
    flush() {
      try {
        fsyncDir(recordings);
      } catch (e) {
        // The item is saved and answered as such; the rename is made
        // lasting with the file system's next commit.
        console.error(`solvari stand-in: could not flush ${recordings}: ${e.message}`);
      }
    },
    // A placed file whose row was not committed.
    discard: (name) => removeQuietly(fileOf(name)),
    read: (name) => readFileSync(fileOf(name)),
    remove,
    // The emptied files of a removal whose rows are committed go.
    done: ({ emptied }) => emptied.forEach((n) => removeQuietly(fileOf(n))),
    // The removals of these names are settled (inside the caller's
    // transaction).
    settled: (names) => names.forEach((n) => st.undoom.run(n)),
    tidy() {
      try {
        tidy();
      } catch (e) {
        // Nothing is lost when the tidying cannot finish (a full disk, say):
        // what it did not do waits for the next start.
        notices.push(`could not tidy ${dir}: ${e.message}`);
      }
    },
    // Every recording goes, and whatever was being received.
    clear() {
      for (const d of [recordings, incoming]) {
        rmSync(d, { recursive: true, force: true });
        mkdirSync(d, { recursive: true, mode: 0o700 });
      }
    },
  };
}
