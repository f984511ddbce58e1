// Driving a flip-card session of the real app by keyboard, and timing each answer from the page's
// own clock: from the Enter key's keydown to the second animation frame after the next card (or
// the finish screen) replaced the answered one.
import { Key } from 'selenium-webdriver';
import { bounded, sleep, waitFor } from './launch.mjs';

// Two answers closer than this are taken as one by the trainer; the driver keeps a margin.
const ANSWER_SPACING_MS = 800;

// Installs the watch for one answer before Enter is pressed. The keydown listener on the window
// in the capture phase sees the key before any handler of the page.
const ARM_PROBE = `
  const container = document.getElementById('trainer-content');
  const answered = container.querySelector('.flashcard');
  const probe = { keyAt: null, drawnAt: null };
  window.__benchAnswer = probe;
  addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && probe.keyAt === null) probe.keyAt = performance.timeOrigin + event.timeStamp;
  }, { capture: true });
  const observer = new MutationObserver(() => {
    const card = container.querySelector('.flashcard');
    if ((card && card !== answered) || container.dataset.screen === 'finished') {
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame((ts) => { probe.drawnAt = performance.timeOrigin + ts; }));
    }
  });
  observer.observe(container, { childList: true, subtree: true, attributes: true });`;

const READ_PROBE = 'const p = window.__benchAnswer; return p && p.keyAt !== null && p.drawnAt !== null ? p : null;';

const CARD_STATE = `
  const container = document.getElementById('trainer-content');
  const controls = container && container.querySelector('.controls');
  return {
    screen: container ? container.dataset.screen || '' : '',
    card: Boolean(container && container.querySelector('.flashcard')),
    revealed: Boolean(controls && !controls.classList.contains('hidden')),
  };`;

// Wraps the page's functions on the answer path so that every call's start and duration are
// recorded: the breakdown that explains a slow answer. (The bridge object itself is frozen; the
// store's readDocumentText and writeDocumentText time its commands.)
const TRACE_INSTALL = `
  const calls = [];
  window.__benchCalls = calls;
  const record = (name, fn) => function (...args) {
    const start = performance.timeOrigin + performance.now();
    const finish = (value) => { calls.push({ name, start, ms: performance.timeOrigin + performance.now() - start }); return value; };
    const result = fn.apply(this, args);
    return result && typeof result.then === 'function' ? result.then(finish, (e) => { finish(); throw e; }) : finish(result);
  };
  for (const name of arguments[0]) if (typeof window[name] === 'function') window[name] = record(name, window[name]);`;

export const TRACED_FUNCTIONS = ['saveWordProgress', 'saveSessionState', 'readDocument', 'readDocumentText',
  'writeDocument', 'writeDocumentText', 'countStudyDay', 'drawSessionScreen', 'renderTrainerView', 'loadVerbs',
  'findCardAudio', 'audioFileExists', 'loadPersonalList', 'playSound'];

export function traceAnswerPath(run) {
  return script(run.driver, TRACE_INSTALL, TRACED_FUNCTIONS);
}

function press(driver, key) {
  return bounded(driver.actions({ async: true }).sendKeys(key).perform(), 'a key press');
}

function cardState(driver) {
  return bounded(driver.executeScript(CARD_STATE), 'the card state');
}

function script(driver, source, ...args) {
  return bounded(driver.executeScript(source, ...args), 'a page script');
}

// Opens a flip-card session of the deck with the given session size and waits for its first card.
export async function openSession(run, deck, limit) {
  await script(run.driver, `location.hash = arguments[0];`, `#trainer?deck=${deck}&limit=${limit}&mode=flash&t=${Date.now()}`);
  await waitFor(async () => (await cardState(run.driver)).card, { timeout: 60000, message: 'the first card' });
}

// Answers `count` cards right, one after another, and returns the time of each answer in ms.
// Stops early when the finish screen comes. trace: an array that receives each answer's calls
// (after traceAnswerPath).
export async function answerCards(run, count, trace = null) {
  const { driver } = run;
  const times = [];
  let lastAnswer = 0;
  for (let i = 0; i < count; ++i) {
    const state = await cardState(driver);
    if (state.screen === 'finished') break;
    await press(driver, Key.SPACE);
    await waitFor(async () => (await cardState(driver)).revealed, { message: 'the card to turn' });
    const wait = lastAnswer + ANSWER_SPACING_MS - Date.now();
    if (wait > 0) await sleep(wait);  // the trainer's own guard interval, not a wait for a state
    await script(driver, ARM_PROBE);
    await press(driver, Key.ENTER);
    const probe = await waitFor(() => script(driver, READ_PROBE), { timeout: 60000, interval: 10, message: 'the next card' });
    // The guard counts from when the page took the key, which can be well after it was sent.
    lastAnswer = probe.keyAt;
    times.push(probe.drawnAt - probe.keyAt);
    if (trace) {
      const calls = await script(driver, 'return window.__benchCalls.splice(0);');
      trace.push({ total: probe.drawnAt - probe.keyAt, calls: calls.map((c) => ({ ...c, start: c.start - probe.keyAt })) });
    }
  }
  return times;
}

export async function waitFinished(run) {
  await waitFor(async () => (await cardState(run.driver)).screen === 'finished', { timeout: 60000, message: 'the finish screen' });
}
