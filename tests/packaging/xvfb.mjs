// A private X server for the packaging tests. Xvfb picks a free display itself (-displayfd), so
// tests that run beside other suites never race for a display number.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SMOKE_START = path.join(path.dirname(fileURLToPath(import.meta.url)), 'smoke-start.sh');

export async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (chunk) => { log += chunk; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within 30 s:\n${log}`)), 30_000);
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      clearTimeout(timer);
      resolve(`:${text.trim()}`);
    });
    server.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb ended with ${code}:\n${log}`)); });
  });
  return { display, stop: () => server.kill() };
}

// Starts the executable on the display inside its own D-Bus session (as on a desktop, where
// GTK publishes the application id on the window), waits for its window and ends it again.
// Returns what smoke-start.sh found: WM_CLASS, the application id, the title, the window icon
// (width, height, ARGB pixels) and the app's standard error lines.
export function smokeStart(display, executable) {
  const result = spawnSync('dbus-run-session', ['--', 'bash', SMOKE_START, executable], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: 180_000,
  });
  const out = result.stdout ?? '';
  const field = (name) => out.match(new RegExp(`^${name}=(.*)$`, 'm'))?.[1] ?? null;
  const stderr = out.match(/^--- stderr\n([\s\S]*?)^--- end$/m)?.[1] ?? '';
  return {
    status: result.status,
    report: `exit ${result.status}\n${out}${result.stderr ?? ''}`,
    wmClass: field('WM_CLASS')?.split(',') ?? null,
    applicationId: field('GTK_APPLICATION_ID'),
    title: field('WINDOW_TITLE'),
    icon: field('WINDOW_ICON')?.split(',').filter((n) => n.trim() !== '').map(Number) ?? [],
    appStderr: stderr.split('\n').filter(Boolean),
  };
}
