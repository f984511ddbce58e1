// The vendored libraries (MD5, Papa Parse) are classic scripts that define one global each, and the
// language identifier (franc-min) is an ES module; this is the one module that loads them and
// reads those globals. A module that needs one waits for
// it here; the script is added to the page the first time, so start-up parses neither. Where the
// global is already there (a test's own load), nothing is added.
const loads = new Map();

function loadVendorScript(path, globalName) {
  if (globalThis[globalName] !== undefined) return Promise.resolve();
  if (!loads.has(path)) {
    const load = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = path;
      script.addEventListener('load', () => resolve());
      script.addEventListener('error', () => reject(new Error('could not load ' + path)));
      document.head.append(script);
    });
    // A failed load is tried again by the next module that asks.
    load.catch(() => loads.delete(path));
    loads.set(path, load);
  }
  return loads.get(path);
}

// Resolves once md5Hex can be called.
export function loadMd5() {
  return loadVendorScript('js/vendor/md5.min.js', 'md5');
}

// The MD5 digest of a text (encoded as UTF-8 first) in lowercase hex. Throws until loadMd5 has
// resolved.
export function md5Hex(text) {
  if (typeof globalThis.md5 !== 'function') throw new Error('the MD5 script is not loaded');
  return globalThis.md5(text);
}

// Resolves with the Papa Parse library.
export async function loadPapaParse() {
  await loadVendorScript('js/vendor/papaparse.min.js', 'Papa');
  return globalThis.Papa;
}

// Resolves with the language identifier's francAll (text, options) -> [[ISO 639-3 code, score]].
// A module of its own, imported on first use so that start-up does not parse its tables.
export async function loadLanguageIdentifier() {
  const { francAll } = await import('../vendor/franc-min.js');
  return francAll;
}
