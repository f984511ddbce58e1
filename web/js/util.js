'use strict';
// Small helpers that every screen shares.

// Escapes text for placing into markup. Quotes are left as they are, so the result
// belongs in element content, never inside an attribute value.
function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\u00a0/g, '&nbsp;');
}

// A JSON object: not null, not an array.
function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
