// What the finish screen tells about a session just done: how many answers were right and wrong,
// the cards answered wrong, and when the session's cards come due again. Plain values; the
// finish screen words them in the interface language.

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;

// answers: the session's answers in order, each { key, right, typed } (typed: the text of a
// writing answer, absent on the flip cards). A card answered wrong more than once is listed once,
// at its first miss, with the text typed last.
export function answerSummary(answers) {
  const list = Array.isArray(answers) ? answers : [];
  const right = list.filter((answer) => answer.right).length;
  const missed = new Map();
  for (const answer of list) {
    if (answer.right) continue;
    const typed = typeof answer.typed === 'string' ? answer.typed : null;
    missed.set(answer.key, { key: answer.key, typed: typed ?? (missed.get(answer.key)?.typed ?? null) });
  }
  return { right, wrong: list.length - right, missed: [...missed.values()] };
}

// The distance from now to a due time, in the unit a person would say it in, rounded to the
// nearest whole one and at least one: minutes while that makes fewer than 60, hours while fewer
// than 24, days beyond (a day less a few seconds is a day, not "24 hours"). A due time already
// past (or a card never given a due time) is { unit: 'now', value: 0 }.
export function dueDistance(due, nowSeconds) {
  const seconds = Number(due) - nowSeconds;
  if (!Number.isFinite(seconds) || seconds <= 0) return { unit: 'now', value: 0 };
  const minutes = Math.max(1, Math.round(seconds / MINUTE));
  if (minutes < 60) return { unit: 'minute', value: minutes };
  const hours = Math.round(seconds / HOUR);
  if (hours < 24) return { unit: 'hour', value: hours };
  return { unit: 'day', value: Math.round(seconds / DAY) };
}

const UNIT_ORDER = Object.freeze({ now: 0, minute: 1, hour: 2, day: 3 });

// When the given cards come due, soonest first: [{ unit, value, count }], one entry per distance
// as dueDistance words it, at most `limit` of them. items: card key -> { next } as stored.
export function dueSchedule(items, keys, nowSeconds, limit = 3) {
  const groups = new Map();
  for (const key of new Set(keys)) {
    const card = items && Object.hasOwn(items, key) ? items[key] : null;
    if (!card) continue;
    const distance = dueDistance(card.next, nowSeconds);
    const id = distance.unit + ':' + distance.value;
    const group = groups.get(id);
    if (group) group.count++;
    else groups.set(id, { ...distance, count: 1 });
  }
  return [...groups.values()]
    .sort((a, b) => UNIT_ORDER[a.unit] - UNIT_ORDER[b.unit] || a.value - b.value)
    .slice(0, limit);
}
