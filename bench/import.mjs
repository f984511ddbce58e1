// Importing a word list: in the real app, the time from the learner's click on "Show the preview"
// of a list pasted as a new deck until the import is stored (the list read and its preview drawn,
// the confirm clicked, the 10,000 cards written through the host, at which moment the page moves
// to the new deck), median over several imports, against reading the same text alone in the same
// page. The text is put into the paste box by the script: typing or picking it is the learner's
// time, not the app's. Drawing the deck's screen afterwards (the cards screen reads the 10,000
// cards back) is printed beside it, outside the figure.
//
// A second figure has a time of its own as its target: the preview of a 5,000-row text, from the
// click on "Show the preview" until a frame holding the preview has been produced, ≤ 300 ms.
//
//   xvfb-run -a node bench/import.mjs [runs]     (default 7)
import { figureLine, launch, median } from './lib/launch.mjs';

const TARGET = 2.0;
const ROWS = 10000;
const PREVIEW_ROWS = 5000;
const PREVIEW_TARGET_MS = 300;
const runs = Math.max(1, Number(process.argv.slice(2).find((a) => /^\d+$/.test(a))) || 7);

// A header and the rows with every meaning, some of them quoted.
function wordList(rows = ROWS) {
  const lines = ['pt,en,de,fr,it'];
  for (let i = 0; i < rows; ++i) {
    lines.push(`palavra ${i},"word ${i}, or so",Wort ${i},mot ${i},"parola ""${i}"""`);
  }
  return lines.join('\r\n') + '\r\n';
}

// In the page: one import through the screen, from the click to the status line; resolves with ms.
const IMPORT = `
  const [text, done] = [arguments[0], arguments[arguments.length - 1]];
  const until = async (condition) => { while (!condition()) await new Promise((resolve) => setTimeout(resolve, 1)); };
  (async () => {
    const { readOwnDecksDocument, saveOwnDecksDocument } = await import('./js/platform/own-decks-store.js');
    await saveOwnDecksDocument({});
    vocanto.navigate('cards');
    await until(() => document.getElementById('transfer-paste-new'));
    document.getElementById('transfer-paste-new').click();
    await until(() => document.getElementById('transfer-paste-text'));
    document.getElementById('transfer-paste-text').value = text;
    const start = performance.now();
    document.getElementById('transfer-paste-preview').click();
    await until(() => document.getElementById('transfer-confirm'));
    document.getElementById('transfer-confirm').click();
    await until(() => location.hash.startsWith('#cards?deck='));
    const took = performance.now() - start;
    await until(() => /\\d/.test((document.getElementById('cards-status') || {}).textContent || '') &&
      document.getElementById('transfer-export'));
    const drawn = performance.now() - start;
    const stored = Object.values(await readOwnDecksDocument())[0];
    done({ took, drawn, cards: stored ? Object.keys(stored.items).length : 0 });
  })().catch((error) => done({ error: String(error) }));`;

// In the page: the preview of a pasted list, from the click until a frame holding it was produced.
const PREVIEW = `
  const [text, done] = [arguments[0], arguments[arguments.length - 1]];
  const until = async (condition) => { while (!condition()) await new Promise((resolve) => setTimeout(resolve, 1)); };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  (async () => {
    vocanto.navigate('settings');
    await until(() => document.getElementById('backup-save'));
    vocanto.navigate('cards');
    await until(() => document.getElementById('transfer-paste-new'));
    document.getElementById('transfer-paste-new').click();
    await until(() => document.getElementById('transfer-paste-text'));
    document.getElementById('transfer-paste-text').value = text;
    await frame();
    const start = performance.now();
    document.getElementById('transfer-paste-preview').click();
    await until(() => document.getElementById('transfer-confirm'));
    await frame();
    done({ took: performance.now() - start, rows: document.querySelectorAll('#transfer-table tbody tr').length });
  })().catch((error) => done({ error: String(error) }));`;

const READ = `
  const [text, done] = [arguments[0], arguments[arguments.length - 1]];
  import('./js/rules/word-list-formats.js').then(({ readWordList }) => {
    const start = performance.now();
    const list = readWordList(Papa, text);
    done({ took: performance.now() - start, rows: list.rows.length });
  }).catch((error) => done({ error: String(error) }));`;

const text = wordList();
const previewText = wordList(PREVIEW_ROWS);
const run = await launch('app');
try {
  await run.waitDrawn('.deck-card');
  const imports = [];
  const parses = [];
  const drawn = [];
  for (let i = 0; i < runs; ++i) {
    // The import screen loads the parser; the first import has run before the first reading.
    const imported = await run.driver.executeAsyncScript(IMPORT, text);
    if (imported.error || imported.cards !== ROWS) throw new Error(`import: ${imported.error || imported.cards + ' cards'}`);
    imports.push(imported.took);
    drawn.push(imported.drawn);
    const parsed = await run.driver.executeAsyncScript(READ, text);
    if (parsed.rows !== ROWS) throw new Error(`read ${parsed.error || parsed.rows + ' rows'}`);
    parses.push(parsed.took);
  }
  const previews = [];
  for (let i = 0; i < runs; ++i) {
    const previewed = await run.driver.executeAsyncScript(PREVIEW, previewText);
    if (previewed.error || !previewed.rows) throw new Error(`preview: ${previewed.error || 'no rows shown'}`);
    previews.push(previewed.took);
  }
  console.log(`  preview of ${PREVIEW_ROWS.toLocaleString('en')}: ${previews.map((t) => t.toFixed(0)).join(' ')} ms`);
  console.log(`  read alone:  ${parses.map((t) => t.toFixed(0)).join(' ')} ms`);
  console.log(`  import:      ${imports.map((t) => t.toFixed(0)).join(' ')} ms`);
  console.log(`  to the deck's screen drawn after it: ${drawn.map((t) => t.toFixed(0)).join(' ')} ms`);
  console.log(`\nImporting ${ROWS.toLocaleString('en')} rows (${(text.length / 1024).toFixed(0)} KiB), median of ${runs}:`);
  console.log(figureLine('preview and storing vs reading alone', median(imports), median(parses), TARGET, 'ms'));
  const preview = median(previews);
  console.log(`${('preview of ' + PREVIEW_ROWS.toLocaleString('en') + ' rows').padEnd(40)} ${preview.toFixed(1).padStart(9)} ms` +
    `  target <= ${PREVIEW_TARGET_MS} ms  ${preview <= PREVIEW_TARGET_MS ? 'met' : 'MISSED'}`);
} finally {
  await run.quit();
}
