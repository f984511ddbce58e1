// Launches Debian's Chromium through playwright-core for the browser suite.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.mjs';

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../artifacts');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

// One server and one browser for a test file; call close() in an after() hook.
export async function openApp(serverOptions = {}) {
  const server = await startStaticServer(serverOptions);
  const browser = await launchBrowser();
  return {
    server,
    browser,
    url: server.url,
    // A fresh page (fresh storage) with optional init scripts such as the fake bridge.
    async newPage({ viewport = { width: 1200, height: 900 }, initScripts = [], colorScheme } = {}) {
      const context = await browser.newContext({ viewport, colorScheme });
      for (const script of initScripts) await context.addInitScript(script);
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (err) => page.errors.push(err));
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Saves a screenshot under tests/artifacts/ for a human to look at.
export async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

// A PNG's pixels as RGBA bytes, read through a canvas of the page, so no image library is needed.
export function pixelsOf(page, png) {
  return page.evaluate(async (dataUrl) => {
    const image = new Image();
    image.src = dataUrl;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return Array.from(context.getImageData(0, 0, image.width, image.height).data);
  }, 'data:image/png;base64,' + png.toString('base64'));
}
