// Failures of picked files in the learner's language: the host's error texts and the browser's
// codes mapped to interface texts, the system's own words kept beside them.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, loadModules } from '../support/load-scripts.mjs';
import { hostFailure } from '../../web/js/platform/commands.js';

async function load(lang) {
  const ctx = await loadModules(['js/platform/picked-files.js'], { localStorage: new MemoryStorage({ vc_lang: lang }) });
  return { key: ctx.run('pickedFileErrorKey'), text: ctx.run('pickedFileErrorText') };
}

describe('a failed file command', async () => {
  const en = await load('en');

  test('maps to the text of its cause, keeping the system\'s words where they add something', () => {
    // The host's text, the code it carries, and what the learner reads.
    const cases = [
      ['open file: No such file or directory (os error 2)', 'not_found', 'files.error.not_found', 'No such file or directory (os error 2)'],
      // The desktop's language changes the words, never the code.
      ['open file: Datei oder Verzeichnis nicht gefunden (os error 2)', 'not_found', 'files.error.not_found', 'Datei oder Verzeichnis nicht gefunden (os error 2)'],
      ['save file: No such file or directory (os error 20)', 'not_folder', 'files.error.not_found', 'No such file or directory (os error 20)'],
      ['save file: Permission denied (os error 13)', 'permission', 'files.error.permission', 'Permission denied (os error 13)'],
      ['save file: Operation not permitted (os error 1)', 'permission', 'files.error.permission', 'Operation not permitted (os error 1)'],
      ['open file: Is a directory (os error 21)', 'is_folder', 'files.error.not_regular', 'Is a directory (os error 21)'],
      ['save file: No space left on device (os error 28)', 'disk_full', 'files.error.disk_full', 'No space left on device (os error 28)'],
      ['save file: Disk quota exceeded (os error 122)', 'disk_full', 'files.error.disk_full', 'Disk quota exceeded (os error 122)'],
      ['save file: Read-only file system (os error 30)', 'read_only', 'files.error.read_only', 'Read-only file system (os error 30)'],
      ['save file: File name too long (os error 36)', 'name_too_long', 'files.error.name_too_long', 'File name too long (os error 36)'],
      ['save file: Too many levels of symbolic links (os error 40)', 'link_loop', 'files.error.link_loop', 'Too many levels of symbolic links (os error 40)'],
      ['open file: Input/output error (os error 5)', 'io', 'files.error.io', 'Input/output error (os error 5)'],
      ['save file: File too large (os error 27)', 'file_too_large', 'files.error.too_large', 'File too large (os error 27)'],
      ['open file: not a regular file', 'not_regular', 'files.error.not_regular', null],
      ['open file: the file is larger than 20 MiB', 'too_large', 'files.error.too_large', null],
      ['open file: the file is not UTF-8 text', 'not_text', 'files.error.not_text', null],
      ['open file: another file dialog is open', 'busy', 'files.error.busy', null],
      ['save file: no file dialog is available', 'no_dialog', 'files.error.no_dialog', null],
      // A cause the app does not know keeps its whole reason.
      ['save file: Text file busy (os error 26)', 'system', 'files.error.unreadable', 'Text file busy (os error 26)'],
      ['open file: something new', 'failed', 'files.error.unreadable', 'something new'],
    ];
    for (const [hostText, code, key, detail] of cases) {
      assert.deepEqual({ ...en.key(Object.assign(new Error(hostText), { code })) }, { key, detail }, hostText);
      assert.deepEqual({ ...en.key(hostFailure(code, hostText)) }, { key, detail }, `${hostText}, as the bridge rejects`);
    }
    // The words decide nothing: without its code, a system error is one the app does not know.
    assert.deepEqual({ ...en.key('open file: No such file or directory (os error 2)') },
      { key: 'files.error.unreadable', detail: 'No such file or directory (os error 2)' });
  });

  test('the browser\'s codes give the same texts as the host\'s reasons', () => {
    for (const [reason, code, hostText] of [['too_large', 'too_large', 'open file: the file is larger than 20 MiB'], ['not_text', 'not_text', 'open file: the file is not UTF-8 text'], ['utf16', 'not_text', 'open file: the file is not UTF-8 text']]) {
      assert.equal(en.text(Object.assign(new Error(reason), { code })), en.text(hostFailure(code, hostText)), reason);
    }
  });

  test('reads in the learner\'s language with the system\'s words in brackets', async () => {
    const [de, fr] = await Promise.all([load('de'), load('fr')]);
    assert.equal(de.text(hostFailure('not_found', 'open file: No such file or directory (os error 2)')),
      'Die Datei ist nicht mehr da: Sie wurde vielleicht verschoben, umbenannt oder gelöscht. (Systemmeldung: No such file or directory (os error 2))');
    assert.equal(fr.text(hostFailure('disk_full', 'save file: No space left on device (os error 28)')),
      'Il n\'y a plus assez de place sur le disque. (message du système\u00a0: No space left on device (os error 28))');
    assert.equal(en.text(hostFailure('not_regular', 'open file: not a regular file')),
      'That is a folder or a special file, not an ordinary file. Choose a file.');
    assert.equal(de.text(new Error('open file: something $& new')), 'Die Datei konnte nicht verwendet werden: something $& new');
  });
});
