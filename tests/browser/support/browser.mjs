// Debian's Chromium, driven headless by playwright-core. Every page records its
// errors so a test can assert that the page raised none.
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.BRENVAR_CHROMIUM || '/usr/bin/chromium';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

/** A fresh context and page; `page.errors` collects uncaught page errors. */
export async function openPage(browser, options = {}) {
  const context = await browser.newContext(options.context);
  const page = await context.newPage();
  page.errors = [];
  page.consoleMessages = [];
  page.on('pageerror', (error) => page.errors.push(error));
  page.on('console', (message) => {
    // Where it was logged, kept out of the entry's compared fields.
    const entry = { type: message.type(), text: message.text() };
    Object.defineProperty(entry, 'url', { value: message.location()?.url, enumerable: false });
    page.consoleMessages.push(entry);
  });
  if (options.clock) await page.clock.install(options.clock === true ? {} : options.clock);
  return page;
}
