'use strict';
// The read-only learning content: reading documents by path, testing whether a file exists,
// naming a card's recording and playing the three sound effects.

const AUDIO_NAME_KEPT = /[a-z0-9àáâãçéêíóôõú]/;
const AUDIO_NAME_PART_LENGTH = 30;
const AUDIO_NAME_DIGEST_LENGTH = 10;
const SOUND_EFFECT_VOLUME = 0.5;

// The file name (without folder and ".mp3") of a card text's recording. The tools that make the
// recordings load this very function, so the app and the committed files never disagree.
function generateCleanFileName(text) {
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
  // The vendored md5() encodes its input as UTF-8 first.
  const digest = md5(key).slice(0, AUDIO_NAME_DIGEST_LENGTH);
  return part + '_' + digest;
}

// The text of a content file, by path relative to the content root.
async function readContent(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error('read ' + path + ': status ' + response.status);
  return response.text();
}

// A content JSON document; a parse error fails the read like a missing file.
async function readContentJSON(path) {
  return JSON.parse(await readContent(path));
}

// Whether the content holds a file at path. The desktop host answers an unknown path with the
// start page, so an HTML answer for anything but an .html path means "absent", and a recording
// must come back as audio.
async function contentExists(path) {
  try {
    const response = await fetch(path, { method: 'HEAD' });
    if (!response.ok) return false;
    const type = (response.headers.get('content-type') || '').toLowerCase();
    const bare = String(path).split(/[?#]/)[0].toLowerCase();
    if (!bare.endsWith('.html') && type.startsWith('text/html')) return false;
    if (/\.(mp3|wav)$/.test(bare) && !type.startsWith('audio/')) return false;
    return true;
  } catch (error) {
    return false;
  }
}

// blob: URLs of the effects already fetched, by name; the desktop web view cannot play
// files of its private scheme directly, but it plays blobs.
const soundEffectUrls = new Map();

async function soundEffectUrl(name) {
  if (soundEffectUrls.has(name)) return soundEffectUrls.get(name);
  const response = await fetch('sounds/' + name + '.wav');
  if (!response.ok) throw new Error('sound ' + name + ': status ' + response.status);
  const url = URL.createObjectURL(await response.blob());
  soundEffectUrls.set(name, url);
  return url;
}

// One player per effect, made at the effect's first play and kept: making a media element holds
// the page's thread while its pipeline is set up (a good part of a second in the desktop web
// view), rewinding one that exists costs a few milliseconds. Holds promises, so that plays asked
// for while the player is being made share it.
const soundEffectPlayers = new Map();

function soundEffectPlayer(name) {
  if (!soundEffectPlayers.has(name)) {
    const made = soundEffectUrl(name).then((url) => {
      const audio = new Audio(url);
      audio.preload = 'auto';
      audio.volume = SOUND_EFFECT_VOLUME;
      return audio;
    });
    // A player that could not be made is forgotten: the next play tries again.
    made.catch(() => soundEffectPlayers.delete(name));
    soundEffectPlayers.set(name, made);
  }
  return soundEffectPlayers.get(name);
}

// Plays the effect from its beginning. An effect asked for again while it still plays starts
// over: the sound belongs to the newest answer, and only the 0.6 s "correct" can still be playing
// when the next answer comes (half a second at the earliest), so its last moment is what is lost.
function restartSoundEffect(audio) {
  audio.currentTime = 0;
  const playing = audio.play();
  if (playing && typeof playing.catch === 'function') playing.catch(() => {});
}

// Plays one of "correct", "wrong", "finish" at half volume. Effects are a nicety: every failure
// is swallowed.
function playSound(name) {
  try {
    if (typeof isMuted === 'function' && isMuted()) return;
  } catch (error) {
    return;
  }
  soundEffectPlayer(name).then(restartSoundEffect).catch(() => {});
}
