import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadClient, projectRoot } from './support/load-client.mjs';

describe('StatusUtils', () => {
  let client;
  let Status;
  beforeEach(() => {
    client = loadClient({ scripts: ['js/modules/utils.js', 'js/modules/utils/status-utils.js'] });
    Status = client.window.Lumeno.StatusUtils;
  });
  afterEach(() => client.close());

  it('is reachable under both names', () => {
    expect(client.window.Lumeno.Utils.Status).toBe(Status);
  });

  it.each([
    ['waiting_for_feedback', '等待回饋'],
    ['active', '進行中'],
    ['expired', '已過期'],
    ['ready', '就緒'],
    ['reconnecting', '重連中'], // only in the connection table
    ['error', '錯誤'], // the session table wins
    ['something_else', 'something_else'],
    ['', '未知'],
    [undefined, '未知'],
  ])('getStatusText(%j) without a localisation manager is %j', (status, text) => {
    expect(Status.getStatusText(status)).toBe(text);
  });

  it('with a localisation manager shows the translation, or the built-in text when there is none', () => {
    client.window.i18nManager = {
      t: (key, fallback) => ({ 'status.completed.title': 'Done' }[key] ?? (typeof fallback === 'string' ? fallback : key)),
    };
    expect(Status.getStatusText('completed')).toBe('Done');
    expect(Status.getStatusText('waiting')).toBe('等待回饋');
    expect(Status.getStatusText('')).toBe('未知');
    expect(Status.getConnectionStatusText('unlisted')).toBe('unlisted');
  });

  // Each way a session ends reads differently; a replaced session must not
  // read as timed out.
  it('names every ending of a session apart in the translation documents', () => {
    const documents = ['zh-TW', 'zh-CN', 'en'].map((lang) =>
      JSON.parse(readFileSync(join(projectRoot, 'web/locales', `${lang}.json`), 'utf8')));
    for (const document of documents) {
      client.window.i18nManager = {
        t: (key) => key.split('.').reduce((node, part) => node?.[part], document) ?? key,
      };
      const texts = ['completed', 'timeout', 'expired', 'cancelled', 'stopped'].map((s) => Status.getStatusText(s));
      expect(new Set(texts).size).toBe(texts.length);
      for (const text of texts) expect(text).not.toMatch(/^session\./);
    }
  });

  it.each([
    [0, 'excellent', '#4caf50'],
    [49, 'excellent', '#4caf50'],
    [50, 'good', '#8bc34a'],
    [199, 'fair', '#ff9800'],
    [200, 'poor', '#f44336'],
    [-1, 'unknown', '#757575'],
    ['30', 'unknown', '#757575'],
    [NaN, 'unknown', '#757575'],
  ])('calculateConnectionQuality(%j) is %s', (latency, level, color) => {
    expect(Status.calculateConnectionQuality(latency)).toMatchObject({ level, color });
  });

  it('labels quality levels in Chinese without a localisation manager', () => {
    expect(['excellent', 'good', 'fair', 'poor', 'unknown'].map((l) => Status.getConnectionQualityLabel(l)))
      .toEqual(['優秀', '良好', '一般', '較差', '未知']);
  });

  it.each([
    ['waiting', '#9c27b0'],
    ['timeout', '#ff5722'],
    ['', '#757575'],
    ['toString', '#757575'],
  ])('getStatusColor(%j) is %s', (status, color) => {
    expect(Status.getStatusColor(status)).toBe(color);
  });

  it('knows which statuses end a session', () => {
    const done = ['completed', 'feedback_submitted', 'timeout', 'error', 'expired', 'closed', 'cancelled', 'stopped'];
    for (const s of done) expect(Status.isCompletedStatus(s)).toBe(true);
    for (const s of ['waiting', 'active', 'processing', undefined]) expect(Status.isCompletedStatus(s)).toBe(false);
  });

  it('updateStatusIndicator replaces the old status class and keeps the others', () => {
    const el = client.document.createElement('span');
    el.className = 'status-badge waiting connected';
    Status.updateStatusIndicator(el, 'completed');
    expect(el.className).toBe('status-badge completed');
    expect(el.textContent).toBe('已完成');
    expect(el.style.color).toBe('rgb(76, 175, 80)');
    Status.updateStatusIndicator(el, 'error', { updateText: false, updateColor: false });
    expect(el.className).toBe('status-badge error');
    expect(el.textContent).toBe('已完成');
    expect(Status.updateStatusIndicator(null, 'error')).toBe(false);
  });
});
