// A fault front: an HTTP proxy on the service's address, in front of the
// stand-in on a port of its own, that lets a test break the exchange where a
// real network breaks it. It passes everything on unless told otherwise:
//
// - dropAnswers(request, n): the next n requests ("POST /v1/transcribe", a
//   method and a path) go to the service, which does the work and answers,
//   and then the connection to the program is closed without a byte of that
//   answer, as a link lost on the way back;
// - hold(request): every such request is read and never answered (nor
//   passed on) until release(), which passes the held ones on late;
// - holdAnswers(request): every such request goes to the service, which
//   answers at once, and its answer reaches the program only at release(),
//   as an answer that is slow on the way back;
// - spoil(request, n, how): the next n such requests go to the service,
//   which does the work, and the program gets in place of its answer
//   'cut': the head and half the body, then the connection closed, or
//   'gateway': a proxy's HTML page with status 502;
// - downFor(ms): the front stops listening and drops every connection, as
//   a service that crashed, and listens again ms later. With dropAnswers'
//   { thenDownMs } it goes down as the dropped answer is lost.
//
// Like the service it closes connections idle for 5 s (Node's default), so
// after a pause the program's next request comes on a new connection.
import http from 'node:http';

export function createFaultFront({ port, target }) {
  const drops = new Map(); // "METHOD path" -> {n: answers still to drop, thenDownMs}
  const spoils = new Map(); // "METHOD path" -> {n, how}
  const holding = new Set();
  let held = [];
  const holdingAnswers = new Set();
  let heldAnswers = []; // {key, deliver}
  const seen = []; // {method, path, fate}

  let up = false;
  let server;
  const listen = () => new Promise((ok, fail) => server.once('error', fail).listen(port, '127.0.0.1', () => {
    up = true;
    ok();
  }));
  const goDown = () => {
    up = false;
    server.close();
    server.closeAllConnections();
  };
  let comingBack;
  function downFor(ms) {
    goDown();
    comingBack = new Promise((ok) => setTimeout(ok, ms)).then(listen);
    return comingBack;
  }

  function spoiled(res, answer, body, how) {
    if (how === 'cut') {
      res.writeHead(answer.statusCode, { ...answer.headers, 'content-length': body.length });
      res.write(body.subarray(0, Math.floor(body.length / 2)), () => res.socket?.destroy());
    } else {
      const page = Buffer.from('<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>');
      res.writeHead(502, 'Bad Gateway', {
        'content-type': 'text/html',
        'content-length': page.length,
        'access-control-allow-origin': answer.headers['access-control-allow-origin'] ?? '*',
      });
      res.end(page);
    }
  }

  function pass(req, res, body, { dropAnswer = false, thenDownMs, spoil, holdAnswer = null } = {}) {
    const out = http.request(
      {
        host: target.hostname,
        port: target.port,
        method: req.method,
        path: req.url,
        // The service answers only to its own address, as a reverse proxy names it.
        headers: { ...req.headers, host: target.host },
        agent: false,
      },
      (answer) => {
        const chunks = [];
        answer.on('data', (c) => chunks.push(c));
        answer.on('end', () => {
          if (dropAnswer) {
            req.socket.destroy();
            if (thenDownMs !== undefined) downFor(thenDownMs);
            return;
          }
          const deliver = () => {
            if (res.destroyed) return;
            if (spoil) {
              spoiled(res, answer, Buffer.concat(chunks), spoil);
              return;
            }
            res.writeHead(answer.statusCode, answer.headers);
            res.end(Buffer.concat(chunks));
          };
          if (holdAnswer !== null) heldAnswers.push({ key: holdAnswer, deliver });
          else deliver();
        });
      },
    );
    out.on('error', () => req.socket.destroy());
    out.end(body);
  }

  server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const path = req.url.split('?')[0];
      const key = `${req.method} ${path}`;
      const drop = drops.get(key);
      const spoil = spoils.get(key);
      if (holding.has(key)) {
        seen.push({ method: req.method, path, fate: 'held' });
        held.push({ req, res, body });
      } else if (holdingAnswers.has(key)) {
        seen.push({ method: req.method, path, fate: 'answer held' });
        pass(req, res, body, { holdAnswer: key });
      } else if (drop?.n > 0) {
        drop.n--;
        seen.push({ method: req.method, path, fate: 'answer dropped' });
        pass(req, res, body, { dropAnswer: true, thenDownMs: drop.thenDownMs });
      } else if (spoil?.n > 0) {
        spoil.n--;
        seen.push({ method: req.method, path, fate: `answer ${spoil.how}` });
        pass(req, res, body, { spoil: spoil.how });
      } else {
        seen.push({ method: req.method, path, fate: 'passed' });
        pass(req, res, body);
      }
    });
  });

  return {
    seen,
    listen,
    close: async () => {
      await comingBack;
      await new Promise((ok) => {
        server.close(() => ok());
        server.closeAllConnections();
      });
    },
    dropAnswers(request, n, { thenDownMs } = {}) {
      drops.set(request, { n, thenDownMs });
    },
    spoil(request, n, how) {
      spoils.set(request, { n, how });
    },
    downFor,
    // Whether it listens (again).
    isUp: () => up,
    hold(request) {
      holding.add(request);
    },
    holdAnswers(request) {
      holdingAnswers.add(request);
    },
    // Answers the service gave to such requests that are still held.
    heldAnswerCount: (request) => heldAnswers.filter((h) => h.key === request).length,
    // Such requests held, whose sender may long have given up.
    heldCount: (request) => held.filter((h) => `${h.req.method} ${h.req.url.split('?')[0]}` === request).length,
    release() {
      holding.clear();
      holdingAnswers.clear();
      const late = held;
      held = [];
      for (const { req, res, body } of late) pass(req, res, body);
      const answers = heldAnswers;
      heldAnswers = [];
      for (const { deliver } of answers) deliver();
    },
    reset() {
      drops.clear();
      spoils.clear();
      holding.clear();
      held = [];
      holdingAnswers.clear();
      heldAnswers = [];
    },
  };
}
