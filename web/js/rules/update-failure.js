// Why an update check failed, in the learner's terms: what went wrong on the way to the maker's
// web server (its name not found, no connection, no answer in time, no secure connection), or a
// server that answered something other than the expected reply. The host's HTTP client words its
// failures after the prefix "request: " (nothing arrived) or "read: " / "read body: " (a reply was
// cut short); that text is kept, as the system gave it, to be shown beside the words.

// The kinds of cause, each a text key "update.cause.<kind>".
export const UPDATE_FAILURE_KINDS = Object.freeze(['offline', 'unreachable', 'timeout', 'secure', 'network', 'reply']);

// The HTTP client's wording, most specific first; matched without regard to case.
const REQUEST_WORDINGS = Object.freeze([
  ['timeout', /timed out|timeout/i],
  ['offline', /resolve|name or service not known|no address associated|host not found|network is unreachable/i],
  ['secure', /ssl|tls|certificate|handshake/i],
  ['unreachable', /connect|refused|reset by peer|no route/i],
]);

const HOST_PREFIX = /^(request|read body|read): /;

function textOf(failure) {
  if (failure === null || failure === undefined) return '';
  if (typeof failure === 'object' && 'message' in failure) return String(failure.message);
  return String(failure);
}

// { kind, text } for what the check's request to the server failed with: a host failure (its
// text says what the HTTP client met), or an error raised while reading the reply (the reply is
// no JSON, null, or its version is not a text). text is the system's own words without the
// host's prefix, '' when there are none.
export function updateFailureCause(failure, { fromHost }) {
  const whole = textOf(failure).trim();
  if (!fromHost) return { kind: 'reply', text: whole };
  const prefix = HOST_PREFIX.exec(whole);
  const text = prefix ? whole.slice(prefix[0].length).trim() : whole;
  // A reply that arrived but broke off is the server's doing, not the network's, unless it timed out.
  if (prefix && prefix[1] !== 'request') {
    return { kind: /timed out/i.test(text) ? 'timeout' : 'reply', text };
  }
  const match = REQUEST_WORDINGS.find(([, wording]) => wording.test(text));
  return { kind: match ? match[0] : 'network', text };
}
