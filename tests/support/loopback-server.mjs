// The one way the tests serve HTTP (the page's files, the stand-in update server of
// tools/update-server.mjs): on 127.0.0.1 only, on the port asked for or one the system picks.
import http from 'node:http';

// Resolves once the server listens with { server, port, url (no trailing slash), close() };
// close ends the connections still open too, so that it never waits for a client to hang up.
export function serveOnLoopback(handler, { port = 0 } = {}) {
  const server = http.createServer(handler);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const chosen = server.address().port;
      const close = () => new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
      });
      resolve({ server, port: chosen, url: `http://127.0.0.1:${chosen}`, close });
    });
  });
}
