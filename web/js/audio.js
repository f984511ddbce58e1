'use strict';
// Pronunciation recordings on the trainer's cards: the player with its play and slow buttons.
// At most one set of controls is on screen; drawing a new card stops and removes the old one.
// Recordings play from a blob: URL made from the fetched file, because the desktop web view
// will not play its private scheme in a media element.

const AUDIO_RATE_NORMAL = 1;
const AUDIO_RATE_SLOW = 0.75;
const AUDIO_SYMBOL_PLAY = '▶';
const AUDIO_SYMBOL_PAUSE = '⏸';
const AUDIO_SYMBOL_SLOW = '🐢';

// The controls on screen: { element, player, playButton, path, objectUrl, loading, wantPlay,
// onEnded }, or null.
let currentAudio = null;

function recordingPath(cardKey) {
  return 'data/audio/' + generateCleanFileName(cardKey) + '.mp3';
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
function bindKeyboardActivation(element, action) {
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
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = text;
  button.addEventListener('click', action);
  bindKeyboardActivation(button, action);
  return button;
}

// Builds the player and its two buttons for the recording at path and makes them the current
// controls. placement is "back" (flip card) or "write"; playing sets the play button's first
// symbol; onEnded runs each time the recording reaches its end.
function createAudioControls(path, { placement, playing = false, onEnded = null } = {}) {
  stopAudio();
  const element = document.createElement('div');
  element.className = 'audio-buttons audio-container-' + placement;
  const player = document.createElement('audio');
  player.className = 'audio-player';
  player.preload = 'auto';
  const playButton = createAudioButton('play-btn', playing ? AUDIO_SYMBOL_PAUSE : AUDIO_SYMBOL_PLAY, toggleAudio);
  const slowButton = createAudioButton('play-btn slow-btn', AUDIO_SYMBOL_SLOW, toggleAudioSlow);
  element.append(player, playButton, slowButton);

  const controls = { element, player, playButton, path, objectUrl: null, loading: null, wantPlay: false, onEnded };
  player.addEventListener('ended', () => {
    controls.wantPlay = false;
    playButton.textContent = AUDIO_SYMBOL_PLAY;
    if (typeof controls.onEnded === 'function') controls.onEnded();
  });
  currentAudio = controls;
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
async function startAudio(rate) {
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
function stopAudio() {
  const controls = currentAudio;
  if (!controls) return;
  currentAudio = null;
  controls.wantPlay = false;
  controls.onEnded = null;
  try {
    controls.player.pause();
    controls.player.removeAttribute('src');
    controls.player.load();
  } catch (error) {
    // A player that never loaded has nothing to release.
  }
  if (controls.objectUrl) URL.revokeObjectURL(controls.objectUrl);
  controls.element.remove();
}
