// Plain-data helpers every layer shares: own members of learner-keyed maps and the test for a
// JSON object.

// Sets a member of a map keyed by the learner's text. A plain assignment of "__proto__" would
// change the map's prototype instead of adding a card; defining the member makes every text,
// "constructor" and "hasOwnProperty" included, an ordinary key that JSON writes and reads back.
export function setOwnMember(map, key, value) {
  Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
}

// A JSON object: not null, not an array.
export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}