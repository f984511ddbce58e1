// Theme: the stored dark/light choice, shown through data-theme on the root element (the style
// sheet switches palettes on it) and through the icon of the header's theme button.

import { loadTheme, saveTheme } from '../platform/device-records.js';

const DEFAULT_THEME = 'dark';
const THEME_ICON_DARK = '\u{1F319}'; // 🌙
const THEME_ICON_LIGHT = '\u2600\uFE0F'; // ☀️

// Any stored text other than an empty one is returned unchanged; the style sheet shows the
// light palette for everything but "dark".
export function getTheme() {
  const stored = loadTheme();
  return stored ? stored : DEFAULT_THEME;
}

export function setTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
  saveTheme(theme);
}

export function updateThemeIcon() {
  const button = document.getElementById('theme-toggle');
  if (!button) return;
  button.textContent = getTheme() === 'dark' ? THEME_ICON_DARK : THEME_ICON_LIGHT;
}

export function toggleTheme() {
  setTheme(getTheme() === 'dark' ? 'light' : 'dark');
  updateThemeIcon();
}

// Writes the key on every start, so a first start leaves "dark" stored.
export function initTheme() {
  setTheme(getTheme());
  updateThemeIcon();
}