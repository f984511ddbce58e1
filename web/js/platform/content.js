// The read-only learning content: reading documents by path, testing whether a file exists,
// naming a card's recording, and the sound effects' files.
import { md5Hex } from './vendor-scripts.js';

const AUDIO_NAME_KEPT = /[a-z0-9àáâãçéêíóôõú]/;
const AUDIO_NAME_PART_LENGTH = 30;
const AUDIO_NAME_DIGEST_LENGTH = 10;

// The file name (without folder and ".mp3") of a card text's recording. The tools that make the
// recordings load this very function, so the app and the committed files never disagree.
export function generateCleanFileName(text) {
  const key = String(text);
  const lower = key.toLowerCase();
  let cleaned = '';
  // Walk UTF-16 code units on purpose: a character outside the BMP gives two underscores.
  for (let i = 0; i < lower.length; i++) {
    const unit = lower[i];
    cleaned += AUDIO_NAME_KEPT.test(unit) ? unit : '_';
  }
  cleaned = cleaned.replace(/^_+/, '').replace(/_+$/, '');
  const part = cleaned.slice(0, AUDIO_NAME_PART_LENGTH);
  // MD5 of the text encoded as UTF-8.
  const digest = md5Hex(key).slice(0, AUDIO_NAME_DIGEST_LENGTH);
  return part + '_' + digest;
}

// The text of a content file, by path relative to the content root.
export async function readContent(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error('read ' + path + ': status ' + response.status);
  return response.text();
}

// A content JSON document; a parse error fails the read like a missing file.
export async function readContentJSON(path) {
  return JSON.parse(await readContent(path));
}

// Whether the content holds a file at path. The desktop host answers an unknown path with the
// start page, so an HTML answer for anything but an .html path means "absent", and a recording
// must come back as audio.
export async function contentExists(path) {
  try {
    const response = await fetch(path, { method: 'HEAD' });
    if (!response.ok) return false;
    const type = (response.headers.get('content-type') || '').toLowerCase();
    const bare = String(path).split(/[?#]/)[0].toLowerCase();
    if (!bare.endsWith('.html') && type.startsWith('text/html')) return false;
    if (/\.(mp3|wav|ogg|oga|opus)$/.test(bare) && !type.startsWith('audio/')) return false;
    return true;
  } catch (error) {
    return false;
  }
}

// blob: URLs of the effects already fetched, by name; the desktop web view cannot play
// files of its private scheme directly, but it plays blobs.
const soundEffectUrls = new Map();

export async function soundEffectUrl(name) {
  if (soundEffectUrls.has(name)) return soundEffectUrls.get(name);
  const response = await fetch('sounds/' + name + '.wav');
  if (!response.ok) throw new Error('sound ' + name + ': status ' + response.status);
  const url = URL.createObjectURL(await response.blob());
  soundEffectUrls.set(name, url);
  return url;
}