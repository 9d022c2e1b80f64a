// The controller's own texts in the chosen language: a switch says them again
// and leaves what the commands, the user and the agent wrote as it was.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startApp, translationDocument } from './support/feedback-app.mjs';

// Times below are read in UTC, whatever the machine's zone.
beforeAll(() => { process.env.TZ = 'UTC'; });

let client;
afterEach(() => client?.close());

const LANGUAGES = ['zh-TW', 'zh-CN', 'en'];

function start() {
  client = startApp();
  const { window, app } = client;
  window.i18nManager.translations = Object.fromEntries(LANGUAGES.map((lang) => [lang, translationDocument(lang)]));
  window.feedbackApp = app;
  app.currentSessionId = 's-1';
  app.isInitialized = true;
  return client;
}

// What the settings manager does when the user picks a language.
function switchTo(language) {
  client.window.i18nManager.setLanguage(language);
  client.app.handleLanguageChange(language);
}

const output = () => client.document.getElementById('commandOutput').textContent;

describe('command transcript across a language switch', () => {
  const WELCOME = {
    'zh-TW': '歡迎使用互動回饋終端\n',
    en: 'Welcome to the interactive feedback terminal\n',
  };

  it('keeps every command and its output and says only our lines in the new language', () => {
    const { app, document } = start();
    switchTo('zh-TW'); // the page's first translation fills the empty transcript
    expect(output().startsWith(WELCOME['zh-TW'])).toBe(true);

    document.getElementById('commandInput').value = 'cat 說明.txt';
    app.runCommand();
    app.handleWebSocketMessage({ type: 'command_output', output: '第一行 output\n' });
    app.handleWebSocketMessage({ type: 'command_output', output: 'no newline yet' });
    app.handleWebSocketMessage({ type: 'command_complete', exit_code: 0 });
    app.handleWebSocketMessage({ type: 'command_error', error: 'the command is empty', messageCode: 'commands.errors.empty' });
    app.handleWebSocketMessage({ type: 'command_error', error: 'cannot start /bin/sh: EAGAIN', messageCode: 'commands.errors.cannotStart', params: { reason: 'EAGAIN' } });
    const inTraditional = output();
    expect(inTraditional.endsWith('$ cat 說明.txt\n[正在執行...]\n第一行 output\nno newline yet\n[命令完成，退出碼: 0]\n\n[錯誤: 命令是空的]\n\n[錯誤: 無法啟動命令：EAGAIN]\n')).toBe(true);

    switchTo('en');
    expect(output()).toBe(
      translationDocument('en').dynamic.terminalWelcome.replace('{sessionId}', 's-1') +
      '$ cat 說明.txt\n[Running...]\n第一行 output\nno newline yet\n[Command finished, exit code: 0]\n\n[Error: the command is empty]\n\n[Error: the command cannot start: EAGAIN]\n');

    switchTo('zh-TW');
    expect(output()).toBe(inTraditional);
  });

  it('names the current session in the welcome, also after the session changes', () => {
    const { app } = start();
    switchTo('en');
    const welcome = (id) => translationDocument('en').dynamic.terminalWelcome.replace('{sessionId}', id);
    expect(output()).toBe(welcome('s-1'));
    app.switchSession({ session_id: 's-2' });
    expect(output()).toBe(welcome('s-2'));
    app.handleStatusUpdate({ session_id: 's-3', status: 'waiting' });
    expect(output()).toBe(welcome('s-3'));
    // With output below it, the welcome still follows the session and the output stays as it was.
    app.handleWebSocketMessage({ type: 'command_output', output: 'done\n' });
    app.switchSession({ session_id: 's-4' });
    expect(output()).toBe(welcome('s-4') + 'done\n');
  });

  it('says automatic and test command lines, and the welcome before a first command, in the page language', () => {
    const { app, document, ws } = start();
    switchTo('en');
    document.getElementById('commandOutput').textContent = '';
    app.settingsManager = { get: (key) => ({ autoCommandEnabled: true, commandOnNewSession: 'git status' })[key] };
    ws.open = false;
    app.executeAutoCommandOnNewSession();
    expect(output()).toBe('🆕 [Auto-run] $ git status\n[Error] Not connected; the command cannot run\n');

    document.getElementById('commandOutput').textContent = '';
    ws.open = true;
    document.getElementById('commandInput').value = 'ls';
    app.runCommand();
    expect(output().startsWith(`${WELCOME.en}${'='.repeat(40)}\nProject directory: unknown\n`)).toBe(true);
    switchTo('zh-CN');
    expect(output()).toBe('欢迎使用交互反馈终端\n' + '='.repeat(40) + '\n项目目录: unknown\n输入命令后按 Enter 或点击执行按钮\n' +
      '支持的命令: ls, dir, pwd, cat, type 等\n\n$ ls\n[正在执行...]\n');
  });

  // The switch once wrote the whole transcript again from a copy of every
  // byte the page kept: tens of megabytes held twice and written in one frame.
  it('after a flood says only our lines again, in their places, leaving the output where it is', () => {
    const { app, document, window, clock } = start();
    switchTo('zh-TW');
    const transcript = document.getElementById('commandOutput');
    document.getElementById('commandInput').value = 'yes';
    app.runCommand();
    const line = `${'y'.repeat(99)}\n`;
    const flood = line.repeat(3000);  // ~300 KB: more than a frame takes
    for (let at = 0; at < flood.length; at += 65536) {
      app.handleWebSocketMessage({ type: 'command_output', command_id: 'cmd-1', output: flood.slice(at, at + 65536) });
    }
    app.handleWebSocketMessage({ type: 'command_complete', command_id: 'cmd-1', exit_code: 0 });
    const outputNodes = () => [...transcript.querySelectorAll('.command-output-piece')]
      .flatMap((block) => [...block.childNodes]).filter((node) => node.data.startsWith('y'));
    // Switched while the end of the output and our closing line still wait for frames.
    switchTo('en');
    clock.tick(1000);
    const ending = '[Running...]\n' + flood + '\n[Command finished, exit code: 0]\n';
    expect(output().endsWith(ending)).toBe(true);

    const before = outputNodes();
    const textSet = vi.spyOn(window.Node.prototype, 'textContent', 'set');
    const dataSet = vi.spyOn(window.CharacterData.prototype, 'data', 'set');
    switchTo('zh-TW');
    expect(textSet.mock.contexts.filter((node) => transcript.contains(node))).toEqual([]);
    expect(dataSet.mock.contexts.filter((node) => transcript.contains(node)).every((node) => node.data.length < 200)).toBe(true);
    expect(outputNodes()).toEqual(before);
    expect(output().endsWith('[正在執行...]\n' + flood + '\n[命令完成，退出碼: 0]\n')).toBe(true);
    expect(Object.values(app).some((value) => Array.isArray(value) && value.some((item) => typeof item === 'string' && item.length > 1000))).toBe(false);
  });

  it('keeps output that arrives while no translations exist', () => {
    client = startApp({ i18n: false });
    client.app.handleWebSocketMessage({ type: 'command_complete', exit_code: 3 });
    expect(output()).toBe('\n[命令完成，退出碼: 3]\n');
  });
});

describe('our texts follow a switch', () => {
  // Each case shows a text in zh-TW, then the page switches.
  const CASES = [
    {
      title: 'the banner after an answer',
      show: (app) => app.handleWebSocketMessage({ type: 'feedback_received' }),
      read: (document) => document.querySelector('#combinedSummaryContent .summary-status-banner').textContent,
      texts: { 'zh-TW': '✅ 已送出反饋，等待下次 MCP 調用...', 'zh-CN': '✅ 已送出反馈，等待下次 MCP 调用...', en: '✅ Feedback sent, waiting for the next MCP call...' },
    },
    {
      title: 'the banner of an ended session',
      show: (app) => app.handleStatusUpdate({ status: 'timeout' }),
      read: (document) => document.querySelector('#summaryContent .summary-status-banner').textContent,
      texts: { en: /^⏹️ Session ended \(.+\), waiting for the next MCP call\.\.\.$/ },
    },
    {
      title: 'the run button once a command ends',
      show: (app) => app.handleWebSocketMessage({ type: 'command_complete', exit_code: 0 }),
      read: (document) => document.getElementById('runCommandBtn').textContent,
      texts: { 'zh-TW': '▶️ 執行', 'zh-CN': '▶️ 执行', en: '▶️ Run' },
    },
    {
      title: 'the disabled auto-submit status',
      show: (app) => app.updateAutoSubmitStatus('disabled'),
      read: (document) => document.querySelector('#autoSubmitStatus .button-text').textContent,
      texts: { 'zh-TW': '已停用', 'zh-CN': '已停用', en: 'Disabled' },
    },
    {
      title: 'the enabled auto-submit status',
      show: (app) => app.updateAutoSubmitStatus('enabled', 30),
      read: (document) => document.querySelector('#autoSubmitStatus .button-text').textContent,
      texts: { 'zh-TW': '已啟用 (30秒)', 'zh-CN': '已启用 (30秒)', en: 'Enabled (30 s)' },
    },
    {
      // The settings' own writer once said the seconds in Chinese in every language.
      title: 'the enabled auto-submit status the settings write',
      show: (app, window) => {
        const settings = new window.Lumeno.SettingsManager({});
        Object.assign(settings.currentSettings, { autoSubmitEnabled: true, autoSubmitPromptId: 'p1', autoSubmitTimeout: 45 });
        settings.updateAutoSubmitStatusDisplay();
      },
      read: (document) => document.querySelector('#autoSubmitStatus .button-text').textContent,
      texts: { 'zh-TW': '已啟用 (45秒)', 'zh-CN': '已启用 (45秒)', en: 'Enabled (45 s)' },
    },
    // The reconnecting texts once showed their placeholder, braces and all.
    ...[
      ['the reconnecting indicator', '#connectionText'],
      ['the compact reconnecting indicator', '#connectionStatusMinimal .status-text'],
    ].map(([title, selector]) => ({
      title,
      show: (app, window) => {
        const monitor = new window.Lumeno.ConnectionMonitor({});
        monitor.updateConnectionStatus('reconnecting', '重連中... (第3次)', { attempt: 3 });
      },
      read: (document) => document.querySelector(selector).textContent,
      texts: { 'zh-TW': '重連中... (第3次)', 'zh-CN': '重连中... (第3次)', en: 'Reconnecting... (attempt 3)' },
    })),
    {
      title: 'the verdict of the evaluating agent',
      show: (app, window, document) => document.dispatchEvent(new window.CustomEvent('agent_reply', { detail: { success: true, is_valid: false, evaluation: 'Missing tests.', content: '' } })),
      read: (document) => document.getElementById('agentEvaluationBadge').textContent,
      texts: { 'zh-TW': '待改進', en: 'Needs work' },
    },
  ];

  it.each(CASES)('$title', ({ show, read, texts }) => {
    const { app, window, document } = start();
    show(app, window, document);
    for (const language of ['zh-TW', 'zh-CN', 'en', 'zh-TW']) {
      if (!(language in texts)) continue;
      switchTo(language);
      const expected = texts[language];
      if (expected instanceof RegExp) expect(read(document)).toMatch(expected);
      else expect(read(document)).toBe(expected);
    }
  });

  it('leaves the summary the agent wrote alone when no banner covers it', () => {
    const { document } = start();
    document.getElementById('combinedSummaryContent').textContent = 'Agent: 已完成 the work';
    switchTo('en');
    expect(document.getElementById('combinedSummaryContent').textContent).toBe('Agent: 已完成 the work');
  });
});

describe('dates and times in the page language', () => {
  // 2023-11-14 22:13:20 UTC
  const STAMP = 1700000000;
  const CASES = [
    { language: 'en', time: '10:13:20 PM', date: '11/14/2023' },
    { language: 'zh-TW', time: '下午10:13:20', date: '2023/11/14' },
    { language: 'zh-CN', time: '22:13:20', date: '2023/11/14' },
  ];

  it.each(CASES)('$language: time $time, date $date', ({ language, time, date }) => {
    const { window } = start();
    switchTo(language);
    const Time = window.Lumeno.TimeUtils;
    expect(Time.formatTimestamp(STAMP, { format: 'time' })).toBe(time);
    expect(Time.formatTimestamp(STAMP * 1000, { format: 'date' })).toBe(date);
  });

  it('writes the time of the last answer in the status as the page language does', () => {
    const { app, document, clock } = start();
    switchTo('zh-CN');
    app.uiManager.setFeedbackState('feedback_submitted');
    app.uiManager.setLastSubmissionTime(STAMP * 1000);
    const message = () => {
      clock.tick(100); // the indicator is drawn after its debounce
      return document.querySelector('#combinedFeedbackStatusIndicator .status-message').textContent;
    };
    expect(message()).toBe('等待下次 MCP 调用 (22:13:20)');
    switchTo('en');
    expect(message()).toBe('Waiting for the next MCP call (10:13:20 PM)');
  });

  it('says the error texts of the time helpers in the page language', () => {
    const { window } = start();
    switchTo('en');
    const Time = window.Lumeno.TimeUtils;
    expect([Time.formatTimestamp(0), Time.formatTimestamp('x'), Time.formatRelativeTime(0)]).toEqual(['unknown', 'invalid time', 'unknown']);
  });
});
