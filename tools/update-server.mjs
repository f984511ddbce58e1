#!/usr/bin/env node
// A small stand-in for the maker's update server, for trying the update banner by hand and for
// the tests. It answers GET /api/updates/check on 127.0.0.1 with a reply you choose, prints
// the port it listens on as its first line, and then one line per request.
//
//   node tools/update-server.mjs --port 8731 --version 1.0.5 --url /downloads/mac --notes "Fixes"
//   node tools/update-server.mjs --status 404 --html          # an HTML error page
//   node tools/update-server.mjs --body 'not json'            # any raw body
//   node tools/update-server.mjs --lifetime 60                # stop by itself after 60 s
//
// Without --port (or with --port 0) the system picks a free port. Point a build at it with
//   cmake -S . -B build-updates -DVOCANTO_SERVER_URL=http://127.0.0.1:8731
// and start that build: the banner offers the version given here.
// The module also exports startUpdateServer() for tests that run it in-process.
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { serveOnLoopback } from '../tests/support/loopback-server.mjs';

export const CHECK_PATH = '/api/updates/check';

function errorPage(status) {
  const title = `${status} ${http.STATUS_CODES[status] || 'Error'}`;
  return `<!DOCTYPE html>\n<html><head><title>${title}</title></head>` +
    `<body><h1>${title}</h1><p>The requested URL was not found on this server.</p></body></html>\n`;
}

// What the check answers with, from the options: { status, type, body }.
export function checkReply({ version, url, notes, status = 200, html = false, body } = {}) {
  if (body !== undefined) return { status, type: 'text/plain; charset=utf-8', body: String(body) };
  if (html) return { status, type: 'text/html; charset=utf-8', body: errorPage(status) };
  const reply = {};
  if (version !== undefined) reply.version = version;
  if (url !== undefined) reply.url = url;
  if (notes !== undefined) reply.notes = notes;
  return { status, type: 'application/json', body: JSON.stringify(reply) };
}

// Starts the server; resolves with { port, url, requests, close() }. options as checkReply,
// plus port (0 = any free one), log (a function given each request line) and lifetime (seconds,
// 0 = until closed).
export async function startUpdateServer(options = {}) {
  const { port = 0, log = () => {}, lifetime = 0 } = options;
  const requests = [];
  const served = await serveOnLoopback((req, res) => {
    requests.push({ method: req.method, url: req.url });
    const path = req.url.split('?')[0];
    const reply = req.method === 'GET' && path === CHECK_PATH
      ? checkReply(options)
      : { status: 404, type: 'text/plain; charset=utf-8', body: 'not found\n' };
    log(`${req.method} ${req.url} ${reply.status}`);
    res.writeHead(reply.status, { 'content-type': reply.type, 'cache-control': 'no-store', connection: 'close' });
    res.end(reply.body);
  }, { port });
  let timer = null;
  const close = () => {
    if (timer) clearTimeout(timer);
    return served.close();
  };
  if (lifetime > 0) {
    timer = setTimeout(close, lifetime * 1000);
    timer.unref();
  }
  return { port: served.port, url: served.url, requests, close };
}

function parseArguments(argv) {
  const options = {};
  const valueOf = (i, name) => {
    if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    switch (name) {
      case '--port': options.port = Number(valueOf(i, name)); i++; break;
      case '--version': options.version = valueOf(i, name); i++; break;
      case '--url': options.url = valueOf(i, name); i++; break;
      case '--notes': options.notes = valueOf(i, name); i++; break;
      case '--status': options.status = Number(valueOf(i, name)); i++; break;
      case '--body': options.body = valueOf(i, name); i++; break;
      case '--lifetime': options.lifetime = Number(valueOf(i, name)); i++; break;
      case '--html': options.html = true; break;
      default: throw new Error(`unknown argument: ${name}`);
    }
  }
  for (const key of ['port', 'status', 'lifetime']) {
    if (key in options && !(Number.isInteger(options[key]) && options[key] >= 0)) throw new Error(`--${key} must be a whole number`);
  }
  return options;
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(`update-server: ${error.message}`);
    process.exit(2);
  }
  const server = await startUpdateServer({ ...options, log: (line) => console.log(line) });
  console.log(server.port);
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();
