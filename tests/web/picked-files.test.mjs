// Failures of picked files in the learner's language: the host's error texts and the browser's
// codes mapped to interface texts, the system's own words kept beside them.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, loadModules } from '../support/load-scripts.mjs';

async function load(lang) {
  const ctx = await loadModules(['js/platform/picked-files.js'], { localStorage: new MemoryStorage({ vc_lang: lang }) });
  return { key: ctx.run('pickedFileErrorKey'), text: ctx.run('pickedFileErrorText') };
}

describe('a failed file command', async () => {
  const en = await load('en');

  test('maps to the text of its cause, keeping the system\'s words where they add something', () => {
    const cases = [
      ['open file: No such file or directory (os error 2)', 'files.error.not_found', 'No such file or directory (os error 2)'],
      // The desktop's language changes the words, never the number.
      ['open file: Datei oder Verzeichnis nicht gefunden (os error 2)', 'files.error.not_found', 'Datei oder Verzeichnis nicht gefunden (os error 2)'],
      ['save file: No such file or directory (os error 20)', 'files.error.not_found', 'No such file or directory (os error 20)'],
      ['save file: Permission denied (os error 13)', 'files.error.permission', 'Permission denied (os error 13)'],
      ['save file: Operation not permitted (os error 1)', 'files.error.permission', 'Operation not permitted (os error 1)'],
      ['open file: Is a directory (os error 21)', 'files.error.not_regular', 'Is a directory (os error 21)'],
      ['save file: No space left on device (os error 28)', 'files.error.disk_full', 'No space left on device (os error 28)'],
      ['save file: Disk quota exceeded (os error 122)', 'files.error.disk_full', 'Disk quota exceeded (os error 122)'],
      ['save file: Read-only file system (os error 30)', 'files.error.read_only', 'Read-only file system (os error 30)'],
      ['save file: File name too long (os error 36)', 'files.error.name_too_long', 'File name too long (os error 36)'],
      ['save file: Too many levels of symbolic links (os error 40)', 'files.error.link_loop', 'Too many levels of symbolic links (os error 40)'],
      ['open file: Input/output error (os error 5)', 'files.error.io', 'Input/output error (os error 5)'],
      ['save file: File too large (os error 27)', 'files.error.too_large', 'File too large (os error 27)'],
      ['open file: not a regular file', 'files.error.not_regular', null],
      ['open file: the file is larger than 20 MiB', 'files.error.too_large', null],
      ['open file: the file is not UTF-8 text', 'files.error.not_text', null],
      ['open file: another file dialog is open', 'files.error.busy', null],
      ['save file: no file dialog is available', 'files.error.no_dialog', null],
      // A cause the app does not know keeps its whole reason.
      ['save file: Text file busy (os error 26)', 'files.error.unreadable', 'Text file busy (os error 26)'],
      ['open file: something new', 'files.error.unreadable', 'something new'],
    ];
    for (const [hostText, key, detail] of cases) {
      assert.deepEqual({ ...en.key(new Error(hostText)) }, { key, detail }, hostText);
      assert.deepEqual({ ...en.key(hostText) }, { key, detail }, `${hostText}, thrown as a text`);
    }
  });

  test('the browser\'s codes give the same texts as the host\'s reasons', () => {
    for (const [code, hostText] of [['too_large', 'open file: the file is larger than 20 MiB'], ['not_text', 'open file: the file is not UTF-8 text'], ['utf16', 'open file: the file is not UTF-8 text']]) {
      assert.equal(en.text(new Error(code)), en.text(new Error(hostText)), code);
    }
  });

  test('reads in the learner\'s language with the system\'s words in brackets', async () => {
    const [de, fr] = await Promise.all([load('de'), load('fr')]);
    assert.equal(de.text(new Error('open file: No such file or directory (os error 2)')),
      'Die Datei ist nicht mehr da: Sie wurde vielleicht verschoben, umbenannt oder gelöscht. (Systemmeldung: No such file or directory (os error 2))');
    assert.equal(fr.text(new Error('save file: No space left on device (os error 28)')),
      'Il n\'y a plus assez de place sur le disque. (message du système\u00a0: No space left on device (os error 28))');
    assert.equal(en.text(new Error('open file: not a regular file')),
      'That is a folder or a special file, not an ordinary file. Choose a file.');
    assert.equal(de.text(new Error('open file: something $& new')), 'Die Datei konnte nicht verwendet werden: something $& new');
  });
});
