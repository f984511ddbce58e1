// Two Syncthing instances on loopback that keep one shared folder in step, for the sync tests.
// Each has a home of its own; its network settings are written into its config before the first
// start (set later over the REST API they come too late), so that it never looks beyond
// 127.0.0.1: no global or local discovery, no relays, no NAT traversal, no usage reports, no
// upgrades, no crash reports.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import crypto from 'node:crypto';

const run = promisify(execFile);

// Calls `check` until it returns a true value (which it returns) or the time is up.
export async function waitFor(check, { timeoutMs = 30000, intervalMs = 100, what = 'a condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError = null;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

const OFFLINE_OPTIONS = {
  globalAnnounceEnabled: 'false',
  localAnnounceEnabled: 'false',
  relaysEnabled: 'false',
  natEnabled: 'false',
  startBrowser: 'false',
  crashReportingEnabled: 'false',
  urAccepted: '-1',
  autoUpgradeIntervalH: '0',
  // With the default of 60 s, a link resumed after a pause can wait a long time to come back.
  reconnectionIntervalS: '5',
  // Loopback counts as a local network, where rate limits apply only with this: the tests that
  // slow a transfer down to catch it midway need the limit they set to hold.
  limitBandwidthInLan: 'true',
};

function setOption(config, name, value) {
  const pattern = new RegExp(`<${name}>[^<]*</${name}>`);
  if (!pattern.test(config)) throw new Error(`config.xml has no <${name}>`);
  return config.replace(pattern, `<${name}>${value}</${name}>`);
}

// Each instance listens on ports that the kernel gives it (port 0), so that no other program on
// the machine can take a port between its choice and its use; the ports are read from the lines in
// which the instance says where it listens.
const GUI_LISTENING = /GUI and API listening on 127\.0\.0\.1:(\d+)/;
const SYNC_LISTENING = /TCP listener \(127\.0\.0\.1:(\d+)\) starting/;

class SyncthingInstance {
  constructor(name, home, { apiKey, deviceId }) {
    Object.assign(this, { name, home, apiKey, deviceId });
    this.listenPort = null;
    this.guiPort = null;
    this.peer = null;
    this.knowsPeer = false; // the peer is among this instance's devices
    this.afterRestart = null; // what a start once the pair runs waits for
    this.process = null;
    this.output = '';
  }

  get address() {
    return `tcp://127.0.0.1:${this.listenPort}`;
  }

  async api(method, route, body) {
    const response = await fetch(`http://127.0.0.1:${this.guiPort}${route}`, {
      method,
      headers: { 'X-API-Key': this.apiKey, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${this.name} ${method} ${route}: ${response.status} ${await response.text()}`);
    const text = await response.text();
    return text ? JSON.parse(text) : null;
  }

  // One process: without STMONITORED a monitor starts a child, and stopping the monitor's pid
  // would leave the child running.
  // Started again after a kill, it listens on new ports: the peer, if it runs, is told the new
  // address (it would find this one anyway once this one dials it).
  async start() {
    this.listenPort = null;
    this.guiPort = null;
    this.process = spawn('syncthing', [
      'serve', `--home=${this.home}`, '--no-browser', '--no-restart', '--no-upgrade',
      '--gui-address=http://127.0.0.1:0', `--gui-apikey=${this.apiKey}`,
    ], {
      env: { ...process.env, STMONITORED: '1', STNODEFAULTFOLDER: '1', STNOUPGRADE: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let lines = '';
    const keep = (chunk) => {
      this.output = (this.output + chunk).slice(-20000);
      if (this.guiPort !== null && this.listenPort !== null) return;
      lines += chunk;
      this.guiPort ??= Number(GUI_LISTENING.exec(lines)?.[1] ?? NaN) || null;
      this.listenPort ??= Number(SYNC_LISTENING.exec(lines)?.[1] ?? NaN) || null;
    };
    this.process.stdout.on('data', keep);
    this.process.stderr.on('data', keep);
    const exited = new Promise((resolve) => this.process.once('exit', resolve));
    this.exited = exited;
    await waitFor(() => {
      if (this.process.exitCode !== null) throw new Error(`${this.name} exited`);
      return this.guiPort !== null && this.listenPort !== null;
    }, { what: `${this.name} to say where it listens (output: ${this.output.slice(-500)})` });
    await waitFor(async () => (await this.api('GET', '/rest/system/ping')).ping === 'pong', {
      what: `${this.name} to answer its REST API (output: ${this.output.slice(-500)})`,
    });
    if (this.peer?.isRunning() && this.peer.knowsPeer) {
      await this.peer.api('PATCH', `/rest/config/devices/${this.deviceId}`, { addresses: [this.address] });
      await this.afterRestart?.();
    }
  }

  isRunning() {
    return Boolean(this.process) && this.process.exitCode === null && this.process.signalCode === null &&
      this.guiPort !== null;
  }

  // SIGKILL, as a crash or a power cut would stop it.
  async kill() {
    if (!this.process || this.process.exitCode !== null || this.process.signalCode !== null) return;
    this.process.kill('SIGKILL');
    await this.exited;
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null || this.process.signalCode !== null) return;
    this.process.kill('SIGTERM');
    const stopped = await Promise.race([this.exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
    if (!stopped) await this.kill();
  }

  // Pausing and resuming change the instance's config, which it saves to config.xml on its own
  // time: each waits until the saved config says so, so that a kill right after cannot bring the
  // instance back in the other state (a restart with its peer still paused never reconnects).
  async pause() {
    await this.api('POST', '/rest/system/pause');
    await this.savedPaused(true);
  }

  async resume() {
    await this.api('POST', '/rest/system/resume');
    await this.savedPaused(false);
  }

  savedPaused(paused) {
    const configFile = path.join(this.home, 'config.xml');
    return waitFor(() => fs.readFileSync(configFile, 'utf8').includes('<paused>true</paused>') === paused, {
      what: `${this.name}'s saved config to say ${paused ? 'paused' : 'resumed'}`,
    });
  }

  // Whether this instance has all of the folder that the peer has, and has nothing left to pull.
  async inSyncWith(peer, folderId) {
    const completion = await this.api('GET', `/rest/db/completion?folder=${folderId}&device=${peer.deviceId}`);
    const status = await this.api('GET', `/rest/db/status?folder=${folderId}`);
    return completion.completion === 100 && status.state === 'idle' && status.needTotalItems === 0;
  }
}

// Makes the keys and the config of one instance and writes the loopback-only settings into it.
async function prepare(name, root) {
  const home = path.join(root, `${name}-home`);
  const { stdout, stderr } = await run('syncthing', ['generate', `--home=${home}`, '--no-default-folder']);
  const found = /Device ID:\s*([A-Z0-9-]+)/.exec(stdout + stderr);
  if (!found) throw new Error(`syncthing generate printed no device id: ${stdout}${stderr}`);
  const configFile = path.join(home, 'config.xml');
  let config = fs.readFileSync(configFile, 'utf8');
  config = setOption(config, 'listenAddress', 'tcp://127.0.0.1:0');
  for (const [option, value] of Object.entries(OFFLINE_OPTIONS)) config = setOption(config, option, value);
  fs.writeFileSync(configFile, config);
  return new SyncthingInstance(name, home, { apiKey: crypto.randomBytes(16).toString('hex'), deviceId: found[1] });
}

// Starts two instances that share `folderId`, kept in folders[0] on the first and folders[1] on
// the second, and waits until both are in sync with each other. Returns {a, b, folderId, stop}.
export async function startSyncthingPair({ folders, folderId = 'vocanto-sync-test' }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-syncthing-'));
  const a = await prepare('a', root);
  const b = await prepare('b', root);
  a.peer = b;
  b.peer = a;
  const pair = {
    a, b, folderId, root,
    async stop() {
      await Promise.all([a.stop(), b.stop()]);
      fs.rmSync(root, { recursive: true, force: true });
    },
    // Until a file written in each copy shows in the other: the link is up and each engine
    // watches its folder. A change made before an engine's watcher has started would wait for
    // the hourly rescan, so the file is written again, once a second, until it arrives; then it
    // goes on both sides. Outside vocanto-sync, it is nothing the apps read.
    async waitForFlow(timeoutMs = 30000) {
      for (const [writer, reader, side] of [[folders[0], folders[1], 'a'], [folders[1], folders[0], 'b']]) {
        const name = `.vocanto-probe-${side}`;
        const token = crypto.randomBytes(8).toString('hex');
        let written = 0;
        await waitFor(() => {
          if (Date.now() - written > 1000) {
            fs.writeFileSync(path.join(writer, name), `${token} ${Date.now()}`);
            written = Date.now();
          }
          const arrived = fs.existsSync(path.join(reader, name)) && fs.readFileSync(path.join(reader, name), 'utf8');
          return arrived && arrived.startsWith(token);
        }, { timeoutMs, what: `a change in ${side}'s copy to reach the other` }).catch(async (err) => {
          err.message += `\n${await pair.describe()}`;
          throw err;
        });
        fs.rmSync(path.join(writer, name), { force: true });
        await waitFor(() => !fs.existsSync(path.join(reader, name)), { timeoutMs, what: `a removal in ${side}'s copy to reach the other` });
      }
    },
    // What each engine says of its link and its copy of the folder, and its last lines: for the
    // message of a test that waited in vain.
    async describe() {
      const parts = [];
      for (const [self, peer] of [[a, b], [b, a]]) {
        const ask = (route) => self.api('GET', route).catch((err) => ({ error: err.message }));
        const connections = await ask('/rest/system/connections');
        const link = connections.connections?.[peer.deviceId] || connections;
        parts.push(`--- ${self.name}: link ${JSON.stringify(link)}\n` +
          `status ${JSON.stringify(await ask(`/rest/db/status?folder=${folderId}`))}\n` +
          `completion of ${peer.name} ${JSON.stringify(await ask(`/rest/db/completion?folder=${folderId}&device=${peer.deviceId}`))}\n` +
          self.output.slice(-1500));
      }
      return parts.join('\n');
    },
    async waitInSync(timeoutMs = 30000) {
      await waitFor(async () => (await a.inSyncWith(b, folderId)) && (await b.inSyncWith(a, folderId)), {
        timeoutMs, what: 'both folders to be in sync',
      });
    },
  };
  try {
    await a.start();
    await b.start();
    for (const [self, peer, folder] of [[a, b, folders[0]], [b, a, folders[1]]]) {
      fs.mkdirSync(folder, { recursive: true });
      await self.api('POST', '/rest/config/devices', {
        deviceID: peer.deviceId, name: peer.name, addresses: [peer.address], autoAcceptFolders: false,
      });
      self.knowsPeer = true;
      await self.api('POST', '/rest/config/folders', {
        id: folderId, label: folderId, path: folder, type: 'sendreceive',
        devices: [{ deviceID: self.deviceId }, { deviceID: peer.deviceId }],
        fsWatcherEnabled: true, fsWatcherDelayS: 1, rescanIntervalS: 3600,
      });
    }
    // The link drops once just after the folder is shared: wait for the folder, not the link,
    // and then for changes to flow both ways.
    await pair.waitInSync();
    await pair.waitForFlow();
    a.afterRestart = b.afterRestart = () => pair.waitForFlow();
    return pair;
  } catch (err) {
    const logs = `\n--- a ---\n${a.output.slice(-2000)}\n--- b ---\n${b.output.slice(-2000)}`;
    await pair.stop();
    err.message += logs;
    throw err;
  }
}
