// The desktop host's commands as the page knows them: each command's arguments (key: "text", "u32"
// or "object") and whether its result is a document; the commands the host refuses; and the codes
// a failure carries. The host's own table is the source: a host test checks that this one agrees.

const command = (args, answersDocument = false) => Object.freeze({ args: Object.freeze(args), answersDocument });

export const HOST_COMMANDS = Object.freeze({
  // The learner's documents and logs in the data folder.
  read_data_file: command({ filename: 'text' }, true),
  write_data_file: command({ filename: 'text', contents: 'text' }),
  write_data_files: command({ kind: 'text', documents: 'object' }),
  read_log_file: command({ filename: 'text' }, true),
  append_log_line: command({ filename: 'text', line: 'text' }),
  take_store_recovery_notice: command({}),
  // The app and the desktop.
  get_app_version: command({}),
  http_get: command({ url: 'text' }),
  open_url: command({ url: 'text' }),
  set_interface_language: command({ lang: 'text' }),
  resize_window: command({ width: 'u32', height: 'u32' }),
  // Files the learner picks in the desktop's dialogs.
  open_text_file: command({ title: 'text', kind: 'text' }),
  save_text_file: command({ title: 'text', kind: 'text', suggested_name: 'text', contents: 'text' }),
  open_anki_package: command({ title: 'text' }),
  import_anki_recordings: command({ deck: 'text', names: 'text' }),
  // Recordings of own decks.
  remove_deck_media: command({ deck: 'text' }),
  read_deck_media: command({ deck: 'text', names: 'text' }),
  restore_deck_media: command({ deck: 'text', files: 'object' }),
  // The sync folder.
  sync_choose_folder: command({ title: 'text' }),
  sync_status: command({}),
  sync_turn_off: command({}),
  sync_set_device_name: command({ name: 'text' }),
  sync_append: command({ line: 'text' }),
  sync_write_snapshot: command({ contents: 'text' }),
  sync_read: command({ device: 'text', file: 'text', offset: 'u32' }, true),
  sync_share_recordings: command({ deck: 'text', names: 'text' }),
  sync_fetch_recordings: command({ deck: 'text', names: 'text' }),
  sync_remove_recordings: command({ deck: 'text' }),
});

// The update facility's commands, which the host refuses to the page ("not allowed").
export const REFUSED_COMMANDS = Object.freeze(['updater_check', 'updater_download', 'updater_install', 'updater_download_and_install']);

export const FAILURE_CODES = Object.freeze([
  'failed', // nothing more precise is known: the text says what happened
  // The bridge refused the request before any command ran.
  'not_allowed', 'unknown_command', 'invalid_arguments', 'invalid_message',
  // The system's errors, by their kind; their text holds the system's own words.
  'not_found', 'not_folder', 'permission', 'io', 'is_folder', 'file_too_large', 'disk_full', 'read_only',
  'name_too_long', 'link_loop', 'system',
  // The host's own reasons.
  'bad_name', 'no_data_folder', 'not_regular', 'too_large', 'not_text', 'busy', 'no_dialog',
]);

// The codes whose text holds the system's own words, worth showing beside the page's own text.
export const SYSTEM_FAILURE_CODES = Object.freeze(FAILURE_CODES.slice(FAILURE_CODES.indexOf('not_found'), FAILURE_CODES.indexOf('system') + 1));

// A failure as the bridge gives one: its code and its text, which is also what it reads as.
export function hostFailure(code, message) {
  return Object.freeze({ code, message, toString: () => message });
}

// The code of whatever a command failed with: a failure's own, else "failed" (a plain text or an
// Error carries none).
export function failureCode(failure) {
  const code = failure !== null && typeof failure === 'object' ? failure.code : undefined;
  return typeof code === 'string' && FAILURE_CODES.includes(code) ? code : 'failed';
}
