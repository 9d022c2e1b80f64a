// The real page on the real server, in English, Simplified and Traditional
// Chinese: every text of ours that a person can see is in the chosen language
// and script, on each tab and with each dialog open. What the user or the agent wrote, and the
// names of the languages, are theirs and left out.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';

const localesDir = join(import.meta.dirname, '../../web/locales');
const documents = Object.fromEntries(['zh-TW', 'zh-CN', 'en'].map((lang) => [lang, JSON.parse(readFileSync(join(localesDir, `${lang}.json`), 'utf8'))]));

function leaves(node, out = []) {
  if (typeof node === 'string') out.push(node);
  else if (node && typeof node === 'object') Object.values(node).forEach((child) => leaves(child, out));
  return out;
}

// Characters that our Traditional texts use and our Simplified texts never
// do: a zh-CN page that shows one shows a Traditional text of ours.
const simplifiedChars = new Set(leaves(documents['zh-CN']).join(''));
const traditionalOnly = new Set([...leaves(documents['zh-TW']).join('')].filter((c) => /\p{Script=Han}/u.test(c) && !simplifiedChars.has(c)));
// And the other way round: a zh-TW page that shows one shows a Simplified text.
const traditionalChars = new Set(leaves(documents['zh-TW']).join(''));
const simplifiedOnly = new Set([...leaves(documents['zh-CN']).join('')].filter((c) => /\p{Script=Han}/u.test(c) && !traditionalChars.has(c)));

const PROMPT = { name: 'Keep going', content: 'Please continue with the next step.' };

// The visible texts of the page: text nodes, placeholders, and what each
// select shows. User and agent content and the language names are skipped.
function visibleTexts() {
  const skip = [
    '.summary-content', '.session-summary-text', '.detail-summary', '.prompt-item-name', '.prompt-item-content',
    '.prompt-settings-name', '.prompt-settings-content',
    '.language-option', '#settingsLanguageSelect', 'textarea', '#commandOutput', '.session-summary',
  ].join(',');
  const shown = (el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0;
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || !node.textContent.trim() || parent.closest(skip) || parent.closest('select, script, style')) continue;
    if (shown(parent)) texts.push(node.textContent.trim());
  }
  for (const el of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (shown(el) && !el.closest('.language-option')) texts.push(el.placeholder);
  }
  for (const select of document.querySelectorAll('select')) {
    if (shown(select) && !select.closest(skip) && select.selectedOptions[0]) texts.push(select.selectedOptions[0].textContent.trim());
  }
  return texts;
}

const CHECKS = {
  en: (texts) => texts.filter((text) => /\p{Script=Han}/u.test(text)),
  'zh-CN': (texts) => texts.filter((text) => [...text].some((c) => traditionalOnly.has(c))),
  'zh-TW': (texts) => texts.filter((text) => [...text].some((c) => simplifiedOnly.has(c))),
};

const ui = useBrowser();

async function openIn(server, language) {
  // A browser in Traditional Chinese, so the page starts in the default language and the user switches.
  const page = await ui.openPage({ context: { viewport: { width: 1200, height: 800 }, locale: 'zh-TW' } });
  await page.goto(server.url);
  await page.waitForFunction(() => window.feedbackApp && window.feedbackApp.isInitialized, null, { timeout: 15000 });
  await page.click('.tab-button[data-tab="settings"]');
  await page.selectOption('#settingsLanguageSelect', language);
  await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
  // Notices shown before the switch were said in the language of their time; they leave after 3 s.
  await page.waitForFunction(() => document.querySelectorAll('body > .message').length === 0, null, { timeout: 10000 });
  return page;
}

async function settle(page) {
  // The renderers draw after their debounce.
  await page.waitForTimeout(400);
}

async function expectNoneOurs(page, language, where) {
  await settle(page);
  const wrong = CHECKS[language](await page.evaluate(visibleTexts));
  expect(wrong, `${language}, ${where}`).toEqual([]);
}

async function walkEveryView(page, language) {
  // At the backend's default level (INFO) the drag-and-drop diagnostics stay out of sight.
  expect(await page.locator('#dragDropDebugPanel').count()).toBe(0);
  for (const tab of ['combined', 'sessions', 'settings', 'about']) {
    await page.click(`.tab-button[data-tab="${tab}"]`);
    await expectNoneOurs(page, language, `tab ${tab}`);
  }

  await page.click('.tab-button[data-tab="settings"]');
  await page.click('#promptAddBtn');
  await page.locator('#promptModal:not(.hide)').waitFor();
  await expectNoneOurs(page, language, 'prompt add dialog');
  await page.fill('#promptModal:not(.hide) #promptName', PROMPT.name);
  await page.fill('#promptModal:not(.hide) #promptContent', PROMPT.content);
  await page.click('#promptModal:not(.hide) .modal-save-btn');
  await page.locator('#promptModal:not(.hide)').waitFor({ state: 'detached' }).catch(() => {});
  await expectNoneOurs(page, language, 'settings with a saved prompt');

  await page.setInputFiles('#audioUploadInput', { name: 'chime.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') });
  await page.locator('#audioNameModalOverlay').waitFor();
  await expectNoneOurs(page, language, 'sound name dialog');
  await page.click('#audioNameModalCancel');

  await page.click('.tab-button[data-tab="combined"]');
  await page.click('.select-prompt-btn');
  await page.locator('#promptModal:not(.hide)').waitFor();
  await expectNoneOurs(page, language, 'prompt selection dialog');
  await page.keyboard.press('Escape');

  await page.click('.tab-button[data-tab="sessions"]');
  await page.click('#viewSessionDetails');
  await page.locator('#sessionDetailsModal').waitFor();
  await expectNoneOurs(page, language, 'session details dialog');
  await page.keyboard.press('Escape');

  // A command, its end, and an answer: the transcript and the banner are ours.
  await page.click('.tab-button[data-tab="combined"]');
  await page.fill('#commandInput', 'true');
  await page.press('#commandInput', 'Enter');
  await page.waitForFunction(() => /\n\[.*\]\n$/.test(document.getElementById('commandOutput').textContent));
  const transcript = await page.textContent('#commandOutput');
  const ours = transcript.split('\n').filter((line) => line && !line.startsWith('$ '));
  expect(CHECKS[language](ours), `${language}, command transcript`).toEqual([]);

  await page.fill('#combinedFeedbackText', 'Looks good.');
  await page.click('#submitBtn');
  await page.locator('.summary-status-banner').first().waitFor();
  await expectNoneOurs(page, language, 'after the answer');
  const banner = await page.locator('.summary-status-banner').first().textContent();
  expect(CHECKS[language]([banner]), `${language}, banner`).toEqual([]);
  // The answered session in the history, with its times.
  await page.click('.tab-button[data-tab="sessions"]');
  await page.locator('#sessionHistoryList .session-card, #sessionHistoryList [data-session-id]').first().waitFor();
  await expectNoneOurs(page, language, 'history after the answer');
}

describe('the page in the chosen language', () => {
  // A server each, so each language answers its own demo session.
  it.each(['en', 'zh-CN', 'zh-TW'])('shows no text of ours in another language: %s', async (language) => {
    const server = await ui.startRealServer(['serve', '--demo']);
    await checkLanguage(server, language);
  }, 120000);
});

async function checkLanguage(server, language) {
  {
    const page = await openIn(server, language);
    await walkEveryView(page, language);
    // The choice holds on the next load, before any switch.
    await page.reload();
    await page.waitForFunction(() => window.feedbackApp && window.feedbackApp.isInitialized, null, { timeout: 15000 });
    await page.waitForFunction((lang) => window.i18nManager.getCurrentLanguage() === lang, language);
    for (const tab of ['combined', 'sessions', 'settings', 'about']) {
      await page.click(`.tab-button[data-tab="${tab}"]`);
      await expectNoneOurs(page, language, `tab ${tab} after a reload`);
    }
    if (process.env.BRENVAR_SCREENSHOTS) {
      for (const tab of ['combined', 'sessions', 'settings']) {
        await page.click(`.tab-button[data-tab="${tab}"]`);
        await settle(page);
        await page.screenshot({ path: join(process.env.BRENVAR_SCREENSHOTS, `${language}-${tab}.png`) });
      }
    }
    expect(page.errors).toEqual([]);
  }
}
