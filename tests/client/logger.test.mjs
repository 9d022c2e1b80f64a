import { afterEach, describe, expect, it } from 'vitest';
import { loadClient } from './support/load-client.mjs';
import { manualBackend, settle } from './support/session-client.mjs';

const NOW = Date.UTC(2026, 0, 1, 9, 5, 7, 42);
const SCRIPTS = ['js/modules/utils.js', 'js/modules/logger.js'];

let client;
afterEach(() => client?.close());

function load({ url, backend = true } = {}) {
  let server = null;
  client = loadClient({
    scripts: SCRIPTS, now: NOW, url,
    beforeScripts(window) { if (backend) server = manualBackend(window); },
  });
  return { Lumeno: client.window.Lumeno, server };
}

/** jsdom finishes loading the document on its own (real) schedule. */
function documentLoaded() {
  const { window } = client;
  if (window.document.readyState === 'complete') return Promise.resolve();
  return new Promise((resolve) => window.addEventListener('load', resolve));
}

/** A logger whose lines land in `lines` as [level, text]. */
function capturing(Lumeno, options = {}) {
  const lines = [];
  const logger = new Lumeno.Logger({ ...options, customOutput: (level, text) => lines.push([level, text]) });
  return { logger, lines };
}

function logEveryLevel(logger) {
  for (const name of ['error', 'warn', 'info', 'debug', 'trace']) logger[name](name);
}

describe('Logger levels', () => {
  it.each([
    { title: 'no level gives INFO', level: undefined, written: ['error', 'warn', 'info'] },
    { title: 'a name in any case', level: 'dEbUg', written: ['error', 'warn', 'info', 'debug'] },
    { title: 'the value 0 is ERROR, not absent', level: 0, written: ['error'] },
    { title: 'TRACE writes everything', level: 4, written: ['error', 'warn', 'info', 'debug', 'trace'] },
    { title: 'an unknown name gives INFO', level: 'verbose', written: ['error', 'warn', 'info'] },
    { title: 'a number outside the table gives INFO', level: 9, written: ['error', 'warn', 'info'] },
  ])('$title', ({ level, written }) => {
    const { Lumeno } = load();
    const { logger, lines } = capturing(Lumeno, { level });
    logEveryLevel(logger);
    expect(lines.map(([, text]) => text.split(' ').pop())).toEqual(written);
  });

  it('setLevel takes level values and names, never numeric text', () => {
    const { Lumeno } = load();
    const { logger, lines } = capturing(Lumeno);
    logger.setLevel('3');
    expect(logger.getLevel()).toBe(2);
    expect(lines.pop()[1]).toMatch(/\[WARN\] \[App\] 無效的日誌等級: 3$/);
    logger.setLevel(3);
    expect(logger.getLevel()).toBe(3);
    expect(lines.pop()[1]).toMatch(/\[INFO\] \[App\] 日誌等級已設置為: DEBUG$/);
    // The confirmation itself obeys the new level.
    logger.setLevel('error');
    expect(logger.getLevel()).toBe(0);
    expect(lines).toHaveLength(0);
  });

  it('formats the prefix and every kind of argument', () => {
    const { Lumeno } = load();
    const { logger, lines } = capturing(Lumeno, { moduleName: 'Upload' });
    const cyclic = {};
    cyclic.self = cyclic;
    logger.warn('size', 12, { a: [1] }, null, undefined, cyclic);
    expect(lines[0]).toEqual([1, '[09:05:07.042] [WARN] [Upload] size 12 {\n  "a": [\n    1\n  ]\n} null undefined [object Object]']);
    const bare = capturing(Lumeno, { enableTimestamp: false, enableModuleName: false });
    bare.logger.error('x');
    expect(bare.lines[0][1]).toBe('[ERROR] x');
  });

  it('writes each level with its console method, coloured unless colours are off', () => {
    const { Lumeno } = load({ url: 'http://example.com/' });
    const logger = new Lumeno.Logger({ level: 'trace', moduleName: 'M' });
    logEveryLevel(logger);
    new Lumeno.Logger({ enableColors: false }).error('plain');
    const written = client.consoleMessages.map((m) => [m.level, m.text]);
    expect(written).toEqual([
      ['error', '%c[09:05:07.042] [ERROR] [M] error color: #f44336'],
      ['warn', '%c[09:05:07.042] [WARN] [M] warn color: #ff9800'],
      ['info', '%c[09:05:07.042] [INFO] [M] info color: #2196f3'],
      ['log', '%c[09:05:07.042] [DEBUG] [M] debug color: #4caf50'],
      ['log', '%c[09:05:07.042] [TRACE] [M] trace color: #9c27b0'],
      ['error', '[09:05:07.042] [ERROR] [App] plain'],
    ]);
  });
});

describe('Logger buffer and export', () => {
  it('keeps only lines that pass, and drops the oldest beyond 1000', () => {
    const { Lumeno } = load();
    const { logger } = capturing(Lumeno);
    logger.debug('suppressed');
    for (let i = 1; i <= 1001; i++) logger.info('line', i);
    const buffer = logger.getBuffer();
    expect(buffer).toHaveLength(1000);
    expect(buffer[0].message).toBe('line 2');
    expect(buffer[999]).toEqual({
      timestamp: NOW, level: 2, levelName: 'INFO', moduleName: 'App',
      message: 'line 1001', fullMessage: '[09:05:07.042] [INFO] [App] line 1001',
    });
    buffer.length = 0;
    expect(logger.getBuffer()).toHaveLength(1000); // a copy
    logger.clearBuffer();
    expect(logger.getBuffer()).toEqual([]);
  });

  it('honours a smaller buffer size', () => {
    const { Lumeno } = load();
    const { logger } = capturing(Lumeno, { maxBufferSize: 2 });
    ['a', 'b', 'c'].forEach((m) => logger.error(m));
    expect(logger.getBuffer().map((e) => e.message)).toEqual(['b', 'c']);
  });

  it('exports entries at or above the minimum severity in each format', () => {
    const { Lumeno } = load();
    const { logger } = capturing(Lumeno, { level: 'debug' });
    logger.error('e');
    logger.warn('w');
    logger.info('i');
    logger.debug('d');
    const json = logger.exportLogs();
    expect(json).toBe(JSON.stringify(logger.getBuffer().slice(0, 1), null, 2));
    expect(JSON.parse(json).map((e) => e.message)).toEqual(['e']);
    expect(logger.exportLogs({ minLevel: 'bogus', format: 'text' })).toBe('[09:05:07.042] [ERROR] [App] e');
    expect(logger.exportLogs({ minLevel: 'WARN', format: 'text' }))
      .toBe('[09:05:07.042] [ERROR] [App] e\n[09:05:07.042] [WARN] [App] w');
    expect(logger.exportLogs({ minLevel: 3, format: 'list' }).map((e) => e.levelName))
      .toEqual(['ERROR', 'WARN', 'INFO', 'DEBUG']);
  });
});

describe('global logger', () => {
  it.each([
    { title: 'logLevel names the level', url: 'http://example.com/?logLevel=trace', level: 4 },
    { title: 'log_level is the second choice', url: 'http://example.com/?log_level=Warn', level: 1 },
    { title: 'logLevel wins over log_level', url: 'http://example.com/?log_level=warn&logLevel=error', level: 0 },
    { title: 'numeric text is not a level name', url: 'http://127.0.0.1:8765/?logLevel=3', level: 2, warned: true },
    // The desktop window's own backend address is a user's window: no debug lines until asked for.
    { title: 'the loopback host defaults to INFO', url: 'http://127.0.0.1:8765/', level: 2 },
    { title: 'so does localhost', url: 'http://localhost:9000/', level: 2 },
    { title: 'another host defaults to INFO', url: 'http://example.com/', level: 2 },
  ])('$title', ({ url, level, warned = false }) => {
    const { Lumeno } = load({ url });
    expect(Lumeno.logger.getLevel()).toBe(level);
    expect(Lumeno.logger.moduleName).toBe('Global');
    expect(client.consoleMessages.some((m) => m.level === 'warn' && m.text.includes('無效的日誌等級'))).toBe(warned);
  });

  it('exports the class, the level table, the global logger and setLogLevel', () => {
    const { Lumeno } = load();
    expect(Lumeno.LogLevel).toEqual({ ERROR: 0, WARN: 1, INFO: 2, DEBUG: 3, TRACE: 4 });
    expect(Lumeno.logger).toBeInstanceOf(Lumeno.Logger);
    expect(Lumeno.setLogLevel).toBeTypeOf('function');
  });

  it.each([
    { title: 'the value 0 sets ERROR', answer: { logLevel: 0 }, level: 0, logged: true },
    { title: 'the value 3 sets DEBUG', answer: { logLevel: 3 }, level: 3 },
    { title: 'a level name is ignored', answer: { logLevel: 'DEBUG' }, level: 2 },
    { title: 'a value outside the table is ignored', answer: { logLevel: 7 }, level: 2 },
    { title: 'a failed status is ignored', answer: { logLevel: 0 }, status: 500, level: 2 },
  ])('takes the backend level once loaded: $title', async ({ answer, status = 200, level, logged = false }) => {
    const { Lumeno, server } = load();
    expect(server.requests).toEqual([]);
    await documentLoaded();
    const request = server.take('/api/log-level');
    expect(request.method).toBe('GET');
    expect(request.url).toBe('/api/log-level?lang=zh-TW');
    request.answer(answer, status);
    await settle(client.clock);
    expect(Lumeno.logger.getLevel()).toBe(level);
    expect(client.consoleMessages.some((m) => m.text === '📋 從 API 載入日誌等級: 0')).toBe(logged);
  });

  it('keeps its level and warns when the backend cannot be reached', async () => {
    const { Lumeno, server } = load();
    await documentLoaded();
    server.take('/api/log-level').fail();
    await settle(client.clock);
    expect(Lumeno.logger.getLevel()).toBe(2);
    expect(client.consoleMessages.some((m) => m.level === 'warn' && m.text.startsWith('⚠️ 載入日誌等級失敗，使用預設值:'))).toBe(true);
  });

  it('runs without fetch', async () => {
    const { Lumeno } = load({ backend: false });
    await documentLoaded();
    expect(Lumeno.logger.getLevel()).toBe(2);
    expect(client.consoleMessages.filter((m) => m.level === 'warn')).toEqual([]);
  });
});

describe('setLogLevel', () => {
  it.each([
    { title: 'a level name', value: 'DEBUG' },
    { title: 'numeric text', value: '1' },
    { title: 'a number outside the table', value: 5 },
  ])('refuses $title and stores nothing', async ({ value }) => {
    const { Lumeno, server } = load({ url: 'http://example.com/' });
    await documentLoaded();
    server.take('/api/log-level');
    Lumeno.setLogLevel(value);
    expect(Lumeno.logger.getLevel()).toBe(2);
    expect(server.pending('/api/log-level')).toEqual([]);
    expect(client.consoleMessages.some((m) => m.level === 'warn' && m.text === `⚠️ 無效的日誌等級: ${value}`)).toBe(true);
  });

  it('sets the global level and stores it on the backend', async () => {
    const { Lumeno, server } = load({ url: 'http://example.com/' });
    await documentLoaded();
    server.take('/api/log-level');
    client.window.i18nManager = { getCurrentLanguage: () => 'en', t: (key, params) => `${key}:${params.logLevel}` };
    Lumeno.setLogLevel(3);
    expect(Lumeno.logger.getLevel()).toBe(3);
    const request = server.take('/api/log-level');
    expect([request.method, request.url, request.body]).toEqual(['POST', '/api/log-level?lang=en', { logLevel: 3 }]);
    request.answer({ status: 'success', logLevel: 3, messageCode: 'settings.logLevelUpdated', params: { logLevel: 3 } });
    await settle(client.clock);
    const texts = client.consoleMessages.map((m) => m.text);
    expect(texts).toContain('📋 日誌等級已更新: DEBUG');
    expect(texts).toContain('📋 日誌等級已保存: 3 settings.logLevelUpdated:3');
  });

  it('reports a refused save on the console and does not retry', async () => {
    const { Lumeno, server } = load();
    await documentLoaded();
    server.take('/api/log-level');
    Lumeno.setLogLevel(1);
    server.take('/api/log-level').answer({ error: 'no' }, 400);
    await settle(client.clock);
    await client.clock.tickAsync(60000);
    expect(Lumeno.logger.getLevel()).toBe(1);
    expect(server.pending('/api/log-level')).toEqual([]);
    expect(client.consoleMessages.some((m) => m.level === 'warn' && m.text.startsWith('⚠️ 保存日誌等級失敗:'))).toBe(true);
  });
});
