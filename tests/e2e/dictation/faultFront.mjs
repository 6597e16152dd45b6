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
//   as an answer that is slow on the way back.
//
// Like the service it closes connections idle for 5 s (Node's default), so
// after a pause the program's next request comes on a new connection.
import http from 'node:http';

export function createFaultFront({ port, target }) {
  const drops = new Map(); // "METHOD path" -> answers still to drop
  const holding = new Set();
  let held = [];
  const holdingAnswers = new Set();
  let heldAnswers = []; // {key, deliver}
  const seen = []; // {method, path, fate}

  function pass(req, res, body, { dropAnswer = false, holdAnswer = null } = {}) {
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
            return;
          }
          const deliver = () => {
            if (res.destroyed) return;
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

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const path = req.url.split('?')[0];
      const key = `${req.method} ${path}`;
      const toDrop = drops.get(key) ?? 0;
      if (holding.has(key)) {
        seen.push({ method: req.method, path, fate: 'held' });
        held.push({ req, res, body });
      } else if (holdingAnswers.has(key)) {
        seen.push({ method: req.method, path, fate: 'answer held' });
        pass(req, res, body, { holdAnswer: key });
      } else if (toDrop > 0) {
        drops.set(key, toDrop - 1);
        seen.push({ method: req.method, path, fate: 'answer dropped' });
        pass(req, res, body, { dropAnswer: true });
      } else {
        seen.push({ method: req.method, path, fate: 'passed' });
        pass(req, res, body);
      }
    });
  });

  return {
    seen,
    listen: () => new Promise((ok, fail) => server.once('error', fail).listen(port, '127.0.0.1', ok)),
    close: () => new Promise((ok) => {
      server.close(() => ok());
      server.closeAllConnections();
    }),
    dropAnswers(request, n) {
      drops.set(request, n);
    },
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
      holding.clear();
      held = [];
      holdingAnswers.clear();
      heldAnswers = [];
    },
  };
}
