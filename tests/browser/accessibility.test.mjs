// The accessibility engine over the main page in each language: every tab,
// every dialog, and the states the scripts switch by class, with no text below
// the AA contrast ratio and no control without an accessible name.
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { SESSION, runUntil } from './support/client-page.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
// What the engine saw, for a person to look at.
const artifacts = join(dirname(fileURLToPath(import.meta.url)), '../../build/test-artifacts/browser');
const RULES = [
  'color-contrast', 'label', 'button-name', 'select-name', 'input-button-name', 'link-name',
  'aria-input-field-name', 'aria-toggle-field-name', 'aria-dialog-name', 'image-alt',
];
const LANGUAGES = [['zh-TW', 'zh-TW'], ['zh-CN', 'zh-CN'], ['en', 'en-US']];
const PROMPTS = [
  { id: 'prompt_1_1', name: 'Review', content: 'Please review the change.', createdAt: '2026-01-01T00:00:00.000Z', lastUsedAt: '2026-01-02T00:00:00.000Z', isAutoSubmit: true },
  { id: 'prompt_2_2', name: 'Continue', content: 'Please continue.', createdAt: '2026-01-01T00:01:00.000Z', lastUsedAt: null, isAutoSubmit: false },
];
// Within the history's retention time, so the list shows them.
const HOUR_AGO = Math.floor(Date.now() / 1000) - 3600;
const HISTORY = [
  { session_id: 'old-1', project_directory: '/home/dev/demo', summary: 'Earlier work', status: 'feedback_submitted', created_at: HOUR_AGO, completed_at: HOUR_AGO + 100, feedback_source: 'manual', user_messages: [{ timestamp: HOUR_AGO + 50, content: 'ok', images: [], submission_method: 'manual', type: 'feedback' }] },
  { session_id: 'old-2', project_directory: '/home/dev/demo', summary: 'Timed out', status: 'timeout', created_at: HOUR_AGO + 200, completed_at: HOUR_AGO + 300, feedback_source: 'semi_auto' },
];

// States the scripts switch by class, shown all at once on the work area.
function showSwitchedStates() {
  const show = (id) => { const el = document.getElementById(id); el.style.display = ''; return el; };
  const bar = show('countdownContainer');
  bar.style.display = 'flex';
  bar.classList.add('urgent');
  const display = show('countdownDisplay');
  display.style.display = 'flex';
  document.getElementById('countdownTimer').className = 'countdown-timer danger';
  show('agentLoadingContainer');
  show('agentTimeoutNotice');
  show('agentDecisionNotice');
  show('agentLoginGuide');
  show('agentEvaluationResult');
  const badge = document.getElementById('agentEvaluationBadge');
  badge.className = 'agent-eval-badge badge-warning';
  badge.textContent = 'needs work';
  document.getElementById('agentEvaluationText').textContent = 'The error case is untested.';
  const timeout = show('sessionTimeoutDisplay');
  timeout.style.display = 'flex';
  timeout.classList.add('countdown-warning');
  window.Lumeno.Utils.showMessage('warning notice', 'warning', 60000);
  window.Lumeno.Utils.showMessage('error notice', 'error', 60000);
  window.Lumeno.Utils.showMessage('success notice', 'success', 60000);
  window.Lumeno.Utils.showMessage('info notice', 'info', 60000);
}

async function violations(page) {
  // Let fade-ins and dialog transitions finish before colours are measured:
  // they run in real time, however long a busy machine makes them (endless
  // ones, such as a pulsing dot, are measured as they are).
  // Asked from here: the page's own timers and frames are on its fake clock.
  const settled = () => page.evaluate(() => document.getAnimations().every((animation) =>
    animation.playState !== 'running' || animation.effect?.getComputedTiming().iterations === Infinity));
  await page.waitForTimeout(100);
  for (const deadline = Date.now() + 15000; !(await settled()) && Date.now() < deadline;) await page.waitForTimeout(50);
  await page.evaluate(() => document.querySelectorAll('body > .message').forEach((el) => el.remove()));
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ path: AXE });
  const results = await page.evaluate((rules) => window.axe.run(document, { runOnly: { type: 'rule', values: rules } }), RULES);
  return results.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary.split('\n').slice(1).join(' ')}`));
}

describe.each(LANGUAGES)('accessibility in %s', (language, locale) => {
  const ui = useBrowser();
  let backend;
  let page;

  beforeAll(async () => {
    mkdirSync(artifacts, { recursive: true });
    ({ backend, page } = await ui.client({
      backend: {
        fixtures: {
          'GET /api/load-settings': {
            autoSubmitPromptId: 'prompt_1_1',
            promptSettings: { prompts: PROMPTS, lastUsedPromptId: 'prompt_1_1', promptCounter: 2 },
          },
          'GET /api/load-session-history': { sessions: HISTORY },
          'GET /api/all-sessions': { sessions: HISTORY },
        },
      },
      locale,
      context: { viewport: { width: 1200, height: 800 } },
    }));
    await backend.waitForMessage('get_status');
    await page.clock.runFor(1000);
    // The page has shown the session it was rendered for; the wait below is
    // for the new session's own refresh.
    await page.evaluate(() => { document.getElementById('combinedSummaryContent').textContent = ''; });
    backend.send({
      type: 'session_updated', action: 'new_session_created',
      session_info: { session_id: SESSION.session_id, project_directory: SESSION.project_directory },
    });
    await runUntil(page, () => Boolean(document.querySelector('#combinedSummaryContent table')));
    await page.clock.runFor(3500);
    // The drag-and-drop diagnostics line fades out on the page's clock but
    // its fade runs in real time; checked halfway, it fails on contrast.
    await runUntil(page, () => {
      const panel = document.getElementById('dragDropDebugPanel');
      return !panel || panel.style.opacity === '0';
    }, { limit: 10000 });
    await page.waitForTimeout(500);
  }, 60000);

  it('shows the chosen language', async () => {
    expect(await page.evaluate(() => window.i18nManager.getCurrentLanguage())).toBe(language);
  });

  it.each(['combined', 'sessions', 'settings', 'about'])('has no violation on the %s tab', async (tab) => {
    await page.click(`.tab-button[data-tab="${tab}"]`);
    const found = await violations(page);
    await page.screenshot({ path: join(artifacts, `${language}-tab-${tab}.png`), fullPage: true });
    expect(found).toEqual([]);
  });

  it('has no violation in the states the scripts switch by class', async () => {
    await page.click('.tab-button[data-tab="combined"]');
    await page.evaluate(showSwitchedStates);
    try {
      const found = await violations(page);
      await page.screenshot({ path: join(artifacts, `${language}-switched-states.png`) });
      expect(found).toEqual([]);
      for (const state of ['processing', 'feedback_submitted', 'session_ended']) {
        await page.evaluate((s) => window.feedbackApp.uiManager.setFeedbackState(s), state);
        await page.clock.runFor(200);
        expect(await violations(page), state).toEqual([]);
      }
      await page.evaluate(() => {
        document.getElementById('countdownContainer').className = 'countdown-container expired';
        window.feedbackApp.showSummaryBanner('submitted, waiting for the next call');
      });
      expect(await violations(page)).toEqual([]);
    } finally {
      await page.evaluate(() => {
        document.querySelectorAll('body > .message').forEach((el) => el.remove());
        window.feedbackApp.uiManager.setFeedbackState('waiting_for_feedback');
      });
      await page.clock.runFor(200);
    }
  });

  const dialogs = [
    ['prompt selection', 'combined', (p) => p.click('.select-prompt-btn'), '#promptModal'],
    ['prompt add', 'settings', (p) => p.click('#promptAddBtn'), '#promptModal'],
    ['prompt edit', 'settings', (p) => p.click('.prompt-settings-item[data-prompt-id="prompt_2_2"] .edit-btn'), '#promptModal'],
    ['session details', 'sessions', (p) => p.click('#viewSessionDetails'), '#sessionDetailsModal'],
    ['history session details', 'sessions', (p) => p.locator('#sessionHistoryList .session-card.history').first().locator('button').first().click(), '#sessionDetailsModal'],
    ['sound name', 'settings', (p) => p.setInputFiles('#audioUploadInput', { name: 'chime.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') }), '#audioNameModalOverlay'],
  ];

  it.each(dialogs)('has no violation with the %s dialog open', async (name, tab, open, selector) => {
    await page.click(`.tab-button[data-tab="${tab}"]`);
    await open(page);
    // Some dialogs open after a data round or a timer of the page's fake clock.
    for (let i = 0; i < 50 && !(await page.locator(`${selector}:not(.hide)`).count()); i += 1) await page.clock.runFor(100);
    await page.clock.runFor(500);
    try {
      const found = await violations(page);
      await page.screenshot({ path: join(artifacts, `${language}-dialog-${name.replaceAll(' ', '-')}.png`) });
      expect(found).toEqual([]);
    } finally {
      await page.keyboard.press('Escape');
      await page.clock.runFor(500);
      await page.locator(`${selector}:not(.hide)`).waitFor({ state: 'detached', timeout: 5000 });
    }
    expect(page.errors).toEqual([]);
  });
});
