// A service that answers the pages as a test tells it to, badly included: a
// cut answer, a connection dropped after the work, an answer that never
// comes. It listens on the address compiled into the pages, so the suite runs
// it in a network namespace of its own. Every request is recorded with its
// form fields and whether the client gave up on it.
import { createServer } from 'node:http';

const ORIGIN_HEADERS = (origin) => ({
  'Access-Control-Allow-Origin': origin ?? '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
  'Access-Control-Expose-Headers': 'X-Request-ID',
  'Access-Control-Max-Age': '600',
});

export const LANGUAGES = { auto_detect: true, translation: true, languages: [{ code: 'en', name: 'English' }] };

// Ways to answer, each (request record, response) => void.
export const answer = {
  json: (status, body, headers = {}) => (rec, res) => {
    res.writeHead(status, { 'Content-Type': 'application/json', ...rec.cors, ...headers });
    res.end(JSON.stringify(body));
  },
  // A 200 whose body stops half-way: the length promised, half of it sent.
  cut: (body) => (rec, res) => {
    const text = JSON.stringify(body);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...rec.cors });
    rec.dropped = true;
    res.write(text.slice(0, Math.floor(text.length / 2)), () => res.socket?.destroy());
  },
  // The work is done, then the connection goes without an answer byte.
  drop: () => (rec, res) => {
    rec.dropped = true;
    res.socket?.destroy();
  },
  // No answer until the client gives up (or the service stops).
  hold: () => () => undefined,
};

export class FakeService {
  constructor(url) {
    this.url = new URL(url);
    this.requests = [];
    this.routes = new Map();
    this.server = createServer((req, res) => this.handle(req, res));
    this.server.keepAliveTimeout = 30000;
    this.sockets = new Set();
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.served = 0;
      socket.on('close', () => this.sockets.delete(socket));
    });
  }

  start() {
    return new Promise((ok, fail) => {
      this.server.once('error', fail);
      this.server.listen(Number(this.url.port), this.url.hostname, ok);
    });
  }

  async stop() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((ok) => this.server.close(ok));
  }

  // The next requests to "METHOD /path" get these answers in turn; the last
  // one stays for every later request.
  on(route, ...answers) {
    this.routes.set(route, answers);
  }

  received(route) {
    return this.requests.filter((r) => `${r.method} ${r.path}` === route);
  }

  next(route) {
    const answers = this.routes.get(route);
    if (!answers?.length) return null;
    return answers.length > 1 ? answers.shift() : answers[0];
  }

  async handle(req, res) {
    const path = new URL(req.url, this.url).pathname;
    const cors = ORIGIN_HEADERS(req.headers.origin);
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const rec = {
      method: req.method,
      path,
      cors,
      // Whether this request came on a connection that had served one before.
      reused: req.socket.served++ > 0,
      fields: {},
      // The client closed the connection before any answer (an abort).
      aborted: false,
      answered: false,
      dropped: false,
    };
    this.requests.push(rec);
    res.on('finish', () => (rec.answered = true));
    res.on('close', () => {
      if (!rec.answered && !rec.dropped) rec.aborted = true;
    });
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const type = req.headers['content-type'] ?? '';
    if (type.startsWith('multipart/form-data')) {
      const form = await new Request(this.url, { method: 'POST', headers: { 'content-type': type }, body: Buffer.concat(chunks) }).formData();
      for (const [key, value] of form) rec.fields[key] = typeof value === 'string' ? value : { size: value.size, type: value.type };
    }
    const route = `${req.method} ${path}`;
    const respond = this.next(route) ?? this.fallback(route);
    respond(rec, res);
  }

  fallback(route) {
    if (route === 'GET /v1/languages') return answer.json(200, LANGUAGES);
    if (route === 'POST /v1/transcribe') return answer.json(200, { text: 'This is a dictation test.', word_count: 5 });
    return answer.json(200, {});
  }
}
