// Serves web/ over loopback for the browser suite, the way a plain web server would.
// Options: listDirectories (an HTML index for folders, as many servers give),
// hide (paths answered 404, e.g. to take the deck catalogue away).
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveOnLoopback } from './loopback-server.mjs';

export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/x-wav',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
};

export async function startStaticServer({ root = WEB_ROOT, listDirectories = false, hide = [] } = {}) {
  const hidden = new Set(hide.map((p) => (p.startsWith('/') ? p : '/' + p)));
  const { url, close } = await serveOnLoopback(async (req, res) => {
    try {
      const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (hidden.has(urlPath)) return send(res, 404, 'text/plain', 'not found');
      const file = path.join(root, urlPath);
      if (!file.startsWith(root)) return send(res, 403, 'text/plain', 'forbidden');
      const stat = await fs.stat(file).catch(() => null);
      if (!stat) return send(res, 404, 'text/plain', 'not found');
      if (stat.isDirectory()) {
        if (!urlPath.endsWith('/')) {
          res.writeHead(301, { Location: urlPath + '/' });
          return res.end();
        }
        const index = path.join(file, 'index.html');
        if (await fs.stat(index).catch(() => null)) return sendFile(req, res, index);
        if (!listDirectories) return send(res, 404, 'text/plain', 'not found');
        const names = (await fs.readdir(file)).filter((n) => !hidden.has(urlPath + n)).sort();
        const links = names.map((n) => `<li><a href="./${encodeURI(n)}">${n}</a></li>`).join('\n');
        return send(res, 200, 'text/html; charset=utf-8', `<!DOCTYPE html><html><body><ul>\n${links}\n</ul></body></html>`);
      }
      return sendFile(req, res, file);
    } catch (err) {
      send(res, 500, 'text/plain', String(err));
    }
  });
  return { url: url + '/', close };
}

async function sendFile(req, res, file) {
  const body = await fs.readFile(file);
  const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
  res.end(req.method === 'HEAD' ? undefined : body);
}

function send(res, status, type, text) {
  res.writeHead(status, { 'Content-Type': type });
  res.end(text);
}
