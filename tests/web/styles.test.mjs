// The style sheet the page links: web/scss/main.css is generated from the partials by
// tools/build_css.mjs, and the two must never drift apart.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PARTIALS, STYLE_DIR, buildCss } from '../../tools/build_css.mjs';

const MAIN_CSS = path.join(STYLE_DIR, 'main.css');

describe('main.css', () => {
  test('is exactly what tools/build_css.mjs makes of the partials', () => {
    const committed = fs.readFileSync(MAIN_CSS, 'utf8');
    assert.ok(committed === buildCss(),
      'web/scss/main.css differs from the partials: edit the partial, then run node tools/build_css.mjs');
  });

  test('holds every partial in cascade order and needs no further request for a sheet', () => {
    const sheet = fs.readFileSync(MAIN_CSS, 'utf8');
    const positions = PARTIALS.map((name) => sheet.indexOf(fs.readFileSync(path.join(STYLE_DIR, name), 'utf8')));
    assert.ok(positions.every((at) => at >= 0), 'a partial is missing from main.css');
    assert.deepEqual(positions, [...positions].sort((a, b) => a - b));
    assert.doesNotMatch(sheet, /@import\b/);
  });

  test('every url() it names exists under web/', () => {
    const sheet = fs.readFileSync(MAIN_CSS, 'utf8');
    const urls = [...sheet.matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((match) => match[1]);
    assert.ok(urls.length > 0);
    for (const url of urls) {
      assert.ok(fs.existsSync(path.resolve(STYLE_DIR, url)), `${url} is named by main.css but missing`);
    }
  });
});

test('a partial that imports another sheet is refused', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-css-'));
  try {
    for (const name of PARTIALS) fs.writeFileSync(path.join(dir, name), `.${name.slice(1, -4)} { color: red; }\n`);
    assert.match(buildCss(dir), /\.update-banner \{ color: red; \}\n$/);
    fs.writeFileSync(path.join(dir, '_decks.css'), '@import url("_extra.css");\n');
    assert.throws(() => buildCss(dir), /_decks\.css: a partial may not @import/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
