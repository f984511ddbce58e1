// Starts the real desktop app (the automation build) under WebKitWebDriver for the tests in
// tests/app/. Each launch gets its own WebDriver on a free port and, unless told otherwise, its
// own temporary XDG data and cache folders, so no test touches the learner's real data.
//
//   const app = await launchApp();
//   await app.driver.getTitle();
//   const again = await app.restart();   // same data folders, new process
//   await again.quit(); again.removeData();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, Capabilities } from 'selenium-webdriver';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const APP_BIN = process.env.VOCANTO_BIN || path.join(REPO, 'build/vocanto-automation');
export const IDENTIFIER = 'com.vocanto.desktop';
export const ORIGIN = 'vocanto://app/';

// Polls condition() until it returns a truthy value, which is returned.
export async function waitFor(condition, { timeout = 20000, interval = 50, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// The loopback TCP ports a process listens on, read from /proc: its socket descriptors matched
// with the kernel's table of listening sockets. A server started on port 0 takes a port nobody
// holds; reading it here, instead of choosing one beforehand, leaves no moment in which another
// program on the machine could take it first.
export function listeningPorts(pid) {
  const inodes = new Set();
  let fds = [];
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return [];
  }
  for (const fd of fds) {
    try {
      const found = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (found) inodes.add(found[1]);
    } catch {
      // closed meanwhile
    }
  }
  const ports = [];
  for (const table of ['tcp', 'tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      // local address, remote address, state (0A: listening), ..., inode
      if (fields.length > 9 && fields[3] === '0A' && inodes.has(fields[9])) {
        ports.push(parseInt(fields[1].split(':')[1], 16));
      }
    }
  }
  return ports;
}

// The fields after the command name in /proc/<pid>/stat (state, parent, ...), or null once the
// process has gone.
export function readStat(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// Whether a process still runs (a zombie waiting for its parent counts as ended).
export function isRunning(pid) {
  const fields = readStat(pid);
  return Boolean(fields) && fields[0] !== 'Z';
}

export function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// The process and all its descendants that still run (the app's web and network processes),
// found through the parent links in /proc; the root first.
export function processTree(root) {
  const parentOf = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const fields = readStat(name);
    if (fields && fields[0] !== 'Z') parentOf.set(Number(name), Number(fields[1]));
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) {
    for (const [pid, parent] of parentOf) if (parent === tree[i]) tree.push(pid);
  }
  return tree.filter((pid) => parentOf.has(pid));
}

// The promise, or a rejection naming what did not answer within ms: a WebDriver command that
// never returns (a browser killed or stalled under load) would otherwise hold a run forever.
export function bounded(promise, what, ms = 30000) {
  let timer;
  const expired = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// The processes that run with this launch's environment (its own data folder): the driver, the
// app and every process the app started, whoever their parent is now.
export function launchProcesses(env) {
  const marker = `XDG_DATA_HOME=${env.XDG_DATA_HOME}\0`;
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || !isRunning(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`, 'latin1').includes(marker)) found.push(Number(name));
    } catch {
      // ended meanwhile, or another user's
    }
  }
  return found;
}

// A WebKitWebDriver on a loopback port the kernel gave it; the programs it starts inherit env and
// its streams.
export async function startDriver(env) {
  const proc = spawn('WebKitWebDriver', ['--port=0', '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { text: '' };
  // The app inherits the driver's streams, so its standard-error lines arrive here too.
  proc.stdout.on('data', (chunk) => { output.text += chunk; });
  proc.stderr.on('data', (chunk) => { output.text += chunk; });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const port = await waitFor(() => {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output.text}`);
    return listeningPorts(proc.pid)[0];
  }, { message: 'WebKitWebDriver to listen' });
  await waitFor(async () => {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output.text}`);
    try {
      return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
    } catch {
      return false;
    }
  }, { message: 'WebKitWebDriver /status' });
  return { url: `http://127.0.0.1:${port}`, proc, output, exited };
}

// The app could not connect to the X server. On a loaded machine the virtual display now and then
// refuses a connection it has no time to take; that start is tried once more. Any other failure
// to start is the app's and fails the test.
const DISPLAY_REFUSED = /cannot open the display/;

// Rejects as soon as the app's output says the display refused it; stops looking once `until`
// has settled.
function displayRefusal(wd, until) {
  return new Promise((resolve, reject) => {
    const timer = setInterval(() => {
      if (!DISPLAY_REFUSED.test(wd.output.text)) return;
      clearInterval(timer);
      reject(new Error('the display refused the app'));
    }, 100);
    until.then(() => clearInterval(timer), () => clearInterval(timer));
  });
}

async function startSession(env, args) {
  for (let attempt = 1; ; attempt++) {
    const wd = await startDriver(env);
    const caps = new Capabilities({
      browserName: 'vocanto',
      'webkitgtk:browserOptions': { binary: APP_BIN, args: ['--automation', ...args] },
    });
    const build = new Builder().usingServer(wd.url).withCapabilities(caps).build();
    try {
      const driver = await Promise.race([bounded(build, 'starting the app session', 90000), displayRefusal(wd, build)]);
      return { wd, driver };
    } catch (error) {
      build.catch(() => {});
      for (const member of processTree(wd.proc.pid).slice(1)) process.kill(member, 'SIGKILL');
      wd.proc.kill('SIGKILL');
      await wd.exited;
      if (attempt < 2 && DISPLAY_REFUSED.test(wd.output.text)) continue;
      throw new Error(`${error.message}\n${wd.output.text}`);
    }
  }
}

// Launches the app. home: an existing folder from an earlier launch (to start on the same data);
// args: more command-line options of the automation build.
export async function launchApp({ home, args = [] } = {}) {
  const root = home || fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-app-'));
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_STATE_HOME: path.join(root, 'state'),
    GDK_BACKEND: 'x11',
  };
  const { wd, driver } = await startSession(env, args);
  const pid = await waitFor(() => processTree(wd.proc.pid)[1], { message: 'the app process' });
  // The start page has run its scripts once the bridge and the document are there.
  await waitFor(() => driver.executeScript(
    "return document.readyState === 'complete' && typeof window.CommandBridge === 'object'"
  ).catch(() => false), { message: 'the start page' });

  const app = {
    driver,
    pid,
    root,
    dataDir: path.join(root, 'data', IDENTIFIER),
    // Everything the app and the driver wrote to their standard streams so far.
    output: () => wd.output.text,
    // Calls a host command from the page; resolves with {value} or {error} (the rejection's text).
    invoke(command, args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.CommandBridge.invoke(arguments[0], arguments[1]).then(
           (value) => done({ value }),
           (error) => done({ error, type: typeof error }));`,
        command, args === undefined ? null : args);
    },
    // Ends the session and the driver; the app's data stays.
    // Once it resolves, no process of this launch runs any more: the data folders can go.
    async quit() {
      const family = processTree(pid);
      // A session whose browser was killed may never answer its end: it is bounded, and whatever
      // still runs afterwards is killed.
      await bounded(driver.quit(), 'ending the session', 20000).catch(() => {});
      const ended = () => family.every((member) => !isRunning(member));
      await waitFor(ended, { message: 'the app and its helper processes to end' }).catch(() => {
        for (const member of family) if (isRunning(member)) process.kill(member, 'SIGKILL');
      });
      wd.proc.kill();
      await bounded(wd.exited, 'WebKitWebDriver to exit', 10000).catch(() => {
        wd.proc.kill('SIGKILL');
        return wd.exited;
      });
      // A web or network process whose app ended first (its window closed, or the app was
      // killed) is nobody's child any more, and may still write its caches for a while.
      await waitFor(() => launchProcesses(env).length === 0, { message: 'the processes of this launch to end' }).catch(async () => {
        for (const member of launchProcesses(env)) process.kill(member, 'SIGKILL');
        await waitFor(() => launchProcesses(env).length === 0, { message: 'the killed processes of this launch to end' });
      });
    },
    // Quits and starts the app again on the same data.
    async restart() {
      await app.quit();
      return launchApp({ home: root, args });
    },
    removeData() {
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
  return app;
}

// A field of the trainer's running session (null when none runs), read from its module.
export function trainerField(app, name) {
  return app.driver.executeAsyncScript(`
    const [field, done] = arguments;
    import('./js/screens/trainer.js').then(({ trainerState }) => done(trainerState ? trainerState[field] : null));`, name);
}

// Makes the trainer's session and the recording on hand readable as page globals
// (trainerState, currentAudio) for the test scripts that follow, until the page reloads.
export function exposeTrainerView(app) {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all([import('./js/screens/trainer.js'), import('./js/ui/audio-player.js')]).then(([trainer, audio]) => {
      Object.defineProperty(window, 'trainerState', { configurable: true, get: () => trainer.trainerState });
      Object.defineProperty(window, 'currentAudio', { configurable: true, get: () => audio.currentAudio });
      done();
    });`);
}

// In the page: every audio player put on screen from now on reports, in window.__players, the
// recording it plays (null when it speaks a text), its rate once it plays, its length and its end.
export const WATCH_PLAYERS = `
  window.__players = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        const players = node.matches('audio.audio-player') ? [node] : [...node.querySelectorAll('audio.audio-player')];
        for (const player of players) {
          const path = currentAudio && currentAudio.player === player ? currentAudio.path : null;
          const seen = { path, ended: false, duration: null, rate: null };
          window.__players.push(seen);
          player.addEventListener('playing', () => { seen.rate = player.playbackRate; });
          player.addEventListener('ended', () => { seen.ended = true; seen.duration = player.duration; });
        }
      }
    }
  }).observe(document.body, { childList: true, subtree: true });`;

// An Anki package with one recording: the program that writes one, and the recording it takes
// (the first of the app's own MP3s).
export const ANKI_PACKAGE_WRITER = path.join(REPO, 'tests/support/legacy_anki_package.py');
const AUDIO_DIR = path.join(REPO, 'web/data/audio');
export const SAMPLE_RECORDING = path.join(AUDIO_DIR, fs.readdirSync(AUDIO_DIR).filter((name) => name.endsWith('.mp3')).sort()[0]);
