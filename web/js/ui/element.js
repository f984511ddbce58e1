// The one element builder of the screens: a tag, its classes and its text, never markup.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Letters of the right-to-left scripts, and the controls that set a direction.
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}\u061c\u200f\u202a-\u202e\u2066-\u2069]/u;

// A text that goes inside a sentence or a label, isolated so that right-to-left letters in it
// cannot reorder the words around it (a deck titled in Hebrew or Arabic). Other texts cannot, and
// stay as they are.
export function isolatedText(text) {
  const value = String(text);
  return RIGHT_TO_LEFT.test(value) ? '\u2068' + value + '\u2069' : value;
}

// A title of the learner's as its own element, isolated in the same way for the text beside it.
export function isolatedTitle(className, text) {
  return element('bdi', className, text);
}

// A button of the given classes and text that runs action when pressed.
export function button(className, text, action) {
  const node = element('button', className, text);
  node.type = 'button';
  node.addEventListener('click', action);
  return node;
}
