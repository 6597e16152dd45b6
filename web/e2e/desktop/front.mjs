// A front for the service stand-in, for answers the stand-in never gives (an
// odd id, a negative count) and answers a test holds back until it lets them
// go. Every request is passed on to the stand-in unless the test has set the
// answer for its method and address; each request's address is noted as it
// arrived, before anything resolved or decoded it, and whether the program
// gave up on it before it was answered.
import http from 'node:http';

// What an answer function yields to pass that request on to the stand-in after all.
export const PASS = Symbol('pass on');
// An answer that never comes.
export const NEVER = () => new Promise(() => {});

export function createFront(upstreamPort) {
  const seen = []; // {method, url, status once answered, abandoned}
  const answers = new Map(); // "METHOD url" -> () => reply | Promise<reply>
  let finished = 0;

  const reply = (req, res, { status = 200, type, body }) => {
    const headers = {
      // The pages' origin may read the answer, as from the stand-in itself.
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Expose-Headers': 'X-Request-ID',
      'X-Request-ID': `front-${seen.length}`,
      'Cache-Control': 'no-store',
    };
    if (body === undefined) {
      res.writeHead(status, headers).end();
    } else if (Buffer.isBuffer(body)) {
      res.writeHead(status, { ...headers, 'Content-Type': type, 'Content-Length': body.length }).end(body);
    } else {
      res.writeHead(status, { ...headers, 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    }
  };

  const passOn = (req, res) => {
    const out = http.request(
      // The stand-in answers only requests that name its own address.
      { host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url, headers: { ...req.headers, host: `127.0.0.1:${upstreamPort}` } },
      (up) => {
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
      },
    );
    out.on('error', () => res.destroy());
    req.pipe(out);
  };

  const server = http.createServer((req, res) => {
    const entry = { method: req.method, url: req.url };
    // The status once the answer has gone out in full.
    res.once('finish', () => {
      finished++;
      entry.status = res.statusCode;
    });
    // The program gave up on it before its answer went out.
    res.once('close', () => {
      if (!res.writableFinished) entry.abandoned = true;
    });
    if (req.method !== 'OPTIONS') seen.push(entry);
    const answer = answers.get(`${req.method} ${req.url}`);
    if (!answer) {
      passOn(req, res);
      return;
    }
    Promise.resolve()
      .then(answer)
      .then(
        (r) => {
          if (r === PASS) return passOn(req, res);
          req.resume();
          reply(req, res, r);
        },
        () => res.destroy(),
      );
  });

  return {
    server,
    seen,
    // How many answers have gone out in full.
    finished: () => finished,
    // The answer to `METHOD url` from now on: {status?, type?, body?}, or a
    // function that yields one or PASS (and may wait before it does, or
    // never yield: NEVER).
    answer(method, url, r) {
      answers.set(`${method} ${url}`, typeof r === 'function' ? r : () => r);
    },
    reset() {
      answers.clear();
      seen.length = 0;
    },
  };
}

// A WAV file of silence (8 kHz, 8-bit mono), long enough to be still playing
// while a test goes on.
export function silenceWav(seconds) {
  const samples = Math.round(seconds * 8000);
  const wav = Buffer.alloc(44 + samples, 0x80);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(8000, 24);
  wav.writeUInt32LE(8000, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples, 40);
  return wav;
}
