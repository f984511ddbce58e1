// The Debian package end to end: build it, install it with apt like a user would, and start the
// installed app under Xvfb. It installs system-wide and removes the package afterwards, so it runs
// only in CI (CI=true); elsewhere it is skipped. Debian's checker, lintian, judges the package first.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { smokeStart, startXvfb } from './xvfb.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD_DIR = path.resolve(ROOT, process.env.VOCANTO_BUILD_DIR || 'build');
const APP_ID = 'com.vocanto.desktop';
const VERSION = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8').match(/project\(vocanto VERSION ([\d.]+)/)[1];
const IN_CI = process.env.CI === 'true';
const SKIP = IN_CI ? false : 'installs a package system-wide: runs only in CI (CI=true)';

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 600_000, ...options });
  const output = `$ ${command} ${args.join(' ')}\n${result.stdout ?? ''}${result.stderr ?? ''}`;
  assert.equal(result.status, 0, output);
  return result.stdout;
}

let installedByUs = false;
after(() => {
  if (installedByUs) spawnSync('apt-get', ['remove', '-y', '-qq', 'vocanto'], { stdio: 'ignore', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
});

test('the package builds, installs with apt and its app starts', { skip: SKIP, timeout: 1_200_000 }, async () => {
  const arch = run('dpkg', ['--print-architecture']).trim();
  const deb = path.join(BUILD_DIR, `vocanto_${VERSION}_${arch}.deb`);
  fs.rmSync(deb, { force: true });
  run('make', ['-C', ROOT, '--no-print-directory', 'package', `BUILD_DIR=${BUILD_DIR}`]);
  assert.ok(fs.existsSync(deb), `make package did not produce ${deb}`);

  // Dependencies come from the linked libraries, not from a hand-kept list.
  const depends = run('dpkg-deb', ['--field', deb, 'Depends']);
  for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libc6']) assert.match(depends, new RegExp(`\\b${library}\\b`), depends);
  // The fonts the interface's symbols need are recommended, so apt installs them along.
  const recommends = run('dpkg-deb', ['--field', deb, 'Recommends']);
  for (const font of ['fonts-noto-color-emoji', 'fonts-symbola']) assert.match(recommends, new RegExp(`\\b${font}\\b`), recommends);

  const contents = run('dpkg-deb', ['--contents', deb]);
  for (const file of ['./usr/bin/vocanto', `./usr/share/applications/${APP_ID}.desktop`, `./usr/share/metainfo/${APP_ID}.metainfo.xml`,
    './usr/share/doc/vocanto/copyright', './usr/share/doc/vocanto/changelog.gz', './usr/share/man/man1/vocanto.1.gz',
    `./usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`, `./usr/share/icons/hicolor/512x512/apps/${APP_ID}.png`]) {
    assert.ok(contents.includes(file), `${file} is not in the package:\n${contents}`);
  }

  // The maintainer comes from the build settings.
  const cache = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  const setting = (name) => cache.match(new RegExp(`^${name}:STRING=(.*)$`, 'm'))[1];
  assert.equal(run('dpkg-deb', ['--field', deb, 'Maintainer']).trim(),
    `${setting('VOCANTO_MAINTAINER_NAME')} <${setting('VOCANTO_MAINTAINER_EMAIL')}>`);

  // Debian's own checker: no error, and every warning it still gives is explained in the README.
  const lintian = spawnSync('lintian', ['--no-tag-display-limit', deb], { encoding: 'utf8', timeout: 600_000 });
  const tags = `${lintian.stdout}`.split('\n').filter((line) => /^[EW]: /.test(line));
  assert.deepEqual(tags.filter((line) => line.startsWith('E: ')), [], `${lintian.stdout}${lintian.stderr}`);
  const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  for (const line of tags) {
    const tag = line.split(' ')[2];
    assert.ok(readme.includes(`\`${tag}\``), `lintian warns ${tag} and the README does not explain it:\n${line}`);
  }

  run('apt-get', ['install', '-y', '-qq', '--no-install-recommends', deb], { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
  installedByUs = true;
  assert.equal(run('dpkg-query', ['-W', '-f=${Status} ${Version}', 'vocanto']), `install ok installed ${VERSION}`);
  run('desktop-file-validate', [`/usr/share/applications/${APP_ID}.desktop`]);

  const xvfb = await startXvfb();
  try {
    const started = smokeStart(xvfb.display, '/usr/bin/vocanto');
    assert.equal(started.status, 0, started.report);
    assert.equal(started.wmClass?.[0], APP_ID, started.report);
    assert.equal(started.title, 'Vocanto', started.report);
  } finally {
    xvfb.stop();
  }
});
