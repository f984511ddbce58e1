// Small readers of the binary formats the content ships in: MP3 (ID3v2 tag and MPEG audio frame
// headers), WAV headers and the font containers (TrueType, WOFF, WOFF2).
import zlib from 'node:zlib';

// ---- MP3 ----

const MPEG1_LAYER3_BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const MPEG1_SAMPLE_RATES = [44100, 48000, 32000];
const CHANNEL_MODES = ['stereo', 'joint stereo', 'dual channel', 'mono'];

function syncsafe(bytes, at) {
  return (bytes[at] << 21) | (bytes[at + 1] << 14) | (bytes[at + 2] << 7) | bytes[at + 3];
}

function decodeId3Text(data) {
  const encoding = data[0];
  const body = data.subarray(1);
  let text;
  if (encoding === 0) text = body.toString('latin1');
  else if (encoding === 3) text = body.toString('utf8');
  else if (encoding === 1 || encoding === 2) {
    let bytes = body;
    let littleEndian = encoding === 1;
    if (encoding === 1 && bytes.length >= 2) {
      littleEndian = !(bytes[0] === 0xfe && bytes[1] === 0xff);
      if ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff)) bytes = bytes.subarray(2);
    }
    const units = [];
    for (let i = 0; i + 1 < bytes.length; i += 2) {
      units.push(littleEndian ? bytes.readUInt16LE(i) : bytes.readUInt16BE(i));
    }
    text = String.fromCharCode(...units);
  } else throw new Error(`unknown ID3 text encoding ${encoding}`);
  return text.replace(/\0+$/, '');
}

// The ID3v2 tag at the start of the file: { version, size, frames: Map(id -> Buffer) }, or null.
export function readId3v2(bytes) {
  if (bytes.length < 10 || bytes.toString('latin1', 0, 3) !== 'ID3') return null;
  const version = bytes[3];
  const size = 10 + syncsafe(bytes, 6) + (bytes[5] & 0x10 ? 10 : 0);
  const frames = new Map();
  let at = 10;
  while (at + 10 <= size) {
    const id = bytes.toString('latin1', at, at + 4);
    if (!/^[A-Z0-9]{4}$/.test(id)) break; // padding
    const length = version >= 4 ? syncsafe(bytes, at + 4) : bytes.readUInt32BE(at + 4);
    frames.set(id, bytes.subarray(at + 10, at + 10 + length));
    at += 10 + length;
  }
  return { version, size, frames };
}

export function id3Title(tag) {
  const frame = tag?.frames.get('TIT2');
  return frame ? decodeId3Text(frame) : undefined;
}

function frameHeader(bytes, at) {
  if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) return null;
  const versionBits = (bytes[at + 1] >> 3) & 3;
  const layerBits = (bytes[at + 1] >> 1) & 3;
  const bitrateIndex = bytes[at + 2] >> 4;
  const rateIndex = (bytes[at + 2] >> 2) & 3;
  const padding = (bytes[at + 2] >> 1) & 1;
  const mode = CHANNEL_MODES[bytes[at + 3] >> 6];
  const mpeg1 = versionBits === 3;
  const layer3 = layerBits === 1;
  const bitrate = mpeg1 && layer3 ? MPEG1_LAYER3_BITRATES[bitrateIndex] : undefined;
  const sampleRate = mpeg1 ? MPEG1_SAMPLE_RATES[rateIndex] : undefined;
  const length = bitrate && sampleRate ? Math.floor((144 * bitrate * 1000) / sampleRate) + padding : 0;
  return { mpeg1, layer3, bitrate, sampleRate, mode, length };
}

// Walks every audio frame after the tag. Returns the distinct formats seen, the number of audio
// frames (the encoder's leading information frame is not audio) and any bytes that are not frames.
export function readMp3Frames(bytes) {
  const tag = readId3v2(bytes);
  let at = tag ? tag.size : 0;
  const formats = new Set();
  let frames = 0;
  let first = true;
  let stray = 0;
  while (at < bytes.length) {
    if (at + 128 === bytes.length && bytes.toString('latin1', at, at + 3) === 'TAG') break; // ID3v1
    const header = frameHeader(bytes, at);
    if (!header || !header.length) {
      stray = bytes.length - at;
      break;
    }
    formats.add(`MPEG-${header.mpeg1 ? 1 : '?'} Layer ${header.layer3 ? 'III' : '?'}, ${header.sampleRate} Hz, `
      + `${header.bitrate} kbit/s, ${header.mode}`);
    // A mono MPEG-1 frame's side information is 17 bytes; an information frame names itself after it.
    const marker = bytes.toString('latin1', at + 4 + 17, at + 4 + 21);
    const infoFrame = first && (marker === 'Info' || marker === 'Xing');
    if (!infoFrame) frames += 1;
    first = false;
    at += header.length;
  }
  return { formats: [...formats], frames, stray };
}

// ---- WAV ----

// The format chunk and the length of the data chunk of a RIFF WAVE file.
export function readWav(bytes) {
  if (bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WAVE') {
    throw new Error('not a RIFF WAVE file');
  }
  const result = {};
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const body = bytes.subarray(at + 8, at + 8 + size);
    if (id === 'fmt ') {
      result.formatTag = body.readUInt16LE(0);
      result.channels = body.readUInt16LE(2);
      result.sampleRate = body.readUInt32LE(4);
      result.bitsPerSample = body.readUInt16LE(14);
      if (result.formatTag === 0xfffe && size >= 40) {
        result.validBits = body.readUInt16LE(18);
        result.subFormat = body.readUInt16LE(24); // first two bytes of the sub-format GUID
      }
    } else if (id === 'data') {
      result.dataBytes = size;
    }
    at += 8 + size + (size & 1);
  }
  return result;
}

// ---- Fonts ----

// Tags in the order of the WOFF2 known-table index.
const WOFF2_KNOWN_TAGS = [
  'cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca',
  'prep', 'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea',
  'vmtx', 'BASE', 'GDEF', 'GPOS', 'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL',
  'SVG ', 'sbix', 'acnt', 'avar', 'bdat', 'bloc', 'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar',
  'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx', 'opbd', 'prop', 'trak', 'Zapf', 'Silf', 'Glat',
  'Gloc', 'Feat', 'Sill',
];

function uintBase128(bytes, state) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    const byte = bytes[state.at++];
    value = value * 128 + (byte & 0x7f);
    if (!(byte & 0x80)) return value;
  }
  throw new Error('bad UIntBase128');
}

// The font's tables as tag -> Buffer, from a TrueType, WOFF or WOFF2 file. Tables that WOFF2
// stores transformed (glyf, loca) come back in their transformed form, which the checks never read.
export function readFontTables(bytes) {
  const signature = bytes.toString('latin1', 0, 4);
  const tables = new Map();
  if (signature === 'wOFF') {
    const count = bytes.readUInt16BE(12);
    for (let i = 0; i < count; i++) {
      const entry = 44 + i * 20;
      const tag = bytes.toString('latin1', entry, entry + 4);
      const offset = bytes.readUInt32BE(entry + 4);
      const compressed = bytes.readUInt32BE(entry + 8);
      const original = bytes.readUInt32BE(entry + 12);
      const stored = bytes.subarray(offset, offset + compressed);
      tables.set(tag, compressed < original ? zlib.inflateSync(stored) : stored);
    }
  } else if (signature === 'wOF2') {
    const count = bytes.readUInt16BE(12);
    const compressedLength = bytes.readUInt32BE(20);
    const state = { at: 48 };
    const directory = [];
    for (let i = 0; i < count; i++) {
      const flags = bytes[state.at++];
      let tag = WOFF2_KNOWN_TAGS[flags & 0x3f];
      if ((flags & 0x3f) === 63) {
        tag = bytes.toString('latin1', state.at, state.at + 4);
        state.at += 4;
      }
      const transform = flags >> 6;
      const originalLength = uintBase128(bytes, state);
      const transformed = tag === 'glyf' || tag === 'loca' ? transform !== 3 : transform !== 0;
      const length = transformed ? uintBase128(bytes, state) : originalLength;
      directory.push([tag, length]);
    }
    const stream = zlib.brotliDecompressSync(bytes.subarray(state.at, state.at + compressedLength));
    let offset = 0;
    for (const [tag, length] of directory) {
      tables.set(tag, stream.subarray(offset, offset + length));
      offset += length;
    }
  } else if (bytes.readUInt32BE(0) === 0x00010000) {
    const count = bytes.readUInt16BE(4);
    for (let i = 0; i < count; i++) {
      const entry = 12 + i * 16;
      const tag = bytes.toString('latin1', entry, entry + 4);
      const offset = bytes.readUInt32BE(entry + 8);
      const length = bytes.readUInt32BE(entry + 12);
      tables.set(tag, bytes.subarray(offset, offset + length));
    }
  } else throw new Error(`unknown font container "${signature}"`);
  return tables;
}

// Windows English names by id from a font's name table.
export function fontNames(nameTable) {
  const count = nameTable.readUInt16BE(2);
  const stringsAt = nameTable.readUInt16BE(4);
  const names = new Map();
  for (let i = 0; i < count; i++) {
    const record = 6 + i * 12;
    const [platform, encoding, language, id, length, offset] = [0, 2, 4, 6, 8, 10]
      .map((o) => nameTable.readUInt16BE(record + o));
    if (platform !== 3 || encoding !== 1 || language !== 0x409) continue;
    const raw = nameTable.subarray(stringsAt + offset, stringsAt + offset + length);
    let text = '';
    for (let j = 0; j + 1 < raw.length; j += 2) text += String.fromCharCode(raw.readUInt16BE(j));
    names.set(id, text);
  }
  return names;
}

// Family, style and weight of a font file as a browser matching @font-face would see them.
export function fontFace(bytes) {
  const tables = readFontTables(bytes);
  const names = fontNames(tables.get('name'));
  const os2 = tables.get('OS/2');
  return {
    family: names.get(16) ?? names.get(1),
    style: names.get(17) ?? names.get(2),
    postscriptName: names.get(6),
    weight: os2.readUInt16BE(4),
    italic: Boolean(os2.readUInt16BE(62) & 1),
    variable: tables.has('fvar'),
  };
}
