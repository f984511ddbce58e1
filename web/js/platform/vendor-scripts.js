// The vendored libraries (MD5, Papa Parse) are classic scripts that define one global each. A
// module that needs one waits for it here; the script is added to the page the first time, so
// start-up parses neither. Where the global is already there (a test's own load), nothing is
// added.
const loads = new Map();

export function loadVendorScript(path, globalName) {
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

export const MD5_SCRIPT = ['js/vendor/md5.min.js', 'md5'];
export const PAPA_PARSE_SCRIPT = ['js/vendor/papaparse.min.js', 'Papa'];
