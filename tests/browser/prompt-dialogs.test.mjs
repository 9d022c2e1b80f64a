// Saved prompts in Chromium. Names and contents that carry markup: the
// settings list, the auto-submit select, the selection dialog and the edit
// dialog show them as text, and nothing in them runs. Notices show above dialogs.
import { beforeAll, describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { runCanary } from '../support/xss-corpus.mjs';

const NAME = '<img src=x onerror="window.__ran=\'name\'"> "quoted" & <b>bold</b>';
const CONTENT = '<img src=x onerror="window.__ran=\'content\'"><script>window.__ran="script"</script>';
const PROMPTS = [
  { id: 'prompt_1_1', name: NAME, content: CONTENT, createdAt: '2026-01-01T00:00:00.000Z', lastUsedAt: null, isAutoSubmit: true },
  { id: 'prompt_2_2', name: 'plain', content: 'plain text', createdAt: '2026-01-01T00:01:00.000Z', lastUsedAt: null, isAutoSubmit: false },
];

const ui = useBrowser();
let page;

beforeAll(async () => {
  ({ page } = await ui.client({
    backend: {
      fixtures: {
        'GET /api/load-settings': {
          autoSubmitPromptId: 'prompt_1_1',
          promptSettings: { prompts: PROMPTS, lastUsedPromptId: null, promptCounter: 2 },
        },
      },
    },
  }));
}, 60000);

const images = (selector) => page.locator(`${selector} img, ${selector} script, ${selector} b`).count();

async function nothingRan() {
  // A broken image reports its error after a real network round: the
  // canary's, asked for now, reports after any the markup brought in.
  await page.evaluate(runCanary, ['image']);
  expect(await page.evaluate(() => window.__ran)).toBeUndefined();
  expect(page.errors).toEqual([]);
}

describe('prompt names and contents with markup', () => {
  it('are text in the settings list and the auto-submit select', async () => {
    await page.click('.tab-button[data-tab="settings"]');
    const item = page.locator('.prompt-settings-item[data-prompt-id="prompt_1_1"]');
    expect(await item.locator('.prompt-settings-name').textContent()).toBe(`⏰${NAME}`);
    expect(await item.locator('.prompt-settings-content').textContent()).toBe(`${CONTENT.slice(0, 80)}...`);
    expect(await images('#promptSettingsList')).toBe(0);
    const options = await page.$$eval('#autoSubmitPromptSelect option', (els) => els.map((o) => [o.value, o.textContent, o.selected]));
    expect(options.slice(1)).toEqual([['prompt_1_1', NAME, true], ['prompt_2_2', 'plain', false]]);
    await nothingRan();
  });

  it('are text in the selection dialog', async () => {
    await page.click('.tab-button[data-tab="combined"]');
    await page.click('.select-prompt-btn');
    const item = page.locator('#promptModal .prompt-item[data-prompt-id="prompt_1_1"]');
    expect(await item.locator('.prompt-item-name').textContent()).toBe(NAME);
    expect(await item.locator('.prompt-item-content').textContent()).toBe(CONTENT);
    expect(await images('#promptModal')).toBe(0);
    await item.click();
    expect(await page.inputValue('#combinedFeedbackText')).toBe(CONTENT);
    await nothingRan();
  });

  it('are the stored text in the edit dialog fields', async () => {
    await page.click('.tab-button[data-tab="settings"]');
    await page.click('.prompt-settings-item[data-prompt-id="prompt_1_1"] .edit-btn');
    await page.locator('#promptModal:not(.hide) #promptName').waitFor();
    expect(await page.inputValue('#promptModal:not(.hide) #promptName')).toBe(NAME);
    expect(await page.inputValue('#promptModal:not(.hide) #promptContent')).toBe(CONTENT);
    await page.keyboard.press('Escape');
    await nothingRan();
  });
});

describe('the add dialog', () => {
  it('shows its error notice above the dialog, where it can be read', async () => {
    await page.click('.tab-button[data-tab="settings"]');
    await page.click('#promptAddBtn');
    await page.fill('#promptModal:not(.hide) #promptName', '   ');
    await page.click('#promptModal:not(.hide) .modal-save-btn');
    const notice = page.locator('body > .message-error');
    expect(await notice.textContent()).toBe('請填寫所有必填欄位');
    const topmost = await notice.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === el;
    });
    expect(topmost).toBe(true);
    expect(await page.locator('#promptModal:not(.hide)').count()).toBe(1);
  });
});
