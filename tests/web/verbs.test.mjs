// The verb index built from the shipped verb table, and the marking of verb forms in card texts.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadModules, MemoryStorage } from '../support/load-scripts.mjs';
import { WEB_ROOT } from '../support/static-server.mjs';

const VERB_TABLE = JSON.parse(fs.readFileSync(path.join(WEB_ROOT, 'data/verbs.json'), 'utf8'));

// Just enough of a document for highlightVerbs: fragments, elements and text nodes.
function miniDocument() {
  class Node {
    constructor(tag) { this.tagName = tag; this.children = []; this.attributes = {}; this.dataset = {}; this.listeners = {}; this.text = ''; }
    append(...nodes) { this.children.push(...nodes); }
    setAttribute(name, value) { this.attributes[name] = String(value); }
    addEventListener(type, listener) { (this.listeners[type] ||= []).push(listener); }
    set textContent(value) { this.text = String(value); }
    get textContent() { return this.tagName === '#text' ? this.text : this.text + this.children.map((c) => c.textContent).join(''); }
  }
  return {
    createDocumentFragment: () => new Node('#fragment'),
    createElement: (tag) => new Node(tag.toUpperCase()),
    createTextNode: (text) => Object.assign(new Node('#text'), { text }),
  };
}

async function loadIndex(readContentJSON = async () => VERB_TABLE) {
  const reads = [];
  // The page's fetch of content, answering what readContentJSON gives (a failure as a 404).
  const fetch = async (p) => {
    reads.push(p);
    try {
      const value = await readContentJSON(p);
      return { ok: true, status: 200, text: async () => JSON.stringify(value) };
    } catch {
      return { ok: false, status: 404 };
    }
  };
  const ctx = await loadModules(['js/vendor/md5.min.js', 'js/ui/verb-tables.js'], {
    document: miniDocument(), fetch, localStorage: new MemoryStorage({ vc_lang: 'fr' }),
  });
  await ctx.run('loadVerbs')();
  return { ctx, reads };
}

describe('loadVerbs', () => {
  test('indexes every form by its lowercased form-C text, shared forms listing both verbs', async () => {
    const { ctx, reads } = await loadIndex();
    const lookup = ctx.run('verbLookup');
    const verbs = ctx.run('verbData').map((v) => v.infinitiv);
    const at = (form) => [...lookup.get(form)].map((i) => verbs[i]);
    assert.deepEqual(verbs, ['ser', 'estar', 'ter', 'fazer', 'ir', 'poder', 'dizer', 'querer', 'trazer', 'ver']);
    assert.deepEqual(at('foi'), ['ser', 'ir']);
    assert.deepEqual(at('disse'), ['dizer', 'dizer'], 'a form twice in one verb lists it twice');
    assert.deepEqual(at('ser'), ['ser']);
    assert.deepEqual(at('é'), ['ser']);
    assert.equal(lookup.has('É'), false);
    assert.deepEqual(reads, ['data/verbs.json']);
  });

  test('builds the index once', async () => {
    const { ctx, reads } = await loadIndex();
    await ctx.run('loadVerbs')();
    assert.equal(reads.length, 1);
  });

  const failures = [
    ['a missing table', async () => { throw new Error('read data/verbs.json: status 404'); }],
    ['a table without irregular_verbs', async () => ({ verbs: [] })],
  ];
  for (const [label, read] of failures) {
    test(`${label} leaves an empty index and marks nothing`, async () => {
      const { ctx, reads } = await loadIndex(read);
      await ctx.run('loadVerbs')();
      assert.equal(ctx.run('verbLookup').size, 0);
      assert.equal(reads.length, 1, 'not retried');
      assert.ok(ctx.run('verbPieces')('Sou da Alemanha.').every((p) => p.verb === null));
    });
  }
});

describe('highlightVerbs', async () => {
  const { ctx } = await loadIndex();
  const names = ctx.run('verbData').map((v) => v.infinitiv);
  // Each case: the text and its marked pieces as [piece text, verb].
  const cases = [
    ['Sou da Alemanha.', [['Sou', 'ser']]],
    ['Ele foi ao Porto.', [['foi', 'ser']]],
    ['Está aberto ao domingo?', [['Está', 'estar']]],
    ['está?', [['está', 'estar']]],
    ['Chamo-me Pedro.', []],
    ['É perto daqui?', [['É', 'ser']]],
    ['Vou, vais; vai!', [['Vou', 'ir'], ['vais', 'ir'], ['vai', 'ir']]],
    ['Tem\u00a0tempo?', [['Tem', 'ter']]],
    // Decomposed "é" is the same word after normalisation.
    ['Onde e\u0301?', [['e\u0301', 'ser']]],
  ];
  for (const [text, marks] of cases) {
    test(`"${text}" marks ${marks.length ? marks.map((m) => m.join(' → ')).join(', ') : 'nothing'}`, () => {
      const fragment = ctx.run('highlightVerbs')(text);
      const found = fragment.children
        .filter((node) => node.tagName === 'SPAN')
        .map((node) => [node.textContent, names[Number(node.dataset.verb)]]);
      assert.deepEqual(found, marks);
      assert.equal(fragment.textContent, text, 'the text reads exactly as stored');
      for (const node of fragment.children.filter((n) => n.tagName === 'SPAN')) {
        assert.equal(node.className, 'verb-highlight');
        assert.equal(node.attributes.tabindex, '0');
      }
    });
  }

  test('data never becomes markup: a text with tags stays text', () => {
    const fragment = ctx.run('highlightVerbs')('<img src=x onerror=alert(1)> é');
    assert.equal(fragment.textContent, '<img src=x onerror=alert(1)> é');
    assert.ok(fragment.children.every((n) => n.tagName === '#text' || n.tagName === 'SPAN'));
  });

  test('pieces: white space runs stand alone, punctuation starts a piece, hyphens do not cut', () => {
    const pieces = ctx.run('verbPieces')('Olá,  Chamo-me (Rui)!').map((p) => p.text);
    assert.deepEqual([...pieces], ['Olá', ',', '  ', 'Chamo-me', ' ', '(Rui)', '!']);
  });
});
