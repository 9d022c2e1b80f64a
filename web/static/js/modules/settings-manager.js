(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var SAVE_TIMEOUT_MS = 15000;
  var TIMEOUT_MIN = 300;
  var TIMEOUT_MAX = 86400;
  var AUTO_SUBMIT_MAX = 86400;

  function isPlainObject(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  function clone(value) {
    var utils = Lumeno.Utils;
    if (utils && typeof utils.deepClone === 'function') return utils.deepClone(value);
    return value === undefined ? value : JSON.parse(JSON.stringify(value));
  }

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function buildDefaults() {
    return {
      layoutMode: 'combined-vertical',
      autoClose: false,
      language: Lumeno.Utils.currentLanguage(),
      imageSizeLimit: 0,
      enableBase64Detail: false,
      sessionPanelCollapsed: false,
      autoSubmitEnabled: false,
      autoSubmitTimeout: 30,
      autoSubmitPromptId: null,
      audioNotificationEnabled: false,
      audioNotificationVolume: 50,
      selectedAudioId: 'default-beep',
      customAudios: [],
      sessionHistoryRetentionHours: 72,
      userMessageRecordingEnabled: true,
      userMessagePrivacyLevel: 'full',
      combinedFeedbackTextHeight: 96,
      sessionTimeoutEnabled: false,
      sessionTimeoutSeconds: 3600,
      autoCommandEnabled: true,
      commandOnNewSession: '',
      commandOnFeedbackSubmit: ''
    };
  }

  // The user's own content kept in the record: a reset restores the
  // preferences and keeps these as they are.
  var KEPT_ON_RESET = ['promptSettings', 'customAudios'];

  function moduleLogger() {
    return Lumeno.Logger ? new Lumeno.Logger({ moduleName: 'SettingsManager' }) : console;
  }

  // The main page may have asked for the record while the scripts loaded;
  // that request is taken once.
  function takePendingRequest() {
    var pending = Lumeno.pendingSettings;
    if (!pending) return null;
    Lumeno.pendingSettings = null;
    return pending;
  }

  // The stored record, or null when it cannot be had (a warning says why).
  function requestRecord(logger) {
    return Promise.resolve()
      .then(function () {
        return takePendingRequest() || window.fetch('/api/load-settings?lang=' + Lumeno.Utils.currentLanguage());
      })
      .then(function (response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.json();
      })
      .catch(function (error) {
        logger.warn('⚠️ 從伺服器載入設定失敗:', error);
        return null;
      });
  }

  function SettingsManager(options) {
    var opts = options || {};
    this.defaultSettings = buildDefaults();
    this.currentSettings = clone(this.defaultSettings);
    this.onSettingsChange = opts.onSettingsChange || null;
    this.onLanguageChange = opts.onLanguageChange || null;
    this.onAutoSubmitStateChange = opts.onAutoSubmitStateChange || null;
    this.onReset = opts.onReset || null;
    this.logger = moduleLogger();
    // Saves are sent one at a time; changes made meanwhile ride on the next save.
    this._saveInFlight = false;
    this._saveQueued = false;
  }

  var proto = SettingsManager.prototype;

  proto.callback = function (name) {
    var fn = this[name];
    if (typeof fn !== 'function') return;
    try {
      fn.apply(null, Array.prototype.slice.call(arguments, 1));
    } catch (error) {
      this.logger.error('❌ 設定回調 ' + name + ' 發生錯誤:', error);
    }
  };

  // `pendingAnswer`, when given, is the answer of a request already on its
  // way (the controller asks while the translations load); otherwise the
  // record is asked for now.
  proto.loadSettings = function (pendingAnswer) {
    var self = this;
    var answer = pendingAnswer ? Promise.resolve(pendingAnswer) : this.loadFromServer();
    return answer.then(function (answer) {
      var record = clone(self.defaultSettings);
      if (isPlainObject(answer) && Object.keys(answer).length > 0) {
        Object.keys(answer).forEach(function (key) { record[key] = answer[key]; });
      }
      self.currentSettings = record;
      var i18n = window.i18nManager;
      if (record.language && i18n && typeof i18n.setLanguage === 'function' &&
          record.language !== Lumeno.Utils.currentLanguage()) {
        i18n.setLanguage(record.language);
      }
      return self.currentSettings;
    }).catch(function (error) {
      self.logger.warn('⚠️ 載入設定時發生錯誤，使用預設值:', error);
      self.currentSettings = clone(self.defaultSettings);
      return self.currentSettings;
    });
  };

  proto.loadFromServer = function () {
    return requestRecord(this.logger);
  };

  proto.saveSettings = function (newSettings) {
    if (isPlainObject(newSettings)) {
      var record = this.currentSettings;
      Object.keys(newSettings).forEach(function (key) { record[key] = newSettings[key]; });
    }
    this.saveToServer();
    this.callback('onSettingsChange', this.currentSettings);
    return this.currentSettings;
  };

  // Posts the whole live record. A save asked for while another is on its way is
  // sent when that one has answered, with the record as it stands then, so the
  // backend always ends up holding the newest record.
  proto.saveToServer = function () {
    if (this._saveInFlight) {
      this._saveQueued = true;
      return;
    }
    var self = this;
    var body;
    try {
      body = JSON.stringify(this.currentSettings);
    } catch (error) {
      this.logger.warn('⚠️ 設定無法序列化，未保存:', error);
      return;
    }
    this._saveInFlight = true;
    this._saveQueued = false;
    postWithTimeout('/api/save-settings?lang=' + Lumeno.Utils.currentLanguage(), body)
      .then(function (response) { return response.json(); })
      .then(function (answer) {
        if (answer && answer.status === 'success') {
          self.logger.info('✅ 設定已保存' + (answer.messageCode ? ': ' + t(answer.messageCode, answer.messageCode, answer.params) : ''));
        } else {
          self.logger.warn('⚠️ 保存設定失敗:', answer);
          self.reportSaveFailure(answer);
        }
      })
      .catch(function (error) {
        self.logger.warn('⚠️ 保存設定失敗:', error);
        self.reportSaveFailure(null);
      })
      .then(function () {
        self._saveInFlight = false;
        if (self._saveQueued) self.saveToServer();
      });
  };

  // The user is told that a change was not saved, in the user's language (the
  // backend's code says why when it answered); the page keeps the values, and
  // the next change sends them all again.
  proto.reportSaveFailure = function (answer) {
    var general = t('settings.saveFailed', '儲存設定失敗');
    var code = answer && typeof answer.messageCode === 'string' ? answer.messageCode : null;
    Lumeno.Utils.showMessage(code ? t(code, general) : general, 'error');
  };

  // A save that never answers would hold back every later one, so it is given up.
  function postWithTimeout(url, body) {
    var controller = typeof window.AbortController === 'function' ? new window.AbortController() : null;
    var timer = null;
    var request;
    try {
      request = Promise.resolve(window.fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: body,
        signal: controller ? controller.signal : undefined
      }));
    } catch (error) {
      return Promise.reject(error);
    }
    var timeout = new Promise(function (resolve, reject) {
      timer = window.setTimeout(function () {
        if (controller) controller.abort();
        reject(new Error('保存設定逾時'));
      }, SAVE_TIMEOUT_MS);
    });
    return Promise.race([request, timeout]).then(function (response) {
      window.clearTimeout(timer);
      return response;
    }, function (error) {
      window.clearTimeout(timer);
      throw error;
    });
  }

  proto.get = function (key, defaultValue) {
    if (Object.prototype.hasOwnProperty.call(this.currentSettings, key)) return this.currentSettings[key];
    return defaultValue !== undefined ? defaultValue : this.defaultSettings[key];
  };

  proto.set = function (key, value) {
    var old = this.currentSettings[key];
    this.currentSettings[key] = value;
    if (key === 'language' && value !== old) this.handleLanguageChange(value);
    this.saveSettings();
    return this;
  };

  proto.setMultiple = function (settings) {
    var record = this.currentSettings;
    var languageChanged = false;
    Object.keys(settings || {}).forEach(function (key) {
      if (key === 'language' && settings[key] !== record.language) languageChanged = true;
      record[key] = settings[key];
    });
    if (languageChanged) this.handleLanguageChange(record.language);
    this.saveSettings();
    return this;
  };

  // The preferences go back to their defaults; saved prompts and custom
  // sounds stay, the very objects the prompt library and the sound manager
  // hold. The page's language follows the record, and `onReset` lets every
  // other view show the new record at once.
  proto.resetSettings = function () {
    var previous = this.currentSettings;
    var record = clone(this.defaultSettings);
    KEPT_ON_RESET.forEach(function (key) {
      if (Object.prototype.hasOwnProperty.call(previous, key)) record[key] = previous[key];
    });
    this.currentSettings = record;
    if (record.language && record.language !== Lumeno.Utils.currentLanguage()) this.handleLanguageChange(record.language);
    this.saveToServer();
    this.callback('onSettingsChange', record);
    this.callback('onReset', record);
    return record;
  };

  proto.validateAutoSubmitSettings = function (settings) {
    var errors = [];
    var s = settings || {};
    if (s.autoSubmitTimeout !== undefined) {
      var timeout = parseInt(s.autoSubmitTimeout, 10);
      if (isNaN(timeout) || timeout < 1) errors.push(t('settings.errors.timeoutTooShort', '自動提交時間必須大於等於 1 秒'));
      else if (timeout > AUTO_SUBMIT_MAX) errors.push(t('settings.errors.timeoutTooLong', '自動提交時間不能超過 24 小時'));
    }
    if (s.autoSubmitEnabled === true && !s.autoSubmitPromptId) {
      errors.push(t('settings.errors.promptRequired', '啟用自動提交時必須選擇一個提示詞'));
    }
    return errors;
  };

  proto.setAutoSubmitSettings = function (enabled, timeout, promptId) {
    var settings = {
      autoSubmitEnabled: !!enabled,
      autoSubmitTimeout: parseInt(timeout, 10) || 30,
      autoSubmitPromptId: promptId || null
    };
    var errors = this.validateAutoSubmitSettings(settings);
    if (errors.length > 0) throw new Error(errors.join('; '));
    if (!settings.autoSubmitEnabled) settings.autoSubmitPromptId = null;
    this.set('autoSubmitEnabled', settings.autoSubmitEnabled);
    this.set('autoSubmitTimeout', settings.autoSubmitTimeout);
    this.set('autoSubmitPromptId', settings.autoSubmitPromptId);
  };

  proto.getAutoSubmitSettings = function () {
    return {
      enabled: this.currentSettings.autoSubmitEnabled,
      timeout: this.currentSettings.autoSubmitTimeout,
      promptId: this.currentSettings.autoSubmitPromptId
    };
  };

  proto.triggerAutoSubmitStateChange = function (enabled) {
    this.callback('onAutoSubmitStateChange', enabled, this.getAutoSubmitSettings());
  };

  proto.getAllSettings = function () {
    return clone(this.currentSettings);
  };

  proto.handleLanguageChange = function (language) {
    var self = this;
    var i18n = window.i18nManager;
    if (i18n && typeof i18n.setLanguage === 'function') i18n.setLanguage(language);
    window.setTimeout(function () {
      self.updatePrivacyLevelDescription(self.currentSettings.userMessagePrivacyLevel);
    }, 100);
    this.callback('onLanguageChange', language);
  };

  // --- Page controls: writing the record into them and binding them. ---

  function byId(id) {
    return window.document.getElementById(id);
  }

  function all(selector) {
    return Array.prototype.slice.call(window.document.querySelectorAll(selector));
  }

  function on(element, eventName, handler) {
    if (element) element.addEventListener(eventName, handler);
  }

  function app() {
    return window.Lumeno.app || window.feedbackApp || null;
  }

  proto.applyToUI = function () {
    var s = this.currentSettings;
    this.applyLayoutMode(s.layoutMode);
    var autoClose = byId('autoCloseToggle');
    if (autoClose) autoClose.classList.toggle('active', !!s.autoClose);
    this.applyLanguageToUI(s.language);
    all('[id$="ImageSizeLimit"]').forEach(function (el) { el.value = String(s.imageSizeLimit); });
    all('[id$="EnableBase64Detail"]').forEach(function (el) { el.checked = !!s.enableBase64Detail; });
    this.applyAutoSubmitSettingsToUI();
    var retention = byId('sessionHistoryRetentionHours');
    if (retention) retention.value = String(s.sessionHistoryRetentionHours);
    var recording = byId('userMessageRecordingToggle');
    if (recording) recording.checked = !!s.userMessageRecordingEnabled;
    var privacy = byId('userMessagePrivacyLevel');
    if (privacy) privacy.value = s.userMessagePrivacyLevel;
    this.updatePrivacyLevelDescription(s.userMessagePrivacyLevel);
    var timeoutEnabled = byId('sessionTimeoutEnabled');
    if (timeoutEnabled) timeoutEnabled.checked = !!s.sessionTimeoutEnabled;
    var timeoutSeconds = byId('sessionTimeoutSeconds');
    if (timeoutSeconds) timeoutSeconds.value = String(s.sessionTimeoutSeconds);
  };

  proto.applyLayoutMode = function (layoutMode) {
    all('input[name="layoutMode"]').forEach(function (radio) { radio.checked = radio.value === layoutMode; });
    var body = window.document.body;
    var wanted = 'layout-' + layoutMode;
    if (body && body.className !== wanted) body.className = wanted;
  };

  proto.applyLanguageToUI = function (language) {
    var select = byId('settingsLanguageSelect');
    if (select) select.value = language;
    all('.language-option[data-lang]').forEach(function (option) {
      option.classList.toggle('active', option.getAttribute('data-lang') === language);
    });
  };

  proto.applyAutoSubmitSettingsToUI = function () {
    var s = this.currentSettings;
    var toggle = byId('autoSubmitToggle');
    if (toggle) toggle.classList.toggle('active', !!s.autoSubmitEnabled);
    var timeout = byId('autoSubmitTimeout');
    if (timeout) timeout.value = String(s.autoSubmitTimeout);
    var select = byId('autoSubmitPromptSelect');
    if (select) select.value = s.autoSubmitPromptId || '';
    this.updateAutoSubmitStatusDisplay();
  };

  proto.updateAutoSubmitStatusDisplay = function () {
    var s = this.currentSettings;
    showAutoSubmitStatus(!!(s.autoSubmitEnabled && s.autoSubmitPromptId), s.autoSubmitTimeout);
  };

  // The one writer of the auto-submit status button, for this manager and
  // the controller alike. The label keeps its key and seconds, so a change
  // of language says it again in the new language.
  function showAutoSubmitStatus(enabled, seconds) {
    var status = byId('autoSubmitStatus');
    if (!status) return;
    var icon = status.querySelector('span');
    var label = status.querySelector('.button-text');
    if (icon) icon.textContent = enabled ? '⏰' : '⏸️';
    if (label) {
      if (enabled) {
        label.setAttribute('data-i18n', 'autoSubmit.enabledFor');
        label.setAttribute('data-i18n-params', JSON.stringify({ seconds: seconds }));
        label.textContent = t('autoSubmit.enabledFor', '已啟用 ({seconds}秒)', { seconds: seconds });
      } else {
        label.setAttribute('data-i18n', 'autoSubmit.disabled');
        label.removeAttribute('data-i18n-params');
        label.textContent = t('autoSubmit.disabled', '已停用');
      }
    }
    status.className = 'auto-submit-status-btn ' + (enabled ? 'enabled' : 'disabled');
  }

  proto.updatePrivacyLevelDescription = function (level) {
    var element = byId('userMessagePrivacyDescription');
    var i18n = window.i18nManager;
    if (!element || !i18n || typeof i18n.t !== 'function') return;
    var known = level === 'full' || level === 'basic' || level === 'disabled';
    var key = 'sessionHistory.userMessages.privacyDescription.' + (known ? level : 'full');
    element.setAttribute('data-i18n', key);
    element.textContent = i18n.t(key);
  };

  proto.setupEventListeners = function () {
    var self = this;
    all('input[name="layoutMode"]').forEach(function (radio) {
      on(radio, 'change', function () { if (radio.checked) self.set('layoutMode', radio.value); });
    });
    on(byId('autoCloseToggle'), 'click', function (event) {
      self.set('autoClose', !self.currentSettings.autoClose);
      event.currentTarget.classList.toggle('active', !!self.currentSettings.autoClose);
    });
    on(byId('settingsLanguageSelect'), 'change', function (event) {
      self.set('language', event.target.value);
    });
    all('.language-option[data-lang]').forEach(function (option) {
      on(option, 'click', function () { self.set('language', option.getAttribute('data-lang')); });
    });
    on(byId('settingsImageSizeLimit'), 'change', function (event) {
      self.set('imageSizeLimit', parseInt(event.target.value, 10) || 0);
    });
    on(byId('settingsEnableBase64Detail'), 'change', function (event) {
      self.set('enableBase64Detail', event.target.checked);
    });
    this.bindAutoSubmitControls();
    this.bindHistoryControls();
    this.bindSessionTimeoutControls();
    on(byId('resetSettingsBtn'), 'click', function () {
      var question = t('settings.resetConfirm',
        '確定要重置所有設定嗎？\n版面、語言、提示音、自動提交、會話記錄與命令等偏好會恢復預設值；您儲存的提示詞與自訂提示音會保留。');
      if (!window.confirm(question)) return;
      self.resetSettings();
      self.applyToUI();
    });
  };

  proto.bindAutoSubmitControls = function () {
    var self = this;
    on(byId('autoSubmitToggle'), 'click', function (event) {
      var toggle = event.currentTarget;
      try {
        var enable = !self.currentSettings.autoSubmitEnabled;
        if (enable && !self.currentSettings.autoSubmitPromptId) {
          Lumeno.Utils.showMessage(t('settingsUI.autoCommitNoPrompt', '請先選擇一個提示詞作為自動提交內容'), 'warning');
          return;
        }
        self.set('autoSubmitEnabled', enable);
        toggle.classList.toggle('active', enable);
        self.triggerAutoSubmitStateChange(enable);
      } catch (error) {
        Lumeno.Utils.showMessage(error.message, 'error');
      }
    });
    on(byId('autoSubmitTimeout'), 'change', function (event) {
      self.handleAutoSubmitTimeoutInput(event.target);
    });
    on(byId('autoSubmitPromptSelect'), 'change', function (event) {
      self.handleAutoSubmitPromptInput(event.target);
    });
  };

  proto.handleAutoSubmitTimeoutInput = function (field) {
    var s = this.currentSettings;
    try {
      if (s.autoSubmitEnabled) {
        this.setAutoSubmitSettings(true, field.value, s.autoSubmitPromptId);
      } else {
        // While disabled only the time changes: the chosen prompt stays selected.
        var timeout = parseInt(field.value, 10) || 30;
        var errors = this.validateAutoSubmitSettings({ autoSubmitTimeout: timeout });
        if (errors.length > 0) throw new Error(errors.join('; '));
        this.set('autoSubmitTimeout', timeout);
      }
      this.updateAutoSubmitStatusDisplay();
    } catch (error) {
      Lumeno.Utils.showMessage(error.message, 'error');
      field.value = String(this.currentSettings.autoSubmitTimeout);
    }
  };

  proto.handleAutoSubmitPromptInput = function (select) {
    var promptId = select.value || null;
    var current = app();
    var promptManager = current && current.promptManager;
    if (!promptId) {
      this.set('autoSubmitPromptId', null);
      this.set('autoSubmitEnabled', false);
      if (promptManager && typeof promptManager.clearAutoSubmitPrompt === 'function') {
        promptManager.clearAutoSubmitPrompt();
      } else {
        console.warn('⚠️ 找不到提示詞管理器，無法清除自動提交標記');
      }
      this.triggerAutoSubmitStateChange(false);
      this.applyAutoSubmitSettingsToUI();
      return;
    }
    // A refused choice leaves the marked prompt in place, so the setting goes back to it.
    var previousId = this.currentSettings.autoSubmitPromptId;
    this.set('autoSubmitPromptId', promptId);
    if (!promptManager || typeof promptManager.setAutoSubmitPrompt !== 'function') return;
    try {
      promptManager.setAutoSubmitPrompt(promptId);
      this.triggerAutoSubmitStateChange(this.currentSettings.autoSubmitEnabled);
      this.applyAutoSubmitSettingsToUI();
    } catch (error) {
      this.set('autoSubmitPromptId', previousId || null);
      Lumeno.Utils.showMessage(error.message, 'error');
      select.value = this.currentSettings.autoSubmitPromptId || '';
    }
  };

  proto.bindHistoryControls = function () {
    var self = this;
    on(byId('sessionHistoryRetentionHours'), 'change', function (event) {
      var hours = parseInt(event.target.value, 10);
      if (isNaN(hours)) {
        // A non-number retention would make every stored session look expired.
        event.target.value = String(self.currentSettings.sessionHistoryRetentionHours);
        return;
      }
      self.set('sessionHistoryRetentionHours', hours);
      var current = app();
      var data = current && current.sessionManager && current.sessionManager.dataManager;
      if (data && typeof data.cleanupExpiredSessions === 'function') data.cleanupExpiredSessions();
    });
    on(byId('userMessageRecordingToggle'), 'change', function (event) {
      self.set('userMessageRecordingEnabled', event.target.checked);
    });
    on(byId('userMessagePrivacyLevel'), 'change', function (event) {
      self.set('userMessagePrivacyLevel', event.target.value);
      self.updatePrivacyLevelDescription(event.target.value);
    });
    on(byId('exportSessionHistoryBtn'), 'click', function () {
      callSessionManagerStatic('exportSessionHistory');
    });
    on(byId('clearSessionHistoryBtn'), 'click', function () {
      callSessionManagerStatic('clearSessionHistory');
    });
    on(byId('clearUserMessagesBtn'), 'click', function () {
      var question = t('sessionHistory.userMessages.confirmClearAll', '確定要清空所有會話的用戶訊息記錄嗎？此操作無法復原。');
      if (!window.confirm(question)) return;
      var current = app();
      var data = current && current.sessionManager && current.sessionManager.dataManager;
      if (!data || typeof data.clearAllUserMessages !== 'function') return;
      // Success only once the backend kept the cleared history.
      Promise.resolve(data.clearAllUserMessages()).then(function (cleared) {
        if (cleared) window.alert(t('sessionHistory.userMessages.clearSuccess', '用戶訊息記錄已清空'));
      });
    });
  };

  function callSessionManagerStatic(method) {
    var SessionManager = Lumeno.SessionManager;
    if (SessionManager && typeof SessionManager[method] === 'function') SessionManager[method]();
    else console.warn('⚠️ 找不到 SessionManager，無法執行 ' + method);
  }

  proto.bindSessionTimeoutControls = function () {
    var self = this;
    on(byId('sessionTimeoutEnabled'), 'change', function (event) {
      self.set('sessionTimeoutEnabled', event.target.checked);
      self.sendTimeoutSettings();
    });
    on(byId('sessionTimeoutSeconds'), 'change', function (event) {
      var seconds = parseInt(event.target.value, 10);
      if (isNaN(seconds) || seconds < TIMEOUT_MIN) seconds = TIMEOUT_MIN;
      else if (seconds > TIMEOUT_MAX) seconds = TIMEOUT_MAX;
      if (String(seconds) !== event.target.value) event.target.value = String(seconds);
      self.set('sessionTimeoutSeconds', seconds);
      self.sendTimeoutSettings();
    });
  };

  proto.sendTimeoutSettings = function () {
    var current = window.Lumeno.app;
    var socket = current && current.webSocketManager;
    if (!socket || typeof socket.send !== 'function') return;
    socket.send({
      type: 'update_timeout_settings',
      settings: {
        enabled: !!this.currentSettings.sessionTimeoutEnabled,
        seconds: this.currentSettings.sessionTimeoutSeconds
      }
    });
  };

  // The stored record can be asked for before a manager exists: the
  // controller asks while the translations load and hands the answer to
  // `loadSettings`, which applies it after them.
  SettingsManager.requestRecord = function () {
    return requestRecord(moduleLogger());
  };

  SettingsManager.showAutoSubmitStatus = showAutoSubmitStatus;

  Lumeno.SettingsManager = SettingsManager;
})(window);
