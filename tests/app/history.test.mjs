// The review log in the real app: three answers land in review_log.jsonl on disk, one line each,
// and after a restart the calendar shows them on today's square.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, waitFor } from '../support/app.mjs';

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);
const logLines = (app) => {
  const file = path.join(app.dataDir, 'review_log.jsonl');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
};

let app;
after(async () => {
  await app?.quit();
  app?.removeData();
});

test('three answers are in the log on disk and on the calendar after a restart', async () => {
  app = await launchApp();
  await script(app, "localStorage.setItem('vc_lang', 'en');");
  await script(app, "vocanto.navigate('trainer?deck=a1&limit=10&mode=flash&t=' + Date.now());");
  for (const [n, button] of [[1, 'right'], [2, 'wrong'], [3, 'right']]) {
    await waitFor(() => script(app, "return Boolean(document.querySelector('#trainer-content .controls.hidden'))"), { message: `card ${n}` });
    await script(app, "document.querySelector('#trainer-content .flashcard').click();");
    // Clicked again while the half-second answer guard still holds the previous answer back.
    await waitFor(async () => {
      if (logLines(app).length >= n) return true;
      await script(app, 'const b = document.querySelector(arguments[0]); if (b) b.click();', `#trainer-content .controls:not(.hidden) .control-btn.${button}`);
      return logLines(app).length >= n;
    }, { interval: 150, message: `answer ${n} in the log` });
  }
  const entries = logLines(app).map((line) => JSON.parse(line));
  assert.deepEqual(entries.map((e) => [e.deck, e.mode, e.right]), [['a1', 'flash', true], ['a1', 'flash', false], ['a1', 'flash', true]]);
  assert.match(fs.readFileSync(path.join(app.dataDir, 'review_log.jsonl'), 'utf8'), /\}\n$/);
  assert.equal(app.output().match(/\[append_log_line\] path: ".*review_log\.jsonl"\n/g).length, 3);

  app = await app.restart();
  await script(app, "localStorage.setItem('vc_lang', 'en'); vocanto.navigate('history');");
  const today = await waitFor(() => script(app, `
    const days = [...document.querySelectorAll('#stats-content .history-day')];
    const last = days.reduce((latest, day) => (latest && Number(latest.dataset.day) > Number(day.dataset.day) ? latest : day), null);
    return last ? { count: last.dataset.count, label: last.getAttribute('aria-label') } : null;`), { message: 'the calendar' });
  assert.equal(today.count, '3');
  assert.match(today.label, /: 3 answers$/);
});
