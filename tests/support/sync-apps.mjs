// Real apps on the two copies of a folder that two Syncthing instances keep in step, for the sync
// tests of tests/app/: the pair starts before a file's tests and stops after them, each app gets a
// profile of its own under one temporary folder, and the test answers its folder dialog.
//
//   const synced = syncedApps('vocanto-sync-apps-');
//   const app = await synced.launch('learner-a');
//   const device = await synced.turnOnInSettings(app, path.join(synced.root, 'shared-a'));
import { before, after } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitFor } from './app.mjs';
import { startSyncthingPair } from './syncthing.mjs';

// The file's own copies are shared-a (the first engine's) and shared-b (the second's).
export function syncedApps(prefix) {
  const apps = [];
  const synced = {
    root: null,
    pair: null,

    // An app on a profile of its own; copyDataFrom: an app whose data folder the profile starts
    // with; lang: the interface language set on the page (null: as the app starts).
    async launch(name, { copyDataFrom = null, lang = null } = {}) {
      const home = path.join(synced.root, name);
      fs.mkdirSync(home, { recursive: true });
      if (copyDataFrom) fs.cpSync(path.join(copyDataFrom.root, 'data'), path.join(home, 'data'), { recursive: true });
      const answerFile = path.join(home, 'dialog-answer');
      const app = await launchApp({ home, args: [`--answer-dialogs-from=${answerFile}`] });
      apps.push(app);
      const page = (code, ...args) => app.driver.executeScript(code, ...args);
      if (lang) await page(`localStorage.setItem('vc_lang', ${JSON.stringify(lang)});`);
      return Object.assign(app, { answerFile, page });
    },

    // Answers the dialog the app shows with `answer`, renamed into place so that the app never
    // reads half of it; resolves with what the app asked.
    async answerDialog(app, answer) {
      const asked = await waitFor(() => {
        try {
          return JSON.parse(fs.readFileSync(`${app.answerFile}.request`, 'utf8'));
        } catch {
          return null;
        }
      }, { message: 'a dialog' });
      fs.writeFileSync(`${app.answerFile}.tmp`, answer);
      fs.renameSync(`${app.answerFile}.tmp`, app.answerFile);
      await waitFor(() => !fs.existsSync(app.answerFile), { message: 'the dialog to take its answer' });
      return asked;
    },

    async status(app) {
      const reply = await app.invoke('sync_status');
      if (!reply.value) throw new Error(`sync_status failed: ${reply.error}`);
      return JSON.parse(reply.value);
    },

    // Turns sync on as a learner does (Settings, "Choose sync folder", the folder in the dialog),
    // in English; back on the deck list unless told to stay. Resolves with the device id.
    async turnOnInSettings(app, folder, { stay = false } = {}) {
      await waitFor(() => app.page("return Boolean(document.getElementById('page-decks'))"), { message: 'the page' });
      await app.page("localStorage.setItem('vc_lang', 'en'); vocanto.navigate('settings');");
      await waitFor(() => app.page("return Boolean(document.getElementById('sync-choose'))"), { message: 'the sync section' });
      await app.page("document.getElementById('sync-choose').click();");
      await synced.answerDialog(app, folder);
      await waitFor(() => app.page("return document.getElementById('sync-state')?.textContent || ''"), { message: 'sync on' });
      if (!stay) await app.page("vocanto.navigate('decks');");
      return (await synced.status(app)).device;
    },
  };

  before(async () => {
    synced.root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    synced.pair = await startSyncthingPair({ folders: [path.join(synced.root, 'shared-a'), path.join(synced.root, 'shared-b')] });
  });

  after(async () => {
    for (const app of apps) await app.quit().catch(() => {});
    if (synced.pair) await synced.pair.stop();
    fs.rmSync(synced.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  return synced;
}
