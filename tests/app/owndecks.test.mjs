// Own decks in the real app window: a deck and a card made on the cards screen land in
// user_decks.json on disk, the card is studied, and after a restart both are still there.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, waitFor, trainerField } from '../support/app.mjs';

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);
const readDocument = (app, name) => {
  const file = path.join(app.dataDir, name);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
};

// Sets a field's value as typing would and sends the form.
async function submitForm(app, fields, submit) {
  await script(app, `
    for (const [id, value] of Object.entries(arguments[0])) {
      const input = document.getElementById(id);
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    document.querySelector(arguments[1]).click();`, fields, submit);
}

describe('own decks in the real window', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await script(app, "localStorage.setItem('vc_lang', 'en');");
  });
  after(async () => {
    await app?.quit();
    app?.removeData();
  });

  test('create a deck and a card, study it, restart and find both', async () => {
    await script(app, "vocanto.navigate('cards');");
    await waitFor(() => script(app, "return Boolean(document.getElementById('cards-new-title'))"), { message: 'the cards screen' });
    await submitForm(app, { 'cards-new-title': 'Na cozinha' }, '.cards-create .cards-submit');
    await waitFor(() => script(app, "return Boolean(document.getElementById('card-new-text'))"), { message: 'the new deck' });
    const deckId = await script(app, 'return new URLSearchParams(location.hash.split("?")[1]).get("deck")');
    assert.match(deckId, /^own-[a-z0-9]{10}$/);

    await submitForm(app, { 'card-new-text': 'a colher', 'card-new-en': 'the spoon' }, '.card-new .cards-submit');
    await waitFor(() => script(app, "return document.querySelectorAll('#own-card-list .own-card-row').length === 1"), { message: 'the card row' });
    assert.deepEqual(readDocument(app, 'user_decks.json'), {
      [deckId]: {
        _metadata: { titles: { de: 'Na cozinha', en: 'Na cozinha', fr: 'Na cozinha', it: 'Na cozinha' }, sort: 0 },
        items: { 'a colher': { en: 'the spoon', lvl: 0, next: 0 } },
      },
    });
    assert.match(app.output(), /\[write_data_file\] path: ".*user_decks\.json"/);

    // Studied like a shipped deck: the answer's progress lands in app_data.json.
    await script(app, `vocanto.navigate('trainer?deck=' + arguments[0] + '&limit=10&mode=flash&t=' + Date.now());`, deckId);
    await waitFor(() => script(app, "return document.querySelector('#trainer-content .card-front')?.textContent === 'the spoon'"), { message: 'the own card' });
    assert.equal(await trainerField(app, 'ownDeck'), true);
    await script(app, "document.querySelector('#trainer-content .flashcard').click();");
    await waitFor(async () => {
      await script(app, "document.querySelector('#trainer-content .control-btn.right')?.click();");
      return readDocument(app, 'app_data.json')?.word_progress?.['a colher']?.lvl === 1;
    }, { interval: 150, message: 'the answer on disk' });

    app = await app.restart();
    await script(app, "localStorage.setItem('vc_lang', 'en'); vocanto.navigate('cards');");
    await waitFor(() => script(app, "return document.querySelector('.own-deck-name')?.textContent === 'Na cozinha'"), { message: 'the deck after the restart' });
    await script(app, `vocanto.navigate('cards?deck=' + arguments[0]);`, deckId);
    await waitFor(() => script(app, "return document.querySelector('.own-card-pt')?.textContent === 'a colher'"), { message: 'the card after the restart' });
    await script(app, "vocanto.navigate('');");
    const ring = await waitFor(() => script(app, `
      return document.querySelector('#deck-list .deck-card[data-deck-id="' + arguments[0] + '"] .progress-label')?.textContent || null;`, deckId),
    { message: 'the deck on the deck list' });
    assert.equal(ring, '0%');
  });
});
