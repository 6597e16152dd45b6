// Small file-system steps the data folder's code shares.
import { closeSync, existsSync, fsyncSync, openSync, readdirSync, statfsSync, unlinkSync } from 'node:fs';

// A write that failed because the data folder has no room left.
export const isDiskFull = (e) => ['ENOSPC', 'EDQUOT', 'SQLITE_FULL'].includes(e?.code);

// Makes a rename or a new file in `path` lasting.
export function fsyncDir(path) {
  const fd = openSync(path, 'r');
  try {
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}

export function removeQuietly(path) {
  try {
    unlinkSync(path);
  } catch {
    // already gone
  }
}

export const listing = (dir) => (existsSync(dir) ? readdirSync(dir) : []);
export const isTemporary = (name) => name.endsWith('.tmp');

export function roomLeft(dir) {
  try {
    const s = statfsSync(dir);
    return s.bavail * s.bsize;
  } catch {
    return Infinity;
  }
}
