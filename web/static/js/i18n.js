(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var SUPPORTED_LANGUAGES = ['zh-TW', 'zh-CN', 'en'];
  var DEFAULT_LANGUAGE = 'zh-TW';

  // Enough to draw the page frame when the translation document cannot be fetched.
  var MINIMAL_TRANSLATIONS = {
    'zh-TW': {
      app: { title: 'MCP Brenvar', projectDirectory: '專案目錄' },
      tabs: { feedback: '💬 回饋', summary: '📋 AI 摘要', command: '⚡ 命令', settings: '⚙️ 設定' },
      buttons: { cancel: '❌ 取消', submit: '✅ 提交回饋' },
      settings: { language: '語言' }
    }
  };

  // A text already in place is left as it is: the page is written in the
  // default language, and replacing every text with its equal at start made
  // the browser shape and lay out the whole page a second time.
  var TRANSLATED_ATTRIBUTES = [
    { attribute: 'data-i18n', apply: function (el, text) { if (el.textContent !== text) el.textContent = text; } },
    { attribute: 'data-i18n-placeholder', apply: function (el, text) { if (el.placeholder !== text) el.placeholder = text; } },
    { attribute: 'data-i18n-title', apply: function (el, text) { if (el.title !== text) el.title = text; } },
    { attribute: 'data-i18n-aria-label', apply: function (el, text) {
      if (el.getAttribute('aria-label') !== text) el.setAttribute('aria-label', text);
    } }
  ];

  var BADGE_STATUSES = ['waiting', 'active', 'completed', 'error', 'connecting', 'connected', 'disconnected'];
  var INDICATOR_STATUSES = ['connecting', 'connected', 'disconnected', 'reconnecting'];

  function isPlainObject(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  // The main page's head works the starting language out the same way, to
  // ask for the settings before this script runs: a change here goes there too.
  function storedLanguage() {
    try {
      var stored = window.localStorage && window.localStorage.getItem('language');
      return SUPPORTED_LANGUAGES.indexOf(stored) !== -1 ? stored : null;
    } catch (error) {
      return null; // storage blocked: fall through to the browser language
    }
  }

  function browserLanguage() {
    var language = (window.navigator && window.navigator.language) || '';
    if (language.indexOf('zh-TW') === 0 || language.indexOf('Hant') !== -1) return 'zh-TW';
    if (language.indexOf('zh') === 0 || language.indexOf('Hans') !== -1) return 'zh-CN';
    if (language.indexOf('en') === 0) return 'en';
    return null;
  }

  // The main page may have asked for the translations while the scripts
  // loaded; that request is taken once.
  function takePendingRequest() {
    var pending = Lumeno.pendingTranslations;
    if (!pending) return null;
    Lumeno.pendingTranslations = null;
    return pending;
  }

  // The desktop window draws the page's alert and confirm boxes itself; it
  // labels their buttons in the language it is told here.
  function tellShell(language) {
    var shell = window.__BRENVAR__;
    if (!shell || !shell.core || typeof shell.core.invoke !== 'function') return;
    var refused = function (error) { console.warn('⚠️ 視窗未收下頁面語言:', error); };
    try {
      Promise.resolve(shell.core.invoke('app:set_language', { language: language })).catch(refused);
    } catch (error) {
      refused(error);
    }
  }

  function I18nManager() {
    this.currentLanguage = storedLanguage() || browserLanguage() || DEFAULT_LANGUAGE;
    this.translations = {};
    this.loadingPromise = null;
  }

  // The main page holds back its first drawing while it starts in another
  // language than its own (the `localising` class); once the texts are in
  // place, or could not be, it is drawn.
  function showPage() {
    window.document.documentElement.classList.remove('localising');
  }

  I18nManager.prototype.init = function () {
    var self = this;
    return this.loadTranslations().then(function () {
      try {
        tellShell(self.currentLanguage);
        self.applyTranslations();
        self.setupLanguageSelectors();
        // The document says the language its texts are in, for screen
        // readers and for the shaping of its text; without translations
        // it keeps the built-in texts, and their language.
        if (isPlainObject(self.translations[self.currentLanguage])) {
          window.document.documentElement.setAttribute('lang', self.currentLanguage);
        }
      } finally {
        showPage();
      }
      window.setTimeout(function () { self.updateDynamicContent(); }, 100);
    });
  };

  I18nManager.prototype.loadTranslations = function () {
    if (this.loadingPromise) return this.loadingPromise;
    var self = this;
    this.loadingPromise = Promise.resolve()
      .then(function () { return takePendingRequest() || window.fetch('/api/translations'); })
      .then(function (response) { return response.json(); })
      .then(function (document) {
        if (!isPlainObject(document)) throw new Error('翻譯數據不是物件');
        self.translations = document;
        var current = document[self.currentLanguage];
        if (!isPlainObject(current) || Object.keys(current).length === 0) {
          console.warn('⚠️ 翻譯數據缺少語言 ' + self.currentLanguage + '，改用 ' + DEFAULT_LANGUAGE);
          self.currentLanguage = DEFAULT_LANGUAGE;
        }
      })
      .catch(function (error) {
        console.error('載入翻譯數據失敗:', error);
        self.translations = JSON.parse(JSON.stringify(MINIMAL_TRANSLATIONS));
      });
    return this.loadingPromise;
  };

  I18nManager.prototype.lookup = function (key) {
    var node = this.translations[this.currentLanguage];
    var steps = String(key).split('.');
    for (var i = 0; i < steps.length; i++) {
      if (!isPlainObject(node) || !Object.prototype.hasOwnProperty.call(node, steps[i])) return null;
      node = node[steps[i]];
    }
    return typeof node === 'string' && node !== '' ? node : null;
  };

  // `params` is either a fallback text or an object of placeholder values.
  I18nManager.prototype.t = function (key, params) {
    var text = this.lookup(key);
    if (text === null) return typeof params === 'string' ? params : key;
    if (!isPlainObject(params)) return text;
    Object.keys(params).forEach(function (name) {
      text = text.split('{' + name + '}').join(String(params[name]));
    });
    return text;
  };

  I18nManager.prototype.setLanguage = function (language) {
    if (!isPlainObject(this.translations[language])) {
      console.warn('❌ i18nManager 不支援的語言: ' + language);
      return;
    }
    this.currentLanguage = language;
    tellShell(language);
    this.applyTranslations();
    this.setupLanguageSelectors();
    window.document.documentElement.setAttribute('lang', language);
  };

  I18nManager.prototype.getCurrentLanguage = function () {
    return this.currentLanguage;
  };

  I18nManager.prototype.getAvailableLanguages = function () {
    return Object.keys(this.translations);
  };

  I18nManager.prototype.applyTranslations = function () {
    this.translateWithin(window.document);
    this.updateDynamicContent();
    var app = window.feedbackApp;
    callIfPresent(app && app.audioSettingsUI, 'updateTranslations');
  };

  // The marked elements under `root` only: a view built after the page's
  // start translates itself without going over the whole page again.
  I18nManager.prototype.translateWithin = function (root) {
    var self = this;
    TRANSLATED_ATTRIBUTES.forEach(function (entry) {
      root.querySelectorAll('[' + entry.attribute + ']').forEach(function (element) {
        var key = element.getAttribute(entry.attribute);
        var params = paramsOf(element);
        var text = params ? self.t(key, params) : self.t(key);
        if (text !== key) entry.apply(element, text);
      });
    });
  };

  I18nManager.prototype.updateDynamicContent = function () {
    var app = window.feedbackApp;
    var initialised = !!(app && app.isInitialized);
    if (initialised) this.updateTerminalWelcome(app);

    var sessionManager = app && app.sessionManager;
    if (sessionManager) {
      callIfPresent(sessionManager, 'updateDisplay');
      var data = sessionManager.dataManager;
      var renderer = sessionManager.uiRenderer;
      if (data && renderer) {
        if (typeof data.getStats === 'function') callIfPresent(renderer, 'renderStats', data.getStats());
        if (typeof data.getSessionHistory === 'function') {
          callIfPresent(renderer, 'renderSessionHistory', data.getSessionHistory());
        }
      }
    }
    this.updateStatusTexts();
    callIfPresent(app && app.connectionMonitor, 'updateDisplay');
    this.updateConnectionIndicatorText();
    callIfPresent(app && app.promptInputButtons, 'updateButtonTexts');
    callIfPresent(app && app.promptInputButtons, 'updateButtonStates');
    if (initialised) {
      callIfPresent(app.uiManager, 'updateUIState');
      callIfPresent(app.uiManager, 'updateStatusIndicator');
    }
  };

  // The controller keeps the transcript and says its own lines again; a
  // transcript that only this manager fills is replaced by the welcome.
  I18nManager.prototype.updateTerminalWelcome = function (app) {
    if (typeof app.retranslateCommandTranscript === 'function') {
      app.retranslateCommandTranscript();
      return;
    }
    var output = window.document.getElementById('commandOutput');
    var welcome = this.lookup('dynamic.terminalWelcome');
    if (!output || welcome === null) return;
    var sessionId = app.currentSessionId || app.sessionId || 'unknown';
    var text = welcome.replace('{sessionId}', function () { return sessionId; });
    if (output.tagName === 'TEXTAREA') output.value = text;
    else output.textContent = text;
  };

  I18nManager.prototype.updateStatusTexts = function () {
    var statusUtils = Lumeno.StatusUtils;
    if (!statusUtils) return;
    window.document.querySelectorAll('.status-badge').forEach(function (badge) {
      for (var i = 0; i < BADGE_STATUSES.length; i++) {
        if (badge.classList.contains(BADGE_STATUSES[i])) {
          badge.textContent = statusUtils.getStatusText(BADGE_STATUSES[i]);
          return;
        }
      }
    });
  };

  I18nManager.prototype.updateConnectionIndicatorText = function () {
    var statusUtils = Lumeno.StatusUtils;
    if (!statusUtils) return;
    for (var i = 0; i < INDICATOR_STATUSES.length; i++) {
      var status = INDICATOR_STATUSES[i];
      var text = window.document.querySelector('.connection-indicator.' + status + ' .status-text');
      if (text) {
        var params = paramsOf(text);
        text.textContent = statusUtils.getConnectionStatusText(status, params && params.attempt);
        return;
      }
    }
  };

  I18nManager.prototype.setupLanguageSelectors = function () {
    var language = this.currentLanguage;
    var select = window.document.getElementById('settingsLanguageSelect');
    if (select) select.value = language;
    window.document.querySelectorAll('.language-option').forEach(function (option) {
      option.classList.toggle('active', option.getAttribute('data-lang') === language);
    });
  };

  // The placeholder values an element keeps for its text (`data-i18n-params`,
  // a JSON object), or null.
  function paramsOf(element) {
    var raw = element.getAttribute('data-i18n-params');
    if (!raw) return null;
    try {
      var params = JSON.parse(raw);
      return isPlainObject(params) ? params : null;
    } catch (error) {
      return null;
    }
  }

  // A refresh hook of another module failing must not stop the rest of the page refresh.
  function callIfPresent(target, method, argument) {
    if (!target || typeof target[method] !== 'function') return;
    try {
      target[method](argument);
    } catch (error) {
      console.error('❌ 更新翻譯文字失敗 (' + method + '):', error);
    }
  }

  Lumeno.I18nManager = I18nManager;
  window.i18nManager = new I18nManager();
})(window);
