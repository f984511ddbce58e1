// Pronunciation on the trainer's cards: the player with its play and slow buttons. Shipped cards
// play their recording; own cards play their text as the desktop host synthesises it. At most one
// set of controls is on screen; drawing a new card stops and removes the old one. The sound
// plays from a blob: URL made from the fetched file, because the desktop web view will not play
// its private scheme in a media element.

import { contentExists, generateCleanFileName } from '../platform/content.js';
import { canCallHost } from '../platform/host.js';
import { __ } from '../platform/i18n.js';
import { loadMd5 } from '../platform/vendor-scripts.js';
import { button } from './element.js';

// A recording's file name holds a digest of its text.
await loadMd5();

export const AUDIO_RATE_NORMAL = 1;
const AUDIO_RATE_SLOW = 0.75;
const AUDIO_SYMBOL_PLAY = '▶';
export const AUDIO_SYMBOL_PAUSE = '⏸';
const AUDIO_SYMBOL_SLOW = '🐢';
// How long a removed player keeps its recording after the first frame was decoded, so that the
// rest of the file has arrived before the player is emptied.
const AUDIO_RELEASE_DELAY_MS = 1000;

// The controls on screen: { element, player, playButton, path, objectUrl, loading, wantPlay,
// onEnded }, or null.
export let currentAudio = null;

// Where the desktop host answers with a text spoken by its synthesiser.
const SPEECH_PATH_PREFIX = 'speech/';

export function recordingPath(cardKey) {
  return 'data/audio/' + generateCleanFileName(cardKey) + '.mp3';
}

// The path of a text's synthesised speech, or null for a text that cannot travel in a URL (one
// with a lone surrogate).
export function speechPath(text) {
  try {
    return SPEECH_PATH_PREFIX + encodeURIComponent(String(text)) + '.wav';
  } catch (error) {
    return null;
  }
}

// Where a card's pronunciation comes from: shipped cards have recordings; own cards play the
// recording brought with them (recording: its path under the host's media folder), else are
// spoken by the desktop host, and have none in a plain browser (nothing there serves or speaks).
export function cardAudioPath(cardKey, ownCard, onDesktop, recording = null) {
  if (recording && onDesktop) return recording;
  if (!ownCard) return recordingPath(cardKey);
  return onDesktop ? speechPath(cardKey) : null;
}

// The path of the card's pronunciation, or null when it has none: no recording, or a text the
// host refused or cannot speak (espeak-ng missing). An own recording whose file is gone falls back
// to speech. For own cards the test makes the host synthesise the text, so the first play is
// served from its cache.
export async function findCardAudio(cardKey, ownCard, recording = null) {
  const onDesktop = canCallHost();
  const path = cardAudioPath(cardKey, ownCard, onDesktop, recording);
  if (!path) return null;
  if (await audioFileExists(path)) return path;
  if (path !== recording) return null;
  const spoken = cardAudioPath(cardKey, true, onDesktop);
  return spoken && (await audioFileExists(spoken)) ? spoken : null;
}

// Whether the content holds the recording; any failure of the test counts as "no".
async function audioFileExists(path) {
  try {
    return (await contentExists(path)) === true;
  } catch (error) {
    return false;
  }
}

// Enter and Space act on a control that was reached with the keyboard instead of going to the
// page's trainer shortcuts. A control last focused by a click does not take them, so after
// clicking play the Enter key still answers the card.
export function bindKeyboardActivation(element, action) {
  let focusedByPointer = false;
  element.addEventListener('pointerdown', () => {
    focusedByPointer = true;
  });
  element.addEventListener('blur', () => {
    focusedByPointer = false;
  });
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    if (focusedByPointer) return;
    event.preventDefault();
    event.stopPropagation();
    action(event);
  });
}

function keepFromCard(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
}

function createAudioButton(className, text, action) {
  const node = button(className, text, action);
  bindKeyboardActivation(node, action);
  return node;
}

// Builds the player and its two buttons for the recording at path and makes them the current
// controls. placement is "back" (flip card) or "write"; playing sets the play button's first
// symbol; onEnded runs each time the recording reaches its end; preload fetches the sound and
// sets up the player at once instead of at the first play.
export function createAudioControls(path, { placement, playing = false, onEnded = null, preload = false } = {}) {
  stopAudio();
  const element = document.createElement('div');
  element.className = 'audio-buttons audio-container-' + placement;
  const player = document.createElement('audio');
  player.className = 'audio-player';
  player.preload = 'auto';
  const playButton = createAudioButton('play-btn', playing ? AUDIO_SYMBOL_PAUSE : AUDIO_SYMBOL_PLAY, toggleAudio);
  const slowButton = createAudioButton('play-btn slow-btn', AUDIO_SYMBOL_SLOW, toggleAudioSlow);
  // The symbols change with playing and pausing; the names say what the buttons are for.
  playButton.setAttribute('aria-label', __('audio.play'));
  slowButton.setAttribute('aria-label', __('audio.play_slow'));
  element.append(player, playButton, slowButton);

  const controls = { element, player, playButton, path, objectUrl: null, loading: null, wantPlay: false, onEnded };
  player.addEventListener('ended', () => {
    controls.wantPlay = false;
    playButton.textContent = AUDIO_SYMBOL_PLAY;
    if (typeof controls.onEnded === 'function') controls.onEnded();
  });
  currentAudio = controls;
  if (preload) loadAudio(controls).catch(() => {});
  return element;
}

// Fetches the recording once and hands it to the player as a blob: URL.
function loadAudio(controls) {
  if (!controls.loading) {
    controls.loading = (async () => {
      const response = await fetch(controls.path);
      if (!response.ok) throw new Error('recording ' + controls.path + ': status ' + response.status);
      const blob = await response.blob();
      if (currentAudio !== controls) throw new Error('recording replaced');
      controls.objectUrl = URL.createObjectURL(blob);
      controls.player.src = controls.objectUrl;
    })();
  }
  return controls.loading;
}

// Starts the current recording at rate from its current position (from the start after an
// end). Resolves true when playback started, false when it failed (failures are swallowed) and
// null when it was paused or replaced before it could start.
export async function startAudio(rate) {
  const controls = currentAudio;
  if (!controls) return false;
  controls.wantPlay = true;
  try {
    await loadAudio(controls);
    if (currentAudio !== controls || !controls.wantPlay) return null;
    const player = controls.player;
    player.defaultPlaybackRate = rate;
    player.playbackRate = rate;
    await player.play();
    return true;
  } catch (error) {
    if (currentAudio === controls) controls.wantPlay = false;
    return false;
  }
}

function pauseAudio() {
  const controls = currentAudio;
  if (!controls) return;
  controls.wantPlay = false;
  controls.player.pause();
}

function isAudioIdle(controls) {
  return !controls.wantPlay || controls.player.ended;
}

function controlsOnScreen() {
  return currentAudio && currentAudio.element.isConnected ? currentAudio : null;
}

function toggleAudio(event) {
  keepFromCard(event);
  const controls = controlsOnScreen();
  if (!controls) return;
  if (isAudioIdle(controls)) {
    controls.playButton.textContent = AUDIO_SYMBOL_PAUSE;
    startAudio(AUDIO_RATE_NORMAL);
  } else {
    pauseAudio();
    controls.playButton.textContent = AUDIO_SYMBOL_PLAY;
  }
}

// The slow button never changes a symbol, its own or the play button's.
function toggleAudioSlow(event) {
  keepFromCard(event);
  const controls = controlsOnScreen();
  if (!controls) return;
  if (isAudioIdle(controls)) startAudio(AUDIO_RATE_SLOW);
  else pauseAudio();
}

// Stops the recording on screen and removes its controls.
export function stopAudio() {
  const controls = currentAudio;
  if (!controls) return;
  currentAudio = null;
  controls.wantPlay = false;
  controls.onEnded = null;
  try {
    controls.player.pause();
  } catch (error) {
    // A player that never loaded has nothing to pause.
  }
  controls.element.remove();
  releasePlayer(controls);
}

// Frees a removed player's media pipeline and its blob: URL. The desktop web view's media
// framework deadlocks the whole page when a player is emptied while its recording is still
// arriving (the decoder waits for data that only the page's thread can deliver), so a player
// that has not yet decoded its first frame is emptied only once it has, or has failed.
// Nothing may keep an emptied player alive instead: each one holds several threads.
function releasePlayer(controls) {
  const player = controls.player;
  const release = () => {
    try {
      player.removeAttribute('src');
      player.load();
    } catch (error) {
      // Nothing left to release.
    }
    if (controls.objectUrl) URL.revokeObjectURL(controls.objectUrl);
  };
  if (!player.getAttribute('src') || player.error) {
    release();
    return;
  }
  if (player.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) {
    setTimeout(release, AUDIO_RELEASE_DELAY_MS);
    return;
  }
  let settled = false;
  const settle = (event) => {
    if (settled) return;
    settled = true;
    if (event.type === 'error') release();
    else setTimeout(release, AUDIO_RELEASE_DELAY_MS);
  };
  player.addEventListener('loadeddata', settle);
  player.addEventListener('error', settle);
}