// The three sound effects (right, wrong, finished), each played from one kept player, and
// silent while the learner has muted them.

import { soundEffectUrl } from '../platform/content.js';
import { isMuted } from '../platform/device-records.js';

const SOUND_EFFECT_VOLUME = 0.5;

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
export function playSound(name) {
  try {
    if (isMuted()) return;
  } catch (error) {
    return;
  }
  soundEffectPlayer(name).then(restartSoundEffect).catch(() => {});
}