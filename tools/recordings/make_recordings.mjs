#!/usr/bin/env node
// Makes the pronunciation recordings in web/data/audio/ from the decks that carry them:
// European Portuguese speech from espeak-ng, cleaned and levelled by sox, encoded by lame.
// The file names come from the front end's own generateCleanFileName, so the app and the files
// can never disagree. Re-running rewrites the same set and deletes recordings no text needs.
//
// Usage: node --experimental-vm-modules tools/recordings/make_recordings.mjs [--jobs N]
// Needs: espeak-ng, sox, lame.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { loadModules } from '../../tests/support/load-scripts.mjs';

const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');
const DECKS_DIR = path.join(ROOT, 'web/data/flashcards');
const AUDIO_DIR = path.join(ROOT, 'web/data/audio');

// Only these decks have recordings.
export const RECORDED_DECKS = ['smalltalk', 'eu_pt_check', 'a1'];

// The app speaks learners' own cards with the same voice (host/core/speech.hpp).
export const VOICE = 'pt';
export const SPEED = 150; // words per minute
export const PITCH = 50;
const MAX_SPEED = 200;
const RATE = 44100;
const LEAD_IN = 0.1; // seconds of silence before the speech
const TAIL = 0.15; // and after it
const MIN_LENGTH = 0.6;
const MAX_LENGTH = 3.4;
const TARGET_RMS_DB = -21; // every clip's speech is brought to this level, so all sound equally loud
const PEAK_CEILING_DB = -1.5; // and none peaks above this (the encoder may overshoot a little)

// The card texts of the recorded decks, in deck order, each once.
export function recordedTexts(decksDir = DECKS_DIR) {
  const texts = new Set();
  for (const id of RECORDED_DECKS) {
    const deck = JSON.parse(fs.readFileSync(path.join(decksDir, `${id}.json`), 'utf8'));
    for (const text of Object.keys(deck.items ?? deck)) texts.add(text);
  }
  return [...texts];
}

// The front end's naming rule, run from its own source.
export async function audioNamer() {
  const ctx = await loadModules(['js/vendor/md5.min.js', 'js/platform/content.js']);
  return ctx.run('generateCleanFileName');
}

// word (lower case) -> espeak phoneme spelling, from the committed override list (the app compiles
// the same list in and applies it to the own cards it speaks).
export function readPronunciations(file = path.join(HERE, 'pronunciations.txt')) {
  const map = new Map();
  for (const raw of fs.readFileSync(file, 'utf8').split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const [word, phonemes] = line.split(/\s+/);
    if (!word || !phonemes) throw new Error(`pronunciations.txt: bad line "${line}"`);
    map.set(word.toLowerCase(), phonemes);
  }
  return map;
}

// The text espeak-ng is given: the card text with the listed words spelled in phonemes.
export function synthesisInput(text, pronunciations) {
  return text.replace(/\p{L}+/gu, (word) => {
    const phonemes = pronunciations.get(word.toLowerCase());
    return phonemes ? `[[${phonemes}]]` : word;
  });
}

async function soxStat(file, label) {
  const { stderr } = await run('sox', [file, '-n', 'stats']);
  const line = stderr.split('\n').find((l) => l.startsWith(label));
  const value = Number(line?.trim().split(/\s+/).at(-1) ?? NaN);
  if (!Number.isFinite(value)) throw new Error(`sox stats: no "${label}" for ${file}`);
  return value;
}

async function lengthOf(file) {
  const { stdout } = await run('soxi', ['-D', file]);
  return Number(stdout.trim());
}

// Synthesises the text at the given speed and trims the silence around the speech.
async function speech(input, speed, work) {
  const raw = path.join(work, 'raw.wav');
  const trimmed = path.join(work, 'trimmed.wav');
  await run('espeak-ng', ['-v', VOICE, '-s', String(speed), '-p', String(PITCH), '-w', raw, input]);
  await run('sox', ['-R', raw, '-r', String(RATE), '-c', '1', '-b', '16', trimmed,
    'highpass', '60',
    'silence', '1', '0.01', '-45d', 'reverse', 'silence', '1', '0.01', '-45d', 'reverse',
    'rate', '-v', String(RATE)]);
  return trimmed;
}

async function record(text, file, pronunciations, work) {
  const input = synthesisInput(text, pronunciations);
  // A long sentence is spoken a little faster until it fits.
  let speed = SPEED;
  let trimmed = await speech(input, speed, work);
  let spoken = await lengthOf(trimmed);
  while (spoken + LEAD_IN + TAIL > MAX_LENGTH && speed < MAX_SPEED) {
    speed = Math.min(MAX_SPEED, Math.ceil(speed * (spoken + LEAD_IN + TAIL) / (MAX_LENGTH - 0.1)));
    trimmed = await speech(input, speed, work);
    spoken = await lengthOf(trimmed);
  }
  // A very short word gets more silence after it, so the clip is long enough to play well.
  const tail = Math.max(TAIL, MIN_LENGTH - LEAD_IN - spoken);

  const rms = await soxStat(trimmed, 'RMS lev dB');
  const peak = await soxStat(trimmed, 'Pk lev dB');
  const gain = Math.min(TARGET_RMS_DB - rms, PEAK_CEILING_DB - peak);

  const levelled = path.join(work, 'levelled.wav');
  await run('sox', ['-R', trimmed, '-b', '16', levelled,
    'gain', gain.toFixed(2), 'fade', 'h', '0.005', '0', '0.02',
    'pad', String(LEAD_IN), tail.toFixed(3)]);

  const temporary = path.join(work, 'out.mp3');
  await run('lame', ['--quiet', '-b', '128', '--cbr', '-m', 'm', '--resample', '44.1',
    '--id3v2-only', '--id3v2-utf16', '--tt', text, levelled, temporary]);
  fs.renameSync(temporary, file);
  return { speed, length: LEAD_IN + spoken + tail, quieter: TARGET_RMS_DB - rms - gain };
}

async function main() {
  const jobsArg = process.argv.indexOf('--jobs');
  const jobs = jobsArg > 0 ? Number(process.argv[jobsArg + 1]) : os.cpus().length;
  const name = await audioNamer();
  const pronunciations = readPronunciations();
  const texts = recordedTexts();

  const wanted = new Map(texts.map((text) => [`${name(text)}.mp3`, text]));
  if (wanted.size !== texts.length) throw new Error('two card texts give the same recording name');
  fs.mkdirSync(AUDIO_DIR, { recursive: true });
  for (const entry of fs.readdirSync(AUDIO_DIR)) {
    if (entry.endsWith('.mp3') && !wanted.has(entry)) {
      fs.unlinkSync(path.join(AUDIO_DIR, entry));
      console.log(`removed ${entry}`);
    }
  }

  const queue = [...wanted];
  const worker = async () => {
    // Each worker renames its finished file into place from its own folder on the same disk.
    const work = fs.mkdtempSync(path.join(AUDIO_DIR, '.work-'));
    try {
      for (let item = queue.shift(); item; item = queue.shift()) {
        const [file, text] = item;
        const { speed, length, quieter } =
          await record(text, path.join(AUDIO_DIR, file), pronunciations, work);
        let note = speed === SPEED ? '' : ` (spoken at ${speed})`;
        if (quieter > 0.05) note += ` (${quieter.toFixed(1)} dB below the target: peaks)`;
        console.log(`${length.toFixed(2)} s  ${file}  ${text}${note}`);
      }
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, jobs) }, worker));
  console.log(`${wanted.size} recordings in web/data/audio/`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error.message ?? error);
    process.exit(1);
  });
}
