// A small client of the service for its tests and benches: JSON requests
// with an optional bearer token, and requests with headers fetch() does not
// let a caller set (Host) or from another loopback address of this machine;
// and the filling of its disk to the last byte.
import http from 'node:http';
import { closeSync, openSync, writeSync } from 'node:fs';

// fetch() of base + path; a body that is not a text is sent as JSON.
export const request = (base, method, path, { body, token, headers = {} } = {}) =>
  fetch(base + path, {
    method,
    headers: {
      ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });

// Resolves to {status, headers, body (parsed JSON or undefined)}. The Host
// header is the service's own unless `headers` names another.
export function rawRequest(base, method, path, { headers = {}, body, localAddress } = {}) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: url.hostname, port: url.port, method, path, headers: { Host: url.host, ...headers }, localAddress },
      (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text ? JSON.parse(text) : undefined }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

// Appends to `path` until the disk it is on has not a byte left: ever
// smaller blocks, each until the disk refuses it.
export function fillDisk(path) {
  const fd = openSync(path, 'a');
  try {
    for (const size of [64 * 1024, 4096, 512, 1]) {
      const block = Buffer.alloc(size, 1);
      try {
        for (;;) writeSync(fd, block);
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
      }
    }
  } finally {
    closeSync(fd);
  }
}
