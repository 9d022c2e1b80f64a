import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';
import { SUMMARY_URL_CASES, expectedSummaryUrls, renderSummaryUrlCases } from './support/summary-url-cases.mjs';

const SCRIPTS = ['js/modules/utils.js', 'js/modules/utils/dom-utils.js', 'js/vendor/marked.min.js', 'js/vendor/purify.min.js', 'js/modules/ui-manager.js'];

describe('UIManager', () => {
  let client;
  afterEach(() => client?.close());

  function setup(options = {}, scripts = SCRIPTS) {
    client = loadClient({ scripts });
    const { window, document } = client;
    const ui = new window.Lumeno.UIManager(options);
    const $ = (id) => document.getElementById(id);
    return { ui, window, document, $ };
  }

  describe('feedback state', () => {
    it.each([
      { state: 'waiting_for_feedback', text: '提交回饋', className: 'btn btn-primary', locked: false },
      { state: 'processing', text: '處理中...', className: 'btn btn-secondary', locked: true },
      { state: 'feedback_submitted', text: '已提交', className: 'btn btn-success', locked: true },
      { state: 'session_ended', text: '會話已結束', className: 'btn btn-secondary', locked: true },
    ])('$state sets the submit button, the text area and both upload areas', ({ state, text, className, locked }) => {
      const { ui, $ } = setup();
      ui.setFeedbackState(state);
      expect($('submitBtn').textContent).toBe(text);
      expect($('submitBtn').className).toBe(className);
      expect($('submitBtn').disabled).toBe(locked);
      expect($('combinedFeedbackText').disabled).toBe(locked);
      for (const id of ['combinedImageUploadArea', 'feedbackImageUploadArea']) {
        expect($(id).classList.contains('disabled')).toBe(locked);
      }
    });

    it('renders the status indicators once, 100 ms after the last of several changes', () => {
      const { ui, $ } = setup();
      const indicator = $('combinedFeedbackStatusIndicator');
      const before = indicator.outerHTML;
      ui.setFeedbackState('processing');
      client.clock.tick(40);
      ui.setFeedbackState('feedback_submitted');
      client.clock.tick(40);
      ui.setFeedbackState('processing');
      client.clock.tick(99);
      expect(indicator.outerHTML).toBe(before);
      client.clock.tick(1);
      for (const id of ['combinedFeedbackStatusIndicator', 'feedbackStatusIndicator']) {
        expect($(id).className).toBe('feedback-status-indicator status-processing');
        expect($(id).style.display).toBe('block');
        expect($(id).querySelector('.status-title').textContent).toBe('⚙️ 處理中');
        expect($(id).querySelector('.status-message').textContent).toBe('正在提交您的回饋...');
      }
    });

    it('adds the time of the confirmed submission to the submitted message', () => {
      const { ui, window, $ } = setup();
      const confirmedAt = new window.Date(2026, 0, 1, 14, 5, 9).getTime();
      ui.setFeedbackState('feedback_submitted');
      ui.setLastSubmissionTime(confirmedAt);
      client.clock.tick(100);
      const message = $('combinedFeedbackStatusIndicator').querySelector('.status-message').textContent;
      expect(message).toBe(`等待下次 MCP 調用 (${new window.Date(confirmedAt).toLocaleTimeString()})`);
      expect(message).toMatch(/05:09/);
    });

    it('names how an ended session ended, and keeps its form locked through a form reset', () => {
      const { ui, $ } = setup({}, [...SCRIPTS, 'js/modules/utils/status-utils.js']);
      ui.setFeedbackState('session_ended');
      ui.setSessionStatus('cancelled');
      client.clock.tick(100);
      const indicator = $('combinedFeedbackStatusIndicator');
      expect(indicator.className).toBe('feedback-status-indicator status-ended');
      expect(indicator.querySelector('.status-title').textContent).toBe('⏹️ 會話已結束');
      expect(indicator.querySelector('.status-message').textContent).toBe('已取消 · 不再接受回覆，請等待下次 MCP 調用');
      ui.resetFeedbackForm(false);
      expect($('submitBtn').disabled).toBe(true);
      expect($('submitBtn').textContent).toBe('會話已結束');
      expect($('combinedFeedbackText').disabled).toBe(true);
    });

    it('treats an unknown state as waiting in the indicator', () => {
      const { ui } = setup();
      ui.setFeedbackState('something_else');
      expect(ui.getStatusInfo()).toMatchObject({ icon: '⏳', status: 'waiting', title: '等待回饋' });
    });

    it('resets the form without clearing the text: the button unlocks, the text area stays locked while processing', () => {
      const { ui, $ } = setup();
      $('combinedFeedbackText').value = 'my answer';
      ui.setFeedbackState('processing');
      ui.resetFeedbackForm(false);
      expect($('combinedFeedbackText').value).toBe('my answer');
      expect($('combinedFeedbackText').disabled).toBe(true);
      expect($('submitBtn').disabled).toBe(false);
      expect($('submitBtn').textContent).toBe('提交回饋');
      expect($('submitBtn').className).toBe('btn btn-secondary');

      $('submitBtn').setAttribute('data-original-text', 'Send');
      ui.setFeedbackState('waiting_for_feedback');
      ui.resetFeedbackForm(true);
      expect($('combinedFeedbackText').value).toBe('');
      expect($('combinedFeedbackText').disabled).toBe(false);
      expect($('submitBtn').textContent).toBe('Send');
    });
  });

  describe('tabs and layout', () => {
    it('starts on the combined tab with the layout class, without reporting a tab change', () => {
      const onTabChange = vi.fn();
      const { ui, document, $ } = setup({ layoutMode: 'combined-horizontal', currentTab: 'settings', onTabChange });
      ui.initTabs();
      expect(ui.getCurrentTab()).toBe('combined');
      expect($('tab-combined').classList.contains('combined-horizontal')).toBe(true);
      expect($('tab-combined').classList.contains('combined-vertical')).toBe(false);
      expect(document.querySelector('.tab-button.active').getAttribute('data-tab')).toBe('combined');
      expect(onTabChange).not.toHaveBeenCalled();
    });

    it('switches tabs on a click and reports the change', () => {
      const onTabChange = vi.fn();
      const { ui, document, $ } = setup({ onTabChange });
      ui.initTabs();
      document.querySelector('.tab-button[data-tab="settings"]').click();
      expect(ui.getCurrentTab()).toBe('settings');
      expect($('tab-settings').classList.contains('active')).toBe(true);
      expect($('tab-combined').classList.contains('active')).toBe(false);
      expect(document.querySelectorAll('.tab-button.active')).toHaveLength(1);
      expect(onTabChange).toHaveBeenCalledWith('settings');
    });

    it('applies a layout mode: body class replaced, only the combined tab offered, callback told', () => {
      const onLayoutModeChange = vi.fn();
      const { ui, document } = setup({ onLayoutModeChange });
      document.body.className = 'layout-combined-vertical something-else';
      ui.switchTab('settings');
      ui.applyLayoutMode('combined-horizontal');
      expect(document.body.className).toBe('layout-combined-horizontal');
      const display = (tab) => document.querySelector(`.tab-button[data-tab="${tab}"]`).style.display;
      expect([display('combined'), display('feedback'), display('summary')]).toEqual(['inline-block', 'none', 'none']);
      expect(ui.getCurrentTab()).toBe('combined');
      expect(onLayoutModeChange).toHaveBeenCalledWith('combined-horizontal');
    });
  });

  describe('summary', () => {
    const summary = [
      '# Done',
      '<script>window.hacked = true</script>',
      '<p onclick="window.hacked = true" data-x="1" aria-label="a">click</p>',
      '<img src="x" onerror="window.hacked = true">',
      '| a | b |\n|---|---|\n| 1 | 2 |',
      '[link](https://example.com "t")',
    ].join('\n\n');

    it('renders Markdown into both containers with only the allowed tags and attributes', () => {
      const { ui, window, $ } = setup();
      ui.updateAISummaryContent(summary);
      for (const id of ['combinedSummaryContent', 'summaryContent']) {
        const container = $(id);
        expect(container.querySelector('h1').textContent).toBe('Done');
        expect(container.querySelector('table td').textContent).toBe('1');
        expect(container.querySelector('a').getAttribute('href')).toBe('https://example.com');
        expect(container.querySelector('script, img')).toBeNull();
        const attributes = [...container.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => a.name));
        expect(attributes.filter((name) => !['href', 'title', 'class', 'align', 'style'].includes(name))).toEqual([]);
      }
      expect(window.hacked).toBeUndefined();
    });

    it('keeps http, https, mailto and relative links and drops every other address', () => {
      const { window } = setup();
      expect(renderSummaryUrlCases(window, SUMMARY_URL_CASES)).toEqual(expectedSummaryUrls(SUMMARY_URL_CASES));
    });

    it('clears the summary for an empty text and keeps it for a missing one', () => {
      const { ui, $ } = setup();
      ui.updateAISummaryContent('kept');
      ui.updateAISummaryContent(null);
      ui.updateAISummaryContent(undefined);
      expect($('combinedSummaryContent').textContent.trim()).toBe('kept');
      ui.updateAISummaryContent('');
      expect($('combinedSummaryContent').innerHTML).toBe('');
      expect($('summaryContent').innerHTML).toBe('');
    });

    it('shows the text literally when the sanitiser is not loaded', () => {
      const { ui, $ } = setup({}, ['js/modules/utils.js', 'js/vendor/marked.min.js', 'js/modules/ui-manager.js']);
      ui.updateAISummaryContent('<b>a & b</b>');
      expect($('combinedSummaryContent').textContent).toBe('<b>a & b</b>');
      expect($('combinedSummaryContent').querySelector('b')).toBeNull();
    });

    it('falls back to the escaped text when rendering throws', () => {
      const { ui, window, $ } = setup();
      window.marked.parse = () => { throw new Error('boom'); };
      ui.updateAISummaryContent('<i>x</i>');
      expect($('combinedSummaryContent').textContent).toBe('<i>x</i>');
    });
  });

  it('writes the connection status into the indicator', () => {
    const { ui, $ } = setup();
    ui.updateConnectionStatus('reconnecting', '重連中... (第2次)');
    expect($('connectionIndicator').className).toBe('connection-indicator reconnecting');
    expect($('connectionText').textContent).toBe('重連中... (第2次)');
  });
});
