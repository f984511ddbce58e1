// The shipped recordings, sound effects and fonts: present, named as the app expects and in the
// formats the app and the web view rely on.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { AUDIO, SOUNDS, FONTS, RECORDED_DECKS, cardsOf, frontEndAudioName } from './content.mjs';
import { readId3v2, id3Title, readMp3Frames, readWav, readFontTables, fontFace } from './formats.mjs';

// The front end's naming rule, loaded once before the cases are laid out.
const audioName = await frontEndAudioName();

describe('recordings', () => {
  const texts = [...new Set(cardsOf(RECORDED_DECKS).map(([, text]) => text))];
  const expected = new Map(texts.map((text) => [`${audioName(text)}.mp3`, text]));
  const present = fs.existsSync(AUDIO) ? fs.readdirSync(AUDIO) : [];

  test('one recording per text of the recorded decks, named by the front end, and nothing else', () => {
    assert.equal(texts.length, 270);
    assert.equal(expected.size, 270, 'two texts give the same name');
    const missing = [...expected].filter(([file]) => !present.includes(file)).map(([f, t]) => `${f} (${t})`);
    const extra = present.filter((file) => !expected.has(file));
    assert.deepEqual({ missing, extra }, { missing: [], extra: [] });
  });

  test('the names of the examples', () => {
    for (const file of ['a_conta__por_favor_d24b026894.mp3', 'chamo_me_pedro_c2c24837fe.mp3',
      'a_carrinha_da_recolha_do_lixo__c7df85cb52.mp3', 'é_perto_daqui_6c4ec2d647.mp3',
      'farmácia_2ad02c6b66.mp3', 'açúcar_5ef17085b7.mp3']) {
      assert.ok(present.includes(file), file);
    }
  });

  test('each is MPEG-1 Layer III, 44.1 kHz, 128 kbit/s CBR mono, titled with its text, 0.5-3.5 s', () => {
    const faults = [];
    for (const [file, text] of expected) {
      const where = path.join(AUDIO, file);
      if (!fs.existsSync(where)) continue; // reported above
      const bytes = fs.readFileSync(where);
      const tag = readId3v2(bytes);
      if (!tag) faults.push(`${file}: no ID3v2 tag`);
      else if (id3Title(tag) !== text) faults.push(`${file}: title ${JSON.stringify(id3Title(tag))}`);
      const { formats, frames, stray } = readMp3Frames(bytes);
      if (formats.join() !== 'MPEG-1 Layer III, 44100 Hz, 128 kbit/s, mono') {
        faults.push(`${file}: ${formats.join(' + ') || 'no frames'}`);
      }
      if (stray) faults.push(`${file}: ${stray} bytes that are not MPEG frames`);
      const seconds = (frames * 1152) / 44100;
      if (seconds < 0.5 || seconds > 3.5) faults.push(`${file}: ${seconds.toFixed(2)} s`);
    }
    assert.deepEqual(faults, []);
  });
});

describe('sound effects', () => {
  const EFFECTS = [
    // name, format tag (0xFFFE: extensible, 1: plain PCM), seconds, tolerance
    ['correct', 0xfffe, 0.6, 0.1],
    ['wrong', 1, 0.12, 0.04],
    ['finish', 1, 2.8, 0.2],
  ];
  for (const [name, formatTag, seconds, tolerance] of EFFECTS) {
    test(`${name}.wav: 24-bit stereo PCM at 96 kHz, about ${seconds} s`, () => {
      const wav = readWav(fs.readFileSync(path.join(SOUNDS, `${name}.wav`)));
      assert.equal(wav.formatTag, formatTag);
      assert.deepEqual([wav.channels, wav.sampleRate, wav.bitsPerSample], [2, 96000, 24]);
      if (formatTag === 0xfffe) assert.deepEqual([wav.validBits, wav.subFormat], [24, 1], 'PCM inside');
      const length = wav.dataBytes / (96000 * 2 * 3);
      assert.ok(Math.abs(length - seconds) <= tolerance, `${length.toFixed(3)} s`);
    });
  }

  test('nothing else in the sounds folder', () => {
    assert.deepEqual(fs.readdirSync(SOUNDS).sort(), ['correct.wav', 'finish.wav', 'wrong.wav']);
  });
});

describe('fonts', () => {
  const WEIGHTS = ['Thin', 'ExtraLight', 'Light', 'Regular', 'Medium', 'SemiBold', 'Bold', 'ExtraBold', 'Black'];
  // [file face name, style name, weight, italic]
  const FACES = [
    ...WEIGHTS.map((w, i) => [w, w, (i + 1) * 100, false]),
    ...WEIGHTS.map((w, i) => w === 'Regular'
      ? ['Italic', 'Italic', 400, true]
      : [`${w}Italic`, `${w} Italic`, (i + 1) * 100, true]),
  ];
  const MAGIC = { ttf: '00010000', woff: '774f4646', woff2: '774f4632' };

  test('eighteen faces as ttf, woff and woff2 with the licence, and nothing else', () => {
    const expected = FACES.flatMap(([face]) => Object.keys(MAGIC).map((ext) => `Inter18pt-${face}.${ext}`));
    assert.deepEqual(fs.readdirSync(FONTS).sort(), [...expected, 'LICENSE.txt'].sort());
    assert.match(fs.readFileSync(path.join(FONTS, 'LICENSE.txt'), 'utf8'), /SIL OPEN FONT LICENSE/i);
  });

  for (const [face, style, weight, italic] of FACES) {
    test(`Inter18pt-${face}: static Inter 18pt, weight ${weight}${italic ? ', italic' : ''}`, () => {
      for (const [ext, magic] of Object.entries(MAGIC)) {
        const bytes = fs.readFileSync(path.join(FONTS, `Inter18pt-${face}.${ext}`));
        assert.equal(bytes.subarray(0, 4).toString('hex'), magic, `${ext} signature`);
        assert.deepEqual(fontFace(bytes), {
          family: 'Inter 18pt',
          style,
          postscriptName: `Inter18pt-${face}`,
          weight,
          italic,
          variable: false,
        }, `${ext}`);
      }
    });
  }

  test('the three containers of a face hold the same glyph outlines and metrics', () => {
    const ttf = readFontTables(fs.readFileSync(path.join(FONTS, 'Inter18pt-Regular.ttf')));
    const woff = readFontTables(fs.readFileSync(path.join(FONTS, 'Inter18pt-Regular.woff')));
    const woff2 = readFontTables(fs.readFileSync(path.join(FONTS, 'Inter18pt-Regular.woff2')));
    for (const tag of ['cmap', 'hhea', 'maxp', 'name', 'OS/2', 'GPOS', 'GSUB']) {
      assert.ok(ttf.get(tag).equals(woff.get(tag)), `woff ${tag}`);
      assert.ok(ttf.get(tag).equals(woff2.get(tag)), `woff2 ${tag}`);
    }
    assert.ok(ttf.get('glyf').equals(woff.get('glyf')), 'woff glyf');
  });
});
