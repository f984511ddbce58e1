// Launching the app or the floor program under WebKitWebDriver and watching it from outside, for
// the start-up, memory and answer-path benchmarks. Each launch gets its own temporary XDG folders.
//
//   const run = await launch('app', { seed: { 'app_data.json': text } });
//   const drawn = await run.waitDrawn('.deck-card');   // epoch ms of the frame after the cards
//   const tree = run.tree();                           // pids of the process and its descendants
//   await run.quit();
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, Capabilities } from 'selenium-webdriver';
import {
  IDENTIFIER, bounded, isRunning, processName, processTree, readStat, startDriver, waitFor,
} from '../../tests/support/app.mjs';

export { bounded, processTree, waitFor };

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = process.env.VOCANTO_BENCH_BUILD || path.join(REPO, 'build-bench');

// What each kind of program is: its binary, the browser name it reports to the driver, its arguments.
export const PROGRAMS = {
  app: { binary: process.env.VOCANTO_BIN || path.join(BUILD, 'vocanto-automation'), name: 'vocanto', args: ['--automation'] },
  floor: { binary: process.env.VOCANTO_FLOOR_BIN || path.join(BUILD, 'bench', 'bench_floor'), name: 'vocanto-floor', args: [] },
};

const TICKS_PER_SECOND = 100;  // USER_HZ on Linux

// CPU seconds (user + system) used so far by the tree: the live processes and the reaped children
// of each.
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    const fields = readStat(pid);
    // Fields after the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14)
    if (fields) ticks += Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
  }
  return ticks / TICKS_PER_SECOND;
}

// Resident and proportional set size in KiB of each process of the tree, from smaps_rollup.
export function memoryOf(pids) {
  const processes = [];
  for (const pid of pids) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
    processes.push({ pid, name: processName(pid), rssKiB: field('Rss'), pssKiB: field('Pss') });
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { rssKiB: sum('rssKiB'), pssKiB: sum('pssKiB'), processes };
}

// In the page: null while the selector matches nothing, else the epoch time of the second animation
// frame after it does, that is once a frame holding the element has been produced.
const DRAWN_PROBE = `
  const done = arguments[arguments.length - 1];
  if (!document.querySelector(arguments[0])) { done(null); return; }
  requestAnimationFrame(() => requestAnimationFrame((ts) => done(performance.timeOrigin + ts)));`;

// The GL driver's compiled shaders are kept across the launches of one benchmark run, as they are
// across a learner's starts; without this every launch (the floor's too) would compile them anew,
// since each one gets a fresh cache folder. The learner's data folders stay separate per launch.
const shaderCache = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-bench-shaders-'));
process.on('exit', () => fs.rmSync(shaderCache, { recursive: true, force: true }));

// Starts a program. seed: documents to place in its data folder before it starts; state: files
// to place in its state folder (beside window.json). home: the folders of an earlier launch to
// start on again; keep: leave them in place at quit (to start on them again).
export async function launch(kind, { seed = {}, state = {}, home = null, keep = false } = {}) {
  const program = PROGRAMS[kind];
  if (!fs.existsSync(program.binary)) throw new Error(`${program.binary} is missing: build it first (make bench)`);
  const root = home || fs.mkdtempSync(path.join(os.tmpdir(), `vocanto-bench-${kind}-`));
  const dataDir = path.join(root, 'data', IDENTIFIER);
  fs.mkdirSync(dataDir, { recursive: true });
  for (const [name, text] of Object.entries(seed)) fs.writeFileSync(path.join(dataDir, name), text);
  const stateDir = path.join(root, 'state', IDENTIFIER);
  fs.mkdirSync(stateDir, { recursive: true });
  for (const [name, text] of Object.entries(state)) fs.writeFileSync(path.join(stateDir, name), text);
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_STATE_HOME: path.join(root, 'state'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    MESA_SHADER_CACHE_DIR: shaderCache,
    GDK_BACKEND: 'x11',
  };
  const wd = await startDriver(env);
  // Commands never wait for a navigation to settle: the scripts poll for what they need, and a
  // fragment change in the app must not hold a command.
  const caps = new Capabilities({
    browserName: program.name,
    pageLoadStrategy: 'none',
    'webkitgtk:browserOptions': { binary: program.binary, args: program.args },
  });
  // The driver spawns the program when the session is requested.
  const spawnedAt = Date.now();
  let driver;
  try {
    driver = await new Builder().usingServer(wd.url).withCapabilities(caps).build();
  } catch (error) {
    wd.proc.kill();
    throw new Error(`${error.message}\n${wd.output.text}`);
  }
  const pid = await waitFor(() => processTree(wd.proc.pid)[1], { message: `the ${kind} process` });

  const run = {
    kind,
    driver,
    pid,
    root,
    dataDir,
    spawnedAt,
    tree: () => processTree(pid),
    output: () => wd.output.text,
    // Polls until the selector matches and a frame has been drawn with it; resolves with that
    // frame's epoch time in ms.
    waitDrawn(selector, { timeout = 60000 } = {}) {
      return waitFor(() => bounded(driver.executeAsyncScript(DRAWN_PROBE, selector), 'the drawn probe').catch(() => null),
        { timeout, interval: 10, message: `${selector} to be drawn` });
    },
    async quit() {
      await bounded(driver.quit(), 'ending the session').catch(() => {});
      await waitFor(() => !isRunning(pid), { message: `the ${kind} to end` }).catch(() => process.kill(pid, 'SIGKILL'));
      wd.proc.kill();
      await wd.exited;
      // The web process may still be writing its storage as it goes.
      if (!keep) fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
  return run;
}


export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// One line of a figure: the measured and floor values, their ratio and the target.
export function figureLine(what, measured, floor, target, unit) {
  const ratio = measured / floor;
  const verdict = ratio <= target ? 'met' : 'MISSED';
  return `${what.padEnd(40)} ${measured.toFixed(1).padStart(9)} ${unit} vs floor ${floor.toFixed(1).padStart(9)} ${unit}` +
    `  ratio ${ratio.toFixed(2)}x  target <= ${target.toFixed(2)}x  ${verdict}`;
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
