// A stand-in for the download server: HTTPS on 127.0.0.1 with a certificate
// from a certificate authority made for the test run (the program is told to
// trust that authority's file as its certificate store, verification stays on).

import { createServer } from 'node:https';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// ca.pem (the store the program trusts) and a server certificate for 127.0.0.1.
export function makeCertificates(dir) {
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Solvari test CA',
    '-keyout', 'ca.key', '-out', 'ca.pem'], dir);
  openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'server.key',
    '-out', 'server.csr'], dir);
  writeFileSync(join(dir, 'san.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'san.ext', '-out', 'server.pem'], dir);
  return { ca: join(dir, 'ca.pem'), key: join(dir, 'server.key'), cert: join(dir, 'server.pem') };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Answers /downloads/latest.json with `manifest` (204 while it is null) after
// `manifestDelayMs`, or with a 302 to `manifestRedirect` when that is set, and /downloads/<name> with `packages[name]` after
// `packageDelayMs` (only its first `stallAfterBytes` bytes when that is set). While `packageGate` (a promise) is
// set, a package trickles out 8 KiB a second, fast enough for the program to wait on, and the rest follows once the
// gate opens (`sent` of the request counts what went out). A test that holds the event loop (a synchronous child
// process) holds the trickle too: the program gives up after 30 s without data.
export async function startDownloadServer({ key, cert, port }) {
  const state = {
    manifest: null,
    manifestDelayMs: 0,
    packageDelayMs: 0,
    packages: {},
    requests: [],
    stallAfterBytes: null,
    manifestRedirect: null,
    packageGate: null,
  };
  const stalled = new Set();
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, async (req, res) => {
    const entry = { path: req.url, at: Date.now(), accept: req.headers.accept, agent: req.headers['user-agent'] };
    state.requests.push(entry);
    if (req.url === '/downloads/latest.json') {
      await sleep(state.manifestDelayMs);
      if (res.destroyed) return;
      if (state.manifestRedirect) {
        res.writeHead(302, { location: state.manifestRedirect }).end();
      } else if (!state.manifest) {
        res.writeHead(204).end();
      } else {
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(state.manifest));
      }
      entry.answeredAt = Date.now();
      return;
    }
    const name = req.url.replace(/^\/downloads\//, '');
    const body = state.packages[name];
    await sleep(state.packageDelayMs);
    if (res.destroyed) return;
    if (body && state.packageGate) {
      const gate = state.packageGate;
      let open = false;
      gate.then(() => (open = true));
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
      let sent = 0;
      while (!open && sent < body.length - 8192 && !res.destroyed) {
        res.write(body.subarray(sent, sent + 8192));
        sent += 8192;
        entry.sent = sent;
        await Promise.race([gate, sleep(1000)]);
      }
      await gate;
      if (res.destroyed) return;
      res.end(body.subarray(sent));
    } else if (!body) {
      res.writeHead(404).end();
    } else if (state.stallAfterBytes !== null) {
      // The head and the first bytes, then nothing while the connection stays open.
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
      res.write(body.subarray(0, state.stallAfterBytes));
      req.socket.once('close', () => (entry.closedAt = Date.now()));
      stalled.add(res);
    } else {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length }).end(body);
    }
    entry.answeredAt = Date.now();
  });
  await new Promise((ok, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', ok);
  });
  state.close = () => {
    for (const res of stalled) res.destroy();
    server.closeAllConnections?.();
    return new Promise((ok) => server.close(ok));
  };
  return state;
}
