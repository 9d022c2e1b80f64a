// The application controller: creates every manager in a fixed order, wires
// their callbacks, binds the page, routes backend messages and carries the
// feedback flow (submit, confirmation, status reports, session updates).
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var document = window.document;

  var WAITING = 'waiting_for_feedback';
  var PROCESSING = 'processing';
  var SUBMITTED = 'feedback_submitted';
  var ENDED = 'session_ended';

  // Backend statuses of a session that takes no answer any more.
  var SESSION_ENDINGS = ['completed', 'timeout', 'expired', 'cancelled', 'stopped', 'error', 'closed'];
  var NOTICE_TYPES = ['success', 'info', 'warning', 'error'];

  var FEEDBACK_CODES = ['session.feedbackSubmitted', 'FEEDBACK_SUBMITTED', 201];
  // Status reports and session updates describe state, so only the last of a
  // burst matters. Command output, the feedback confirmation, notices (a
  // refusal comes with a status report right behind it) and a close request
  // are events: each is acted on at once so none is lost to a status report
  // that follows it within the routing delay.
  var IMMEDIATE_TYPES = {
    command_output: true, command_complete: true, command_error: true,
    feedback_received: true, desktop_close_request: true, notification: true,
  };

  function isImmediate(data) {
    return IMMEDIATE_TYPES[data.type] === true;
  }

  // The form state that matches a session status from the backend, or null.
  function formStateFor(status) {
    if (status === 'waiting') return WAITING;
    if (status === 'feedback_submitted') return SUBMITTED;
    return SESSION_ENDINGS.indexOf(status) >= 0 ? ENDED : null;
  }
  var ACTIVITY_EVENTS = ['click', 'keypress', 'mousemove', 'touchstart', 'scroll'];

  // ---- helpers ----------------------------------------------------------

  function i18n() { return window.i18nManager || null; }

  function text(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  // The backend's own message in the page's language when a translation
  // knows its code; otherwise the backend's text as it came.
  function translatedOr(code, params, original) {
    return code ? text(code, original, params) : original;
  }

  function byId(id) { return document.getElementById(id); }

  function has(object, method) { return !!object && typeof object[method] === 'function'; }

  function trailingDebounce(func, delay) {
    var DOMUtils = Lumeno.DOMUtils;
    if (has(DOMUtils, 'debounce')) return DOMUtils.debounce(func, delay);
    var timer = null;
    return function () {
      var self = this;
      var args = arguments;
      window.clearTimeout(timer);
      timer = window.setTimeout(function () { func.apply(self, args); }, delay);
    };
  }

  // Logs a failed background promise instead of leaving it unhandled.
  function settle(result, label) {
    if (result && typeof result.then === 'function') {
      result.then(null, function (error) { console.warn('⚠️ ' + label + ':', error); });
    }
  }

  function projectName(directory) {
    return String(directory).split(/[\\/]/).pop();
  }

  function FeedbackApp(sessionId) {
    this.sessionId = sessionId;
    this.currentSessionId = null;
    this.isInitialized = false;
    this.pendingSubmission = null;
    this.sessionStatus = null; // the backend's status of the shown session
    // Our own lines in the command panel, each a text node of its own with
    // the function that says it in the current language. The commands'
    // output is kept by the panel alone: a copy of it here doubled the
    // memory of a long transcript and the collector's work on it.
    // `transcriptStarted`: this page wrote to the panel since it was empty.
    this.transcriptOwnLines = [];
    this.transcriptStarted = false;
    // Each running command by the id the page gave it: its command line and
    // the part of its last line not yet written. `transcriptOwner` is the
    // command whose text the transcript ends with (null: ours or none).
    this.commandStreams = {};
    this.commandCounter = 0;
    this.transcriptOwner = null;
    // Output waiting for a later frame (strings; functions are our lines),
    // and what this frame has taken.
    this.transcriptBacklog = [];
    this.transcriptFrameChars = 0;
    this.transcriptFrameLimit = 16 * 1024;
    this.summaryBannerText = null;
    this.summarySessionId = null; // the session whose summary is on screen
    this.autoSubmitStatusShown = null;

    this.settingsManager = null;
    this.uiManager = null;
    this.connectionMonitor = null;
    this.sessionManager = null;
    this.webSocketManager = null;
    this.imageHandler = null;
    this.promptManager = null;
    this.promptModal = null;
    this.promptSettingsUI = null;
    this.promptInputButtons = null;
    this.audioManager = null;
    this.audioSettingsUI = null;
    this.notificationManager = null;
    this.notificationSettings = null;
    this.autoSubmitManager = null;
    this.tabManager = null;
    this.settingsViewsBuilt = false;

    this.timers = [];
    this.checkAndStartAutoSubmit = trailingDebounce(this.runAutoSubmitCheck.bind(this), 200);
    // A burst of messages is routed once it settles, every one in the order
    // it came: the backend sends a new session and its countdown together,
    // and routing only the last would leave the page on the old session.
    this.pendingMessages = [];
    this.routeDebounced = trailingDebounce(this.routePendingMessages.bind(this), 50);
  }

  // Timers the controller owns; cleared when the page unloads.
  FeedbackApp.prototype.later = function (callback, delay) {
    var self = this;
    var id = window.setTimeout(function () {
      self.timers.splice(self.timers.indexOf(id), 1);
      callback.call(self);
    }, delay);
    this.timers.push(id);
    return id;
  };

  FeedbackApp.prototype.translator = function () {
    return text;
  };

  // ---- start-up ---------------------------------------------------------

  FeedbackApp.prototype.init = function () {
    var self = this;
    // Both answers are asked for at once to save a round trip; the settings
    // are still applied after the translations.
    var settingsAnswer = has(Lumeno.SettingsManager, 'requestRecord') ? Lumeno.SettingsManager.requestRecord() : null;
    return this.waitForLocalisation()
      .then(function () { return self.initializeManagers(settingsAnswer); })
      .then(function () { self.setupEventListeners(); })
      .then(function () {
        window.addEventListener('beforeunload', function () { self.cleanup(); });
        self.isInitialized = true;
        console.log('✅ 應用程式初始化完成');
      })
      .catch(function (error) {
        console.error('❌ 應用程式初始化失敗:', error);
        throw error;
      });
  };

  FeedbackApp.prototype.waitForLocalisation = function () {
    var manager = i18n();
    if (!has(manager, 'init')) return Promise.resolve();
    return Promise.resolve()
      .then(function () { return manager.init(); })
      .then(null, function (error) { console.warn('⚠️ 翻譯載入失敗，使用內建文字:', error); });
  };

  // Optional features run in their own guard: a failure there is logged and
  // the page starts without that feature.
  FeedbackApp.prototype.guarded = function (label, step) {
    try {
      step.call(this);
    } catch (error) {
      console.error('❌ ' + label + ' 初始化失敗:', error);
    }
  };

  FeedbackApp.prototype.initializeManagers = function (settingsAnswer) {
    var self = this;
    if (!Lumeno.SettingsManager) {
      console.warn('⚠️ SettingsManager 未載入，使用預設設定');
      return this.createManagersWith({});
    }
    this.settingsManager = new Lumeno.SettingsManager({
      onSettingsChange: function (settings) { self.handleSettingsChange(settings); },
      onLanguageChange: function (language) { self.handleLanguageChange(language); },
      onAutoSubmitStateChange: function (enabled, settings) { self.handleAutoSubmitStateChange(enabled, settings); },
      onReset: function (settings) { self.handleSettingsReset(settings); },
    });
    return Promise.resolve(this.settingsManager.loadSettings(settingsAnswer)).then(function (settings) {
      return self.createManagersWith(settings || {});
    });
  };

  FeedbackApp.prototype.createManagersWith = function (settings) {
    var self = this;
    if (Lumeno.UIManager) {
      this.uiManager = new Lumeno.UIManager({
        layoutMode: settings.layoutMode,
        onTabChange: function (tabName) { self.handleTabChange(tabName); },
        onLayoutModeChange: function (layoutMode) { self.handleLayoutModeChange(layoutMode); },
      });
    }
    if (Lumeno.ConnectionMonitor) {
      this.connectionMonitor = new Lumeno.ConnectionMonitor({
        onStatusChange: function (status, message) { console.log('🔍 連線狀態:', status, message); },
        onQualityChange: function (quality, latency) { console.log('🔍 連線品質:', quality, latency); },
      });
    }
    if (Lumeno.SessionManager) {
      this.sessionManager = new Lumeno.SessionManager({
        settingsManager: this.settingsManager,
        onSessionChange: function (session) { console.log('📋 會話變更:', session); },
        onSessionSelect: function (sessionId) { console.log('📋 選擇會話:', sessionId); },
      });
    }
    if (Lumeno.WebSocketManager) {
      this.webSocketManager = new Lumeno.WebSocketManager({
        tabManager: null,
        connectionMonitor: this.connectionMonitor,
        onOpen: function () { self.handleWebSocketOpen(); },
        onMessage: function (data) { self.handleWebSocketMessage(data); },
        onClose: function (event) { self.handleWebSocketClose(event); },
        onConnectionStatusChange: function (status, statusText) {
          var details = { attempt: self.webSocketManager ? self.webSocketManager.reconnectAttempts : 0 };
          if (has(self.uiManager, 'updateConnectionStatus')) self.uiManager.updateConnectionStatus(status, statusText);
          if (has(self.connectionMonitor, 'updateConnectionStatus')) self.connectionMonitor.updateConnectionStatus(status, statusText, details);
        },
      });
    } else {
      console.warn('⚠️ WebSocketManager 未載入，無法連線到後端');
    }
    if (Lumeno.ImageHandler) {
      this.imageHandler = new Lumeno.ImageHandler({
        imageSizeLimit: settings.imageSizeLimit,
        enableBase64Detail: settings.enableBase64Detail,
        layoutMode: settings.layoutMode,
        onSettingsChange: function () {
          if (!has(self.settingsManager, 'setMultiple')) return;
          self.settingsManager.setMultiple({
            imageSizeLimit: self.imageHandler.imageSizeLimit,
            enableBase64Detail: self.imageHandler.enableBase64Detail,
          });
        },
      });
    }

    this.guarded('提示詞', this.createPromptManagers);
    this.guarded('音效', this.createAudioManagers);
    this.guarded('通知', this.createNotificationManagers);
    this.guarded('自動提交', this.createAutoSubmitManager);
    if (Lumeno.CountdownManager) this.countdownManager = new Lumeno.CountdownManager({ websocketManager: this.webSocketManager });
    this.setupEndTaskButton();
    this.guarded('文字框高度', this.createTextareaHeightManager);
    this.guarded('拖放', this.createDragDropHandler);
    this.guarded('摘要高度', this.createSummarySplitter);

    if (has(this.settingsManager, 'applyToUI')) this.settingsManager.applyToUI();
    if (has(this.uiManager, 'initTabs')) this.uiManager.initTabs();
    if (has(this.imageHandler, 'init')) this.imageHandler.init();

    this.later(function () { this.checkAndStartAutoSubmit(); }, 500);
    this.later(function () {
      if (has(this.audioManager, 'playStartupNotification')) this.audioManager.playStartupNotification();
    }, 800);

    if (this.webSocketManager) {
      this.restartSessionTimeout(settings);
      this.webSocketManager.connect();
    }
  };

  FeedbackApp.prototype.createPromptManagers = function () {
    if (!Lumeno.Prompt || !Lumeno.Prompt.PromptManager) {
      console.warn('⚠️ 提示詞模組未載入，略過提示詞功能');
      return;
    }
    var Prompt = Lumeno.Prompt;
    this.promptManager = new Prompt.PromptManager({ settingsManager: this.settingsManager });
    this.promptManager.init();
    this.promptModal = new Prompt.PromptModal();
    this.promptSettingsUI = new Prompt.PromptSettingsUI({
      promptManager: this.promptManager, promptModal: this.promptModal, settingsManager: this.settingsManager,
    });
    // The list of prompts is built with the settings tab; the auto-submit
    // choice follows the prompts' marks from the start.
    this.promptSettingsUI.updateAutoSubmitSelect();
    this.promptInputButtons = new Prompt.PromptInputButtons({ promptManager: this.promptManager, promptModal: this.promptModal });
    this.promptInputButtons.init('#combinedFeedbackText');
  };

  FeedbackApp.prototype.createAudioManagers = function () {
    if (!Lumeno.AudioManager) {
      console.warn('⚠️ 音效模組未載入，略過提示音');
      return;
    }
    this.audioManager = new Lumeno.AudioManager({
      settingsManager: this.settingsManager,
      onSettingsChange: function (settings) { console.log('🔊 音效設定已更新:', settings); },
    });
    this.audioManager.initialize();
  };

  FeedbackApp.prototype.createNotificationManagers = function () {
    if (!Lumeno.NotificationManager) {
      console.warn('⚠️ 通知模組未載入，略過系統通知');
      return;
    }
    this.notificationManager = new Lumeno.NotificationManager({ t: this.translator() });
    this.notificationManager.initialize();
  };

  // The settings tab's own views (the prompt list, the sound card, the
  // notification card) are built when the tab is first opened: nothing of
  // them is seen before, and the managers behind them (saved prompts and
  // their shortcuts, sounds, notifications) work from the start.
  FeedbackApp.prototype.buildSettingsViews = function () {
    if (this.settingsViewsBuilt) return;
    this.settingsViewsBuilt = true;
    this.guarded('提示詞設定', this.buildPromptSettingsView);
    this.guarded('音效設定', this.buildAudioSettingsView);
    this.guarded('通知設定', this.buildNotificationSettingsView);
  };

  FeedbackApp.prototype.buildPromptSettingsView = function () {
    if (has(this.promptSettingsUI, 'init')) this.promptSettingsUI.init('#promptManagementContainer');
  };

  FeedbackApp.prototype.buildAudioSettingsView = function () {
    if (!this.audioManager || !Lumeno.AudioSettingsUI) return;
    this.audioSettingsUI = new Lumeno.AudioSettingsUI({
      container: byId('audioManagementContainer'), audioManager: this.audioManager, t: this.translator(),
    });
    this.audioSettingsUI.initialize();
  };

  FeedbackApp.prototype.buildNotificationSettingsView = function () {
    if (!this.notificationManager || !Lumeno.NotificationSettings) return;
    var container = byId('notificationSettingsContainer');
    if (!container) {
      console.error('❌ 找不到通知設定容器 notificationSettingsContainer');
      return;
    }
    this.notificationSettings = new Lumeno.NotificationSettings({
      container: container, notificationManager: this.notificationManager, t: this.translator(),
    });
    this.notificationSettings.initialize();
  };

  FeedbackApp.prototype.createTextareaHeightManager = function () {
    if (!Lumeno.TextareaHeightManager) return;
    this.textareaHeightManager = new Lumeno.TextareaHeightManager({ settingsManager: this.settingsManager, debounceDelay: 500 });
    this.textareaHeightManager.initialize();
    this.textareaHeightManager.registerTextarea('combinedFeedbackText', 'combinedFeedbackTextHeight');
  };

  FeedbackApp.prototype.createSummarySplitter = function () {
    if (!Lumeno.SummarySplitter) return;
    this.summarySplitter = new Lumeno.SummarySplitter({ settingsManager: this.settingsManager });
    this.summarySplitter.initialize();
  };

  FeedbackApp.prototype.createDragDropHandler = function () {
    if (!Lumeno.DragDropHandler) return;
    this.dragDropHandler = new Lumeno.DragDropHandler({ textareaId: 'combinedFeedbackText' });
    this.dragDropHandler.initialize();
  };


  // The one place that sends end_task, so one press sends exactly one.
  FeedbackApp.prototype.setupEndTaskButton = function () {
    var self = this;
    var button = byId('endTaskBtn');
    if (!button) return;
    button.addEventListener('click', function (event) {
      event.preventDefault();
      if (has(self.countdownManager, 'stop')) self.countdownManager.stop();
      if (has(self.webSocketManager, 'send')) self.webSocketManager.send({ type: 'end_task' });
    });
  };

  FeedbackApp.prototype.stopAutoSubmit = function () {
    if (this.autoSubmitManager && this.autoSubmitManager.isEnabled && has(this.autoSubmitManager, 'stop')) {
      this.autoSubmitManager.stop();
    }
  };

  FeedbackApp.prototype.restartSessionTimeout = function (settings) {
    if (!settings || settings.sessionTimeoutEnabled !== true) return;
    if (!has(this.webSocketManager, 'updateSessionTimeoutSettings')) return;
    this.webSocketManager.updateSessionTimeoutSettings({
      enabled: settings.sessionTimeoutEnabled, seconds: settings.sessionTimeoutSeconds,
    });
  };

  FeedbackApp.prototype.currentSettings = function () {
    var manager = this.settingsManager;
    return (manager && manager.currentSettings) || {};
  };

  // ---- page bindings ----------------------------------------------------

  FeedbackApp.prototype.setupEventListeners = function () {
    var self = this;
    var submit = byId('submitBtn');
    if (submit) submit.addEventListener('click', function () { self.submitFeedback(); });

    var run = byId('runCommandBtn');
    if (run) run.addEventListener('click', function () { self.runCommand(); });
    var commandInput = byId('commandInput');
    if (commandInput) {
      commandInput.addEventListener('keydown', function (event) {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        self.runCommand();
      });
    }

    var copy = byId('copyUserFeedback');
    if (copy) {
      copy.addEventListener('click', function (event) {
        event.preventDefault();
        self.copyFeedbackText();
      });
    }

    document.addEventListener('keydown', function (event) {
      if (!(event.ctrlKey || event.metaKey)) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        self.submitFeedback();
      } else if (event.key === 'i') {
        event.preventDefault();
        self.focusInput();
      }
    });

    var pause = byId('countdownPauseBtn');
    if (pause) {
      pause.addEventListener('click', function (event) {
        event.preventDefault();
        if (has(self.autoSubmitManager, 'togglePause')) self.autoSubmitManager.togglePause();
      });
    }

    this.setupAutoCommandControls();
    if (has(this.settingsManager, 'setupEventListeners')) this.settingsManager.setupEventListeners();

    // Continuous activity resets the session timeout at most once per quiet 5 s.
    var activity = trailingDebounce(function () {
      if (has(self.webSocketManager, 'resetSessionTimeout')) self.webSocketManager.resetSessionTimeout();
    }, 5000);
    ACTIVITY_EVENTS.forEach(function (name) {
      document.addEventListener(name, function () { activity(); }, { passive: true });
    });

    this.setupAgentControls();
  };

  FeedbackApp.prototype.copyFeedbackText = function () {
    var textarea = byId('combinedFeedbackText');
    if (!textarea || !textarea.value.trim()) {
      Lumeno.Utils.showMessage(text('feedback.noContent', '沒有可複製的內容'), 'warning');
      return Promise.resolve(false);
    }
    var value = textarea.value;
    var succeeded = function () {
      Lumeno.Utils.showMessage(text('feedback.copySuccess', '內容已複製到剪貼板'), 'success');
      return true;
    };
    var clipboard = window.navigator.clipboard;
    var attempt = clipboard && typeof clipboard.writeText === 'function'
      ? Promise.resolve().then(function () { return clipboard.writeText(value); })
      : Promise.reject(new Error('clipboard unavailable'));
    return attempt.then(succeeded, function () {
      var scratch = document.createElement('textarea');
      scratch.value = value;
      scratch.className = 'offscreen-copy';
      try {
        document.body.appendChild(scratch);
        scratch.select();
        document.execCommand('copy');
        return succeeded();
      } catch (error) {
        Lumeno.Utils.showMessage(text('feedback.copyFailed', '複製失敗'), 'error');
        return false;
      } finally {
        if (scratch.parentNode) scratch.parentNode.removeChild(scratch);
      }
    });
  };

  FeedbackApp.prototype.focusInput = function () {
    // A layout change records the combined tab as current without showing it,
    // so the shown tab is checked as well.
    var combined = byId('tab-combined');
    var hidden = combined && !combined.classList.contains('active');
    if (this.uiManager && (this.uiManager.getCurrentTab() !== 'combined' || hidden)) this.uiManager.switchTab('combined');
    var textarea = byId('combinedFeedbackText');
    if (!textarea) return;
    textarea.focus();
    if (typeof textarea.scrollIntoView === 'function') textarea.scrollIntoView({ behavior: 'smooth', block: 'center' });
  };

  // ---- socket callbacks and routing --------------------------------------

  FeedbackApp.prototype.handleWebSocketOpen = function () {
    if (!this.pendingSubmission) return;
    var pending = this.pendingSubmission;
    this.pendingSubmission = null;
    console.log('📤 連線已開啟，送出等待中的回饋');
    this.sendFeedback(pending);
  };

  FeedbackApp.prototype.handleWebSocketClose = function () {
    // A lost connection must never leave the form locked.
    if (this.getFeedbackState() === PROCESSING) this.setFeedbackState(WAITING);
  };

  FeedbackApp.prototype.handleWebSocketMessage = function (data) {
    if (!data) return;
    if (isImmediate(data)) {
      this.routeMessage(data);
      return;
    }
    this.pendingMessages.push(data);
    this.routeDebounced();
  };

  FeedbackApp.prototype.routePendingMessages = function () {
    this.pendingMessages.splice(0).forEach(function (data) {
      try {
        this.routeMessage(data);
      } catch (error) {
        console.error('❌ 處理訊息失敗:', data.type, error);
      }
    }, this);
  };

  FeedbackApp.prototype.routeMessage = function (data) {
    switch (data.type) {
      case 'command_output':
        if (this.commandStreams[data.command_id]) this.appendStreamOutput(data.command_id, data.output);
        else this.appendCommandOutput(data.output);
        break;
      case 'command_complete':
        var exitCode = data.exit_code;
        this.endCommandStream(data.command_id, function () {
          return '\n' + text('commands.completedLine', '[命令完成，退出碼: {code}]', { code: exitCode }) + '\n';
        });
        this.enableCommandInput();
        break;
      case 'command_error':
        var error = data.error;
        var errorCode = data.messageCode;
        var errorParams = data.params || {};
        this.endCommandStream(data.command_id, function () {
          var reason = translatedOr(errorCode, errorParams, error);
          return '\n' + text('commands.errorLine', '[錯誤: {error}]', { error: reason }) + '\n';
        });
        this.enableCommandInput();
        break;
      case 'feedback_received':
        this.handleFeedbackReceived(data);
        break;
      case 'status_update':
        this.handleStatusUpdate(data.status_info);
        break;
      case 'session_updated':
        this.handleSessionUpdated(data);
        break;
      case 'desktop_close_request':
        this.handleDesktopCloseRequest(data);
        break;
      case 'notification':
        // Only the number 201 counts; the text "201" is some other notice.
        if (FEEDBACK_CODES.indexOf(data.code) >= 0) this.handleFeedbackReceived(data);
        else this.handleNotice(data);
        break;
      default:
        break;
    }
  };

  // A notice from the backend, most often why it refused what the page asked,
  // shown in the page's language. A refused answer leaves "processing" at
  // once; the status report behind the refusal then sets the form to match
  // the session.
  FeedbackApp.prototype.handleNotice = function (data) {
    console.log('🔔 後端通知:', data.code, data.message || '');
    // Without a translation or a text of its own, a notice shows its code.
    var message = translatedOr(data.messageCode, data.params || {}, data.message) || String(data.code);
    var type = NOTICE_TYPES.indexOf(data.severity) >= 0 ? data.severity : 'info';
    Lumeno.Utils.showMessage(message, type);
    if (type === 'error' && this.getFeedbackState() === PROCESSING) this.setFeedbackState(WAITING);
  };

  FeedbackApp.prototype.handleDesktopCloseRequest = function (data) {
    Lumeno.Utils.showMessage(data.message || text('app.closingWindow', '正在關閉桌面應用程式...'), 'info');
    var closePage = function () { window.close(); };
    var bridge = window.__BRENVAR__;
    if (!bridge) {
      closePage();
      return;
    }
    // The shell may refuse the close by throwing or by rejecting its promise;
    // either way the page closes itself.
    try {
      var result = bridge.window.getCurrentWindow().close();
      if (result && typeof result.then === 'function') result.then(null, closePage);
    } catch (error) {
      closePage();
    }
  };

  // ---- settings callbacks -----------------------------------------------

  FeedbackApp.prototype.handleSettingsChange = function (settings) {
    if (has(this.imageHandler, 'updateSettings')) this.imageHandler.updateSettings(settings);
    if (settings && settings.layoutMode && has(this.uiManager, 'applyLayoutMode')) {
      this.uiManager.applyLayoutMode(settings.layoutMode);
    }
  };

  // After a reset every view shows the new record at once: the prompt
  // marks and the auto-submit choice, the sounds, the automatic commands, a
  // running countdown, and the backend's session timeout. The settings
  // controls themselves are written by the settings manager.
  FeedbackApp.prototype.handleSettingsReset = function (settings) {
    var prompts = this.promptManager;
    var marked = has(prompts, 'getAutoSubmitPrompt') ? prompts.getAutoSubmitPrompt() : null;
    if (marked && !settings.autoSubmitPromptId && has(prompts, 'clearAutoSubmitPrompt')) prompts.clearAutoSubmitPrompt();
    if (has(this.promptSettingsUI, 'refreshPromptList')) this.promptSettingsUI.refreshPromptList();
    if (has(this.promptSettingsUI, 'updateAutoSubmitSelect')) this.promptSettingsUI.updateAutoSubmitSelect();
    if (has(this.promptInputButtons, 'updateButtonStates')) this.promptInputButtons.updateButtonStates();
    this.handleAutoSubmitStateChange(settings.autoSubmitEnabled === true, {
      promptId: settings.autoSubmitPromptId, timeout: settings.autoSubmitTimeout,
    });
    if (has(this.audioManager, 'loadSettings')) this.audioManager.loadSettings();
    if (has(this.audioSettingsUI, 'refreshUI')) this.audioSettingsUI.refreshUI();
    this.applyAutoCommandSettings();
    if (has(this.settingsManager, 'sendTimeoutSettings')) this.settingsManager.sendTimeoutSettings();
  };

  // Our own texts that the page attributes do not carry are said again; what
  // the user, the agent and the commands wrote stays as it is.
  FeedbackApp.prototype.handleLanguageChange = function () {
    if (has(this.uiManager, 'updateStatusIndicator')) this.uiManager.updateStatusIndicator();
    if (this.sessionStatus) this.showSessionStatus(this.sessionStatus);
    var say = this.summaryBannerText;
    var self = this;
    if (say) {
      Array.prototype.forEach.call(document.querySelectorAll('.summary-status-banner'), function (banner) {
        banner.textContent = (self.summaryBannerIcon || '✅ ') + say();
      });
    }
    if (this.autoSubmitStatusShown) this.updateAutoSubmitStatus.apply(this, this.autoSubmitStatusShown);
    this.retranslateCommandTranscript();
  };

  FeedbackApp.prototype.handleTabChange = function (tabName) {
    if (tabName === 'settings') this.buildSettingsViews();
    this.reinitImageHandler(this.currentSettings().layoutMode);
  };

  FeedbackApp.prototype.handleLayoutModeChange = function (layoutMode) {
    this.reinitImageHandler(layoutMode);
  };

  // The image handler binds to the upload area of the visible layout.
  FeedbackApp.prototype.reinitImageHandler = function (layoutMode) {
    if (has(this.imageHandler, 'reinitialize')) this.imageHandler.reinitialize(layoutMode);
  };

  // ---- feedback flow ----------------------------------------------------

  FeedbackApp.prototype.getFeedbackState = function () {
    return has(this.uiManager, 'getFeedbackState') ? this.uiManager.getFeedbackState() : WAITING;
  };

  FeedbackApp.prototype.setFeedbackState = function (state, sessionId) {
    if (has(this.uiManager, 'setFeedbackState')) this.uiManager.setFeedbackState(state, sessionId);
  };

  FeedbackApp.prototype.collectFeedbackData = function () {
    var textarea = byId('combinedFeedbackText');
    var handler = this.imageHandler;
    return {
      feedback: textarea ? textarea.value.trim() : '',
      images: has(handler, 'getImages') ? handler.getImages() || [] : [],
      settings: {
        image_size_limit: handler ? handler.imageSizeLimit || 0 : 0,
        enable_base64_detail: handler ? !!handler.enableBase64Detail : false,
      },
    };
  };

  function isValidFeedback(data) {
    return data.feedback !== '' || data.images.length > 0;
  }

  FeedbackApp.prototype.submitFeedback = function () {
    var ws = this.webSocketManager;
    var data;
    if (!has(ws, 'isReady') || !ws.isReady()) {
      var state = this.getFeedbackState();
      if (state === SUBMITTED) {
        Lumeno.Utils.showMessage(text('feedback.alreadySubmitted', '回饋已提交，請等待下次 MCP 調用'), 'warning');
      } else if (state === PROCESSING) {
        Lumeno.Utils.showMessage(text('feedback.processingFeedback', '正在處理中，請稍候'), 'warning');
      } else {
        data = this.collectFeedbackData();
        if (!isValidFeedback(data)) {
          Lumeno.Utils.showMessage(text('feedback.provideTextOrImage', '請提供回饋文字或上傳圖片'), 'warning');
        } else {
          this.pendingSubmission = data;
          Lumeno.Utils.showMessage(text('feedback.connectingMessage', 'WebSocket 連接中，回饋將在連接就緒後自動提交...'), 'info');
        }
      }
      return;
    }
    data = this.collectFeedbackData();
    if (!isValidFeedback(data)) {
      Lumeno.Utils.showMessage(text('feedback.provideTextOrImage', '請提供回饋文字或上傳圖片'), 'warning');
      return;
    }
    this.sendFeedback(data);
  };

  FeedbackApp.prototype.sendFeedback = function (data) {
    var record = this.userMessageRecord(data);
    this.setFeedbackState(PROCESSING);
    this.stopAutoSubmit();
    var ws = this.webSocketManager;
    if (has(ws, 'stopSessionTimeout')) ws.stopSessionTimeout();

    var message = { type: 'submit_feedback', feedback: data.feedback, images: data.images, settings: data.settings };
    // Naming the session shown lets the backend refuse an answer typed for a
    // session that a newer call has replaced, instead of giving it to that call.
    if (this.currentSessionId) message.session_id = this.currentSessionId;
    // The backend keeps the record with the session only if it takes the
    // answer, and its confirmation hands it back for this page's history.
    if (record) message.user_message = record;
    var sent = false;
    var failure = null;
    try {
      sent = !!ws && !!ws.send(message);
    } catch (error) {
      failure = error;
    }
    if (sent) {
      // The images stay until the backend accepts the answer: a refused one
      // (session ended, answer too large) is sent again with them.
      if (has(this.uiManager, 'resetFeedbackForm')) this.uiManager.resetFeedbackForm(false);
      return true;
    }
    console.error('❌ 回饋發送失敗:', failure || '連線未開啟');
    Lumeno.Utils.showMessage(text('feedback.sendFailed', '發送失敗，請重試'), 'error');
    this.setFeedbackState(WAITING);
    return false;
  };

  // What the history keeps of this answer, or null (recording off, no history).
  FeedbackApp.prototype.userMessageRecord = function (data) {
    var dataManager = this.sessionManager && this.sessionManager.dataManager;
    if (!has(dataManager, 'userMessageRecord')) return null;
    var auto = !!(this.autoSubmitManager && this.autoSubmitManager.isEnabled);
    try {
      return dataManager.userMessageRecord({
        content: data.feedback, images: data.images, submission_method: auto ? 'auto' : 'manual',
      });
    } catch (error) {
      console.warn('⚠️ 記錄用戶訊息失敗:', error);
      return null;
    }
  };

  // The record the backend kept with the answered session, shown here too.
  FeedbackApp.prototype.keepUserMessage = function (data) {
    var dataManager = this.sessionManager && this.sessionManager.dataManager;
    if (!data.user_message || !data.session_id || !has(dataManager, 'keepUserMessage')) return;
    try {
      dataManager.keepUserMessage(data.session_id, data.user_message);
    } catch (error) {
      console.warn('⚠️ 記錄用戶訊息失敗:', error);
    }
  };

  FeedbackApp.prototype.handleFeedbackReceived = function (data) {
    this.keepUserMessage(data);
    this.setFeedbackState(SUBMITTED);
    if (has(this.imageHandler, 'clearImages')) this.imageHandler.clearImages();
    if (has(this.uiManager, 'setLastSubmissionTime')) this.uiManager.setLastSubmissionTime(Date.now());
    this.stopAutoSubmit();

    var message;
    if (data.messageCode && has(i18n(), 't')) message = i18n().t(data.messageCode, data.params || {});
    else message = data.message || text('feedback.submitSuccess', '回饋提交成功！');
    Lumeno.Utils.showMessage(message, 'success');

    this.showSummaryBanner(function () { return text('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'); });
    this.executeAutoCommandOnFeedbackSubmit();
    this.refreshSessionList();
  };

  // `statusText` is a text, or a function that says it in the current
  // language (so a language switch says the banner again).
  // `ended`: a session that ended unanswered (timed out, cancelled, replaced)
  // is no success, so its banner takes a stop sign on a neutral ground.
  FeedbackApp.prototype.showSummaryBanner = function (statusText, ended) {
    var say = typeof statusText === 'function' ? statusText : function () { return statusText; };
    this.summaryBannerText = say;
    this.summaryBannerIcon = ended ? '⏹️ ' : '✅ ';
    var icon = this.summaryBannerIcon;
    var containers = document.querySelectorAll('.ai-summary-content');
    Array.prototype.forEach.call(containers, function (container) {
      var banner = document.createElement('div');
      banner.className = 'summary-status-banner' + (ended ? ' ended' : '');
      banner.textContent = icon + say();
      container.innerHTML = '';
      container.appendChild(banner);
    });
  };

  FeedbackApp.prototype.updatePageTitle = function (directory) {
    document.title = 'Lumeno - ' + projectName(directory);
  };

  FeedbackApp.prototype.refreshSessionList = function () {
    var dataManager = this.sessionManager && this.sessionManager.dataManager;
    if (!has(dataManager, 'loadFromServer')) {
      console.log('📋 沒有會話資料管理器，略過歷史重新載入');
      return;
    }
    try {
      settle(dataManager.loadFromServer(), '重新載入會話歷史失敗');
    } catch (error) {
      console.warn('⚠️ 重新載入會話歷史失敗:', error);
    }
  };

  FeedbackApp.prototype.handleStatusUpdate = function (info) {
    info = info || {};
    if (has(this.sessionManager, 'updateStatusInfo')) this.sessionManager.updateStatusInfo(info);
    if (info.project_directory) this.updatePageTitle(info.project_directory);
    if (info.session_id) this.setCurrentSessionId(info.session_id);
    this.refreshSessionList();

    var status = info.status;
    var self = this;
    if (status === 'feedback_submitted') {
      this.showSummaryBanner(function () { return text('feedback.submittedWaiting', '已送出反饋，等待下次 MCP 調用...'); });
    } else if (status === 'waiting') {
      // The user is reading the summary to answer it, so it stays; the
      // backend reports a waiting session after every reconnect and every
      // refusal. Only a page that shows no summary of this session (a
      // banner, another session's, none yet) draws it again.
      if (this.summaryBannerText || info.session_id !== this.summarySessionId) this.refreshPageContent();
      this.later(function () { this.checkAndStartAutoSubmit(); }, 100);
    } else if (status === 'completed') {
      this.showSummaryBanner(function () { return text('feedback.completed', '會話已完成'); });
    } else if (formStateFor(status) === ENDED) {
      this.showSummaryBanner(function () { return self.endedBannerText(status); }, true);
    }
    this.followSessionStatus(info.status);
  };

  FeedbackApp.prototype.endedBannerText = function (status) {
    var Status = Lumeno.StatusUtils;
    var ending = Status ? Status.getSessionStatusText(status) : status;
    return text('feedback.sessionEnded', '會話已結束（{status}），等待下次 MCP 調用...', { status: ending });
  };

  // Every display of the session follows the backend's status, and so does
  // the form: a waiting session takes an answer (unless one is on its way,
  // whose confirmation or refusal settles it), an answered one shows it was
  // submitted, and any other ending locks the form.
  FeedbackApp.prototype.followSessionStatus = function (status) {
    var state = formStateFor(status);
    if (!state) return;
    this.showSessionStatus(status);
    if (has(this.uiManager, 'setSessionStatus')) this.uiManager.setSessionStatus(status);
    if (state === WAITING && this.getFeedbackState() === PROCESSING) return;
    if (state !== this.getFeedbackState()) this.setFeedbackState(state);
    if (state === ENDED) this.stopAutoSubmit();
  };

  // The session card's badge and the statistics' status line. Once a session
  // manager exists it draws them itself.
  FeedbackApp.prototype.showSessionStatus = function (status) {
    this.sessionStatus = status;
    var Status = Lumeno.StatusUtils;
    if (this.sessionManager || !has(Status, 'updateStatusIndicator')) return;
    Status.updateStatusIndicator(document.querySelector('#currentSessionCard .status-badge'), status, { updateColor: false });
    Status.updateStatusIndicator(byId('sessionStatusText'), status, { updateColor: false, updateClass: false });
  };

  // The one notice of a session update: the backend's code in the page's
  // language, else its text, else ours.
  function sessionNotice(data, key, fallback) {
    if (data.messageCode) return translatedOr(data.messageCode, data.params || {}, data.message || text(key, fallback));
    return data.message || text(key, fallback);
  }

  FeedbackApp.prototype.handleSessionUpdated = function (data) {
    if (data.action === 'new_session_created' || data.type === 'new_session_created') {
      this.handleNewSession(data);
      return;
    }
    this.playNotification();
    Lumeno.Utils.showMessage(sessionNotice(data, 'session.updatedLocally', '會話已更新，正在局部更新內容...'), 'success');

    var info = data.session_info;
    if (!info) {
      this.setFeedbackState(WAITING);
      return;
    }
    var newId = info.session_id;
    var oldId = this.currentSessionId;
    if (oldId && oldId !== newId && this.sessionManager) this.archiveAndSwitch(oldId, info);
    else this.switchSession(info);

    this.setFeedbackState(this.getFeedbackState() === SUBMITTED ? SUBMITTED : WAITING);
    this.later(function () { this.checkAndStartAutoSubmit(); }, 200);
    if (info.project_directory) this.updatePageTitle(info.project_directory);
    this.refreshPageContent();
  };

  // The command panel's welcome names the session: it follows a new one.
  FeedbackApp.prototype.setCurrentSessionId = function (sessionId) {
    if (this.currentSessionId === sessionId) return;
    this.currentSessionId = sessionId;
    if (this.transcriptOwnLines.length > 0) this.retranslateCommandTranscript();
  };

  FeedbackApp.prototype.switchSession = function (info) {
    this.setCurrentSessionId(info.session_id);
    if (has(this.sessionManager, 'updateCurrentSession')) this.sessionManager.updateCurrentSession(info);
  };

  // The session being replaced goes into the history as completed. The id
  // changes first so the history does not take the old session for the
  // active one.
  FeedbackApp.prototype.archiveAndSwitch = function (oldId, info) {
    var manager = this.sessionManager;
    var previous = has(manager, 'getCurrentSessionData') ? manager.getCurrentSessionData() : null;
    this.switchSession(info);
    if (!previous) return;

    var now = Date.now() / 1000;
    var duration = 300;
    if (previous.created_at) {
      var createdSeconds = previous.created_at > 1e12 ? previous.created_at / 1000 : previous.created_at;
      duration = Math.max(1, Math.round(now - createdSeconds));
    }
    // Session times are whole seconds everywhere else; keep them so here.
    var completedAt = Math.floor(now);
    var record = {
      session_id: oldId,
      status: 'completed',
      created_at: previous.created_at || completedAt - duration,
      completed_at: completedAt,
      duration: duration,
      project_directory: previous.project_directory,
      summary: previous.summary,
    };
    var dataManager = manager.dataManager;
    if (has(dataManager, 'addSessionToHistory')) dataManager.addSessionToHistory(record);
  };

  FeedbackApp.prototype.handleNewSession = function (data) {
    this.playNotification();
    this.executeAutoCommandOnNewSession();
    var info = data.session_info;
    if (info && has(this.notificationManager, 'notifyNewSession')) {
      this.notificationManager.notifyNewSession(info.session_id, info.project_directory || data.project_directory || text('notification.browser.unknownProject', '未知專案'));
    }
    Lumeno.Utils.showMessage(sessionNotice(data, 'session.created', '已建立新的 MCP 會話，頁面將自動更新'), 'success');

    this.later(function () {
      // The session panel and the header follow the new session too.
      if (info) this.switchSession(info);
      this.refreshPageContent();
      if (has(this.uiManager, 'resetFeedbackForm')) this.uiManager.resetFeedbackForm(true);
      if (has(this.imageHandler, 'clearImages')) this.imageHandler.clearImages();
      this.setFeedbackState(WAITING);
      this.restartSessionTimeout(this.currentSettings());
      this.checkAndStartAutoSubmit();
    }, 500);
  };

  FeedbackApp.prototype.playNotification = function () {
    if (!has(this.audioManager, 'playNotification')) return;
    try {
      settle(this.audioManager.playNotification(), '播放提示音失敗');
    } catch (error) {
      console.warn('⚠️ 播放提示音失敗:', error);
    }
  };

  function askCurrentSession() {
    return window.fetch('/api/current-session', { method: 'GET' }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return response.json();
    });
  }

  // The session the page was rendered for. The page's head took its record
  // from the page, where the backend wrote it, or asked for it while the
  // scripts loaded; that answer, taken once, goes into the page before its
  // first frame. Should the request have failed, the session is asked for
  // again.
  FeedbackApp.prototype.showRenderedSession = function () {
    var early = Lumeno.pendingSession || null;
    Lumeno.pendingSession = null;
    return this.refreshPageContent(early);
  };

  // `early`: an answer already asked for (a promise of the session record).
  FeedbackApp.prototype.refreshPageContent = function (early) {
    var self = this;
    var answer = early ? Promise.resolve(early).then(null, askCurrentSession) : askCurrentSession();
    return answer
      .then(function (data) {
        if (!data || typeof data !== 'object') throw new Error('not a session object');
        return data;
      })
      .then(function (data) { self.applyCurrentSession(data); }, function (error) {
        console.warn('⚠️ 更新頁面內容失敗:', error);
        Lumeno.Utils.showMessage(text('app.updateFailed', '更新內容失敗，請手動刷新頁面以查看新的 AI 工作摘要'), 'warning');
      });
  };

  FeedbackApp.prototype.applyCurrentSession = function (data) {
    if (data.session_id && formStateFor(data.status)) this.followSessionStatus(data.status);
    else if (data.session_id) this.setFeedbackState(this.getFeedbackState() === SUBMITTED ? SUBMITTED : WAITING);
    var ui = this.uiManager;
    if (typeof data.summary === 'string') {
      this.summaryBannerText = null;
      this.summarySessionId = data.session_id || null;
    }
    if (ui) {
      ui.updateAISummaryContent(data.summary);
      ui.resetFeedbackForm(false);
      ui.updateStatusIndicator();
    }
    if (data.project_directory) this.updatePageTitle(data.project_directory);
  };

  // ---- command panel ----------------------------------------------------

  // Command output and the user's commands, as they came.
  FeedbackApp.prototype.appendCommandOutput = function (output) {
    var addition = output === undefined || output === null ? '' : String(output);
    this.writeTranscript(addition.charAt(0) === '$', addition);
  };

  // A line of ours: `say` gives it in the current language.
  FeedbackApp.prototype.appendOwnTranscriptLine = function (say) {
    this.transcriptOwner = null;
    this.writeTranscript(false, say);
  };

  // `addition`: output (a string) or a line of ours (a function).
  FeedbackApp.prototype.writeTranscript = function (welcomeFirst, addition) {
    var transcript = byId('commandOutput');
    if (!transcript) return;
    if (this.transcriptBacklog.length === 0 && isEmptyTranscript(transcript)) {
      this.transcriptOwnLines.length = 0;
      if (welcomeFirst) {
        transcript.textContent = '';
        this.writeOwnLine(transcript, this.terminalWelcome.bind(this));
      }
    }
    this.transcriptStarted = true;
    this.queueTranscriptText(transcript, addition);
  };

  // The frame that shows new text lays it out, at a cost that follows its
  // size: 50 MB of output written as it came kept the page from answering
  // input for seconds. A frame takes at most `transcriptFrameLimit`
  // characters; the rest waits, in order, for the next frames. Output that
  // fits goes in at once. The limit follows what the last frames took, so a
  // slow machine writes less a frame and a fast one more. The aim is low
  // because the frame's painting and the socket's messages share its time;
  // the least is one block, which costs next to nothing to lay out, so a
  // busy machine that makes every frame look slow still shows megabytes a
  // second.
  var TRANSCRIPT_FRAME_LIMITS = { least: 16 * 1024, most: 256 * 1024, aimMs: 12 };

  function transcriptClock() {
    return window.performance && typeof window.performance.now === 'function' ? window.performance.now() : Date.now();
  }

  FeedbackApp.prototype.queueTranscriptText = function (transcript, addition) {
    var backlog = this.transcriptBacklog;
    if (typeof addition === 'function') {
      // Our lines are short: they wait only behind output that waits.
      if (backlog.length === 0) this.transcriptFrameChars += this.writeOwnLine(transcript, addition);
      else backlog.push(addition);
    } else if (addition) {
      if (backlog.length === 0) {
        var taken = fittingLength(addition, this.transcriptFrameLimit - this.transcriptFrameChars);
        this.appendTranscriptText(transcript, addition.slice(0, taken));
        this.transcriptFrameChars += taken;
        addition = addition.slice(taken);
      }
      if (addition) backlog.push(addition);
    }
    this.transcriptFrameSoon(transcript);
  };

  // At most `room` characters of `text`, never half of a surrogate pair.
  function fittingLength(text, room) {
    if (room <= 0) return 0;
    if (text.length <= room) return text.length;
    var code = text.charCodeAt(room - 1);
    return code >= 0xd800 && code <= 0xdbff ? room - 1 : room;
  }

  // Once a frame: the next part of the backlog, then one layout (reading
  // scrollHeight lays out what is new) to show the end.
  FeedbackApp.prototype.transcriptFrameSoon = function (transcript) {
    if (this.transcriptFramePending) return;
    this.transcriptFramePending = true;
    var self = this;
    var nextFrame = typeof window.requestAnimationFrame === 'function'
      ? window.requestAnimationFrame.bind(window)
      : function (callback) { return window.setTimeout(callback, 16); };
    nextFrame(function () {
      self.transcriptFramePending = false;
      var began = transcriptClock();
      var backlog = self.transcriptBacklog;
      while (backlog.length > 0) {
        var head = backlog[0];
        var room = self.transcriptFrameLimit - self.transcriptFrameChars;
        if (typeof head === 'function') {
          if (room <= 0) break;
          self.transcriptFrameChars += self.writeOwnLine(transcript, head);
          backlog.shift();
          continue;
        }
        var taken = fittingLength(head, room);
        if (taken === 0) break;
        self.appendTranscriptText(transcript, head.slice(0, taken));
        self.transcriptFrameChars += taken;
        if (taken === head.length) backlog.shift();
        else backlog[0] = head.slice(taken);
      }
      transcript.scrollTop = transcript.scrollHeight;
      self.adaptTranscriptFrameLimit(self.transcriptFrameChars, transcriptClock() - began);
      self.transcriptFrameChars = 0;
      if (backlog.length > 0) self.transcriptFrameSoon(transcript);
    });
  };

  // A frame that took the whole limit tells how much fits the aim next time.
  FeedbackApp.prototype.adaptTranscriptFrameLimit = function (written, elapsedMs) {
    if (written < this.transcriptFrameLimit / 2) return;
    var limits = TRANSCRIPT_FRAME_LIMITS;
    var next = elapsedMs > 0 ? written * limits.aimMs / elapsedMs : this.transcriptFrameLimit * 2;
    next = Math.min(next, this.transcriptFrameLimit * 2);  // grow step by step
    this.transcriptFrameLimit = Math.round(Math.max(limits.least, Math.min(limits.most, next)));
  };

  // Text nodes of one block share one run of lines, which the engine lays
  // out again whole when any of it changes: a long transcript made every
  // frame slower than the last. The transcript is a column of blocks of at
  // most about this many characters; a block ends only at a line's end, so
  // the lines read as they would in one. Output goes into the block's last
  // text node; each line of ours is a text node of its own, to be said again
  // in another language.
  var TRANSCRIPT_PIECE_CHARS = 16384;
  // The blocks go in groups of this many. A group out of view is neither
  // laid out nor painted, and the engine checks which groups are in view on
  // every frame: with the blocks as the transcript's children, that check
  // and the transcript's layout grew with the output, and after some
  // hundreds of blocks every frame took longer than the last.
  var TRANSCRIPT_GROUP_PIECES = 32;
  var PIECE_CLASS = 'command-output-piece';
  var GROUP_CLASS = 'command-output-group';

  function isElement(node, className) {
    return node !== null && node.nodeType === 1 && node.className === className;
  }

  function isEmptyTranscript(transcript) {
    var first = transcript.firstChild;
    if (first === null) return true;
    if (first !== transcript.lastChild) return false;
    if (first.nodeType === 3) return first.data === '';
    if (!isElement(first, GROUP_CLASS)) return false;
    for (var block = first.firstChild; block; block = block.nextSibling) {
      if (!isElement(block, PIECE_CLASS) || blockLength(block) > 0) return false;
    }
    return true;
  }

  function lastBlock(transcript) {
    var group = transcript.lastChild;
    if (!isElement(group, GROUP_CLASS)) return null;
    return isElement(group.lastChild, PIECE_CLASS) ? group.lastChild : null;
  }

  // A block after the last, in the last group while it has room.
  function newBlock(transcript) {
    var group = transcript.lastChild;
    if (!isElement(group, GROUP_CLASS) || group.childNodes.length >= TRANSCRIPT_GROUP_PIECES) {
      group = document.createElement('div');
      group.className = GROUP_CLASS;
      transcript.appendChild(group);
    }
    var block = document.createElement('div');
    block.className = PIECE_CLASS;
    group.appendChild(block);
    return block;
  }

  function blockLength(block) {
    var length = 0;
    for (var node = block.firstChild; node; node = node.nextSibling) length += node.data.length;
    return length;
  }

  // Whether the block's text ends a line (an empty block does).
  function blockEndsLine(block) {
    for (var node = block.lastChild; node; node = node.previousSibling) {
      if (node.data.length > 0) return node.data.charCodeAt(node.data.length - 1) === 10;
    }
    return true;
  }

  // The block that takes the next text: the last, unless it is full and ends a line.
  function openBlock(transcript) {
    var block = lastBlock(transcript);
    if (block && (blockLength(block) < TRANSCRIPT_PIECE_CHARS || !blockEndsLine(block))) return block;
    return newBlock(transcript);
  }

  function lineEnd(text, from) {
    var at = text.indexOf('\n', from);
    return at < 0 ? text.length : at + 1;
  }

  FeedbackApp.prototype.writeOwnLine = function (transcript, say) {
    var node = document.createTextNode(say());
    openBlock(transcript).appendChild(node);
    this.transcriptOwnLines.push({ node: node, say: say });
    return node.data.length;
  };

  FeedbackApp.prototype.appendTranscriptText = function (transcript, addition) {
    if (!addition) return;
    var own = this.transcriptOwnLines;
    var ownTail = own.length > 0 ? own[own.length - 1].node : null;
    var block = lastBlock(transcript) || newBlock(transcript);
    var used = blockLength(block);
    while (addition) {
      var taken;
      if (used + addition.length <= TRANSCRIPT_PIECE_CHARS) taken = addition.length;
      else if (used > 0 && !blockEndsLine(block)) taken = lineEnd(addition, 0);  // finish the open line
      else if (used >= TRANSCRIPT_PIECE_CHARS) taken = 0;
      else {
        taken = addition.lastIndexOf('\n', TRANSCRIPT_PIECE_CHARS - used - 1) + 1;  // whole lines that fit
        if (taken === 0 && used === 0) taken = lineEnd(addition, TRANSCRIPT_PIECE_CHARS);  // one line longer than a block
      }
      if (taken > 0) {
        var tail = block.lastChild;
        if (!tail || tail === ownTail) tail = block.appendChild(document.createTextNode(''));
        tail.appendData(addition.slice(0, taken));
        used += taken;
        addition = addition.slice(taken);
      }
      if (addition) {
        block = newBlock(transcript);
        used = 0;
      }
    }
  };

  // An empty transcript, or one this page has not written to, gets the
  // welcome of the translations; one with our content keeps it and only
  // says our own lines again, leaving the output as it is.
  FeedbackApp.prototype.retranslateCommandTranscript = function () {
    var transcript = byId('commandOutput');
    if (!transcript) return;
    var own = this.transcriptOwnLines;
    if (this.transcriptBacklog.length === 0 && (!this.transcriptStarted || isEmptyTranscript(transcript))) {
      var self = this;
      var manager = i18n();
      if (!has(manager, 't')) return;
      transcript.textContent = '';
      own.length = 0;
      this.transcriptStarted = true;
      this.writeOwnLine(transcript, function () {
        var welcome = manager.t('dynamic.terminalWelcome');
        if (welcome === 'dynamic.terminalWelcome') return '';
        var sessionId = self.currentSessionId || self.sessionId || 'unknown';
        return welcome.replace('{sessionId}', function () { return sessionId; });
      });
    } else {
      // Lines taken away with the text around them are forgotten.
      this.transcriptOwnLines = own.filter(function (line) {
        if (!transcript.contains(line.node)) return false;
        line.node.data = line.say();
        return true;
      });
    }
    transcript.scrollTop = transcript.scrollHeight;
  };

  FeedbackApp.prototype.terminalWelcome = function () {
    var display = byId('projectPathDisplay');
    var path = (display && display.getAttribute('data-full-path')) || 'unknown';
    return [text('commands.welcome.title', '歡迎使用互動回饋終端'), new Array(41).join('='),
      text('app.projectDirectory', '專案目錄') + ': ' + path,
      text('commands.welcome.howTo', '輸入命令後按 Enter 或點擊執行按鈕'),
      text('commands.welcome.supported', '支援的命令: ls, dir, pwd, cat, type 等'), '', ''].join('\n');
  };

  FeedbackApp.prototype.enableCommandInput = function () {
    var input = byId('commandInput');
    var button = byId('runCommandBtn');
    if (input) input.disabled = false;
    if (button) {
      button.disabled = false;
      button.textContent = text('commands.run', '▶️ 執行');
    }
  };

  FeedbackApp.prototype.runCommand = function () {
    var input = byId('commandInput');
    var command = input ? input.value.trim() : '';
    if (!command) {
      this.appendOwnTranscriptLine(function () { return '⚠️ ' + text('commands.emptyCommand', '請輸入命令') + '\n'; });
      return;
    }
    var ws = this.webSocketManager;
    if (!ws || !ws.isConnected) {
      this.appendOwnTranscriptLine(function () { return '❌ ' + text('commands.notConnected', 'WebSocket 未連接，無法執行命令') + '\n'; });
      return;
    }
    this.appendCommandOutput('$ ' + command + '\n');
    var failed = function () { return text('commands.sendFailed', '發送命令失敗'); };
    try {
      var id = this.sendCommand(command);
      if (id) {
        input.value = '';
        this.appendOwnTranscriptLine(function () { return '[' + text('commands.executing', '正在執行...') + ']\n'; });
        this.transcriptOwner = id;  // its output follows its own lines
      } else {
        this.appendOwnTranscriptLine(function () { return '❌ ' + failed() + '\n'; });
      }
    } catch (error) {
      this.appendOwnTranscriptLine(function () { return '❌ ' + failed() + ': ' + error.message + '\n'; });
    }
  };

  // Sends a command under a new id; its output is then written whole lines
  // at a time, each run of them under its "$ command" line, so that two
  // commands running at once do not mix within a line.
  FeedbackApp.prototype.sendCommand = function (command) {
    var ws = this.webSocketManager;
    this.commandCounter += 1;
    var id = 'cmd-' + this.commandCounter;
    if (!ws.send({ type: 'run_command', command: command, command_id: id })) return null;
    this.commandStreams[id] = { command: command, partial: '' };
    this.transcriptOwner = id;
    return id;
  };

  // A line that never ends (a progress bar, a stream without newlines) is
  // written anyway once it is this long.
  var HELD_LINE_MAX_CHARS = 65536;

  FeedbackApp.prototype.appendStreamOutput = function (id, output) {
    var stream = this.commandStreams[id];
    stream.partial += output === undefined || output === null ? '' : String(output);
    var end = stream.partial.lastIndexOf('\n') + 1;
    if (end === 0 && stream.partial.length < HELD_LINE_MAX_CHARS) return;
    if (end === 0) end = stream.partial.length;
    var whole = stream.partial.slice(0, end);
    stream.partial = stream.partial.slice(end);
    this.writeStreamText(id, whole);
  };

  FeedbackApp.prototype.writeStreamText = function (id, addition) {
    var stream = this.commandStreams[id];
    if (this.transcriptOwner !== id) addition = '$ ' + stream.command + '\n' + addition;
    this.appendCommandOutput(addition);
    this.transcriptOwner = id;
  };

  // The held rest of the command's last line, then our line `say`, under
  // the command's own "$ command" line when another wrote in between.
  FeedbackApp.prototype.endCommandStream = function (id, say) {
    var stream = this.commandStreams[id];
    if (!stream) {
      this.appendOwnTranscriptLine(say);
      return;
    }
    if (stream.partial) this.writeStreamText(id, stream.partial);
    else if (this.transcriptOwner !== id) this.writeStreamText(id, '');
    delete this.commandStreams[id];
    this.appendOwnTranscriptLine(say);
  };

  // `tag` says the bracketed word of the line, e.g. "[自動執行]".
  FeedbackApp.prototype.commandLineWithTag = function (icon, tag, command) {
    this.appendOwnTranscriptLine(function () { return icon + ' ' + tag() + ' '; });
    this.appendCommandOutput('$ ' + command + '\n');
  };

  FeedbackApp.prototype.runAutomaticCommand = function (settingKey, icon) {
    var settings = this.settingsManager;
    if (!has(settings, 'get')) return;
    var configured = settings.get(settingKey);
    if (settings.get('autoCommandEnabled') === false || !configured) {
      console.log('⏭️ 未設定自動命令: ' + settingKey);
      return;
    }
    var command = String(configured).trim();
    if (!command) return;
    this.commandLineWithTag(icon, function () { return text('commands.autoRunTag', '[自動執行]'); }, command);
    var ws = this.webSocketManager;
    if (ws && ws.isConnected) this.sendCommand(command);
    else {
      this.appendOwnTranscriptLine(function () {
        return text('commands.errorTag', '[錯誤]') + ' ' + text('commands.notConnected', 'WebSocket 未連接，無法執行命令') + '\n';
      });
    }
  };

  var AUTO_COMMAND_FIELDS = ['commandOnNewSession', 'commandOnFeedbackSubmit'];

  FeedbackApp.prototype.applyAutoCommandSettings = function () {
    var settings = this.settingsManager;
    if (!has(settings, 'get')) return;
    var toggle = byId('autoCommandEnabled');
    var content = byId('autoCommandContent');
    if (toggle) {
      toggle.checked = settings.get('autoCommandEnabled') !== false;
      if (content) content.classList.toggle('disabled', !toggle.checked);
    }
    AUTO_COMMAND_FIELDS.forEach(function (key) {
      var field = byId(key);
      if (field) field.value = settings.get(key) || '';
    });
  };

  FeedbackApp.prototype.setupAutoCommandControls = function () {
    var self = this;
    var settings = this.settingsManager;
    if (!has(settings, 'get')) return;
    var save = function (key, value) {
      var record = {};
      record[key] = value;
      if (has(settings, 'saveSettings')) settings.saveSettings(record);
    };

    var toggle = byId('autoCommandEnabled');
    var content = byId('autoCommandContent');
    this.applyAutoCommandSettings();
    if (toggle) {
      toggle.addEventListener('change', function () {
        if (content) content.classList.toggle('disabled', !toggle.checked);
        save('autoCommandEnabled', toggle.checked);
      });
    }
    AUTO_COMMAND_FIELDS.forEach(function (key) {
      var field = byId(key);
      if (field) field.addEventListener('change', function () { save(key, field.value); });
    });
    this.bindCommandTest('testNewSessionCommand', 'commandOnNewSession', '🆕');
    this.bindCommandTest('testFeedbackCommand', 'commandOnFeedbackSubmit', '✅');
  };

  // A test runs the field's command once, whether or not automatic commands are on.
  FeedbackApp.prototype.bindCommandTest = function (buttonId, fieldId, icon) {
    var self = this;
    var button = byId(buttonId);
    var field = byId(fieldId);
    if (!button || !field) return;
    button.addEventListener('click', function () {
      var command = field.value.trim();
      if (!command) {
        Lumeno.Utils.showMessage(text('commands.enterFirst', '請先輸入命令'), 'warning');
        return;
      }
      self.commandLineWithTag(icon, function () { return text('commands.testTag', '[測試]'); }, command);
      var ws = self.webSocketManager;
      if (ws && ws.isConnected) self.sendCommand(command);
      else self.appendOwnTranscriptLine(function () { return '❌ ' + text('commands.wsNotConnected', 'WebSocket 未連接') + '\n'; });
    });
  };

  FeedbackApp.prototype.executeAutoCommandOnNewSession = function () {
    this.runAutomaticCommand('commandOnNewSession', '🆕');
  };

  FeedbackApp.prototype.executeAutoCommandOnFeedbackSubmit = function () {
    this.runAutomaticCommand('commandOnFeedbackSubmit', '✅');
  };

  // ---- agent evaluation -------------------------------------------------

  var AGENT_NOTICES = ['agentLoadingContainer', 'agentEvaluationResult', 'agentTimeoutNotice', 'agentDecisionNotice', 'agentLoginGuide'];

  function showElement(id, visible) {
    var element = byId(id);
    if (element) element.style.display = visible ? '' : 'none';
    return element;
  }

  FeedbackApp.prototype.setupAgentControls = function () {
    var self = this;
    this.agentTimer = null;
    this.agentDraft = '';
    var send = function (type) {
      if (has(self.webSocketManager, 'send')) self.webSocketManager.send({ type: type });
    };
    var reply = byId('agentReplyBtn');
    if (reply) {
      reply.addEventListener('click', function () {
        if (reply.disabled) return;
        send('request_agent_evaluate');
        reply.disabled = true;
        reply.style.display = 'none';
        var textarea = byId('combinedFeedbackText');
        if (textarea) {
          self.agentDraft = textarea.value;
          textarea.value = '';
          textarea.disabled = true;
        }
      });
    }
    var cancel = byId('agentCancelBtn');
    if (cancel) cancel.addEventListener('click', function () { send('cancel_agent_evaluate'); });
    var check = byId('agentLoginCheckBtn');
    if (check) check.addEventListener('click', function () { send('check_agent_status'); });

    var handlers = {
      agent_evaluating: this.handleAgentEvaluating,
      agent_reply: this.handleAgentReply,
      agent_timeout: function (detail) {
        var notice = byId('agentTimeoutNotice');
        if (notice && detail.messageCode) notice.textContent = text(detail.messageCode, notice.textContent, detail.params || {});
        this.endAgentEvaluation('agentTimeoutNotice');
      },
      agent_cancelled: function () { this.endAgentEvaluation(null); },
      agent_status: this.handleAgentStatus,
      agent_setup_required: this.handleAgentSetupRequired,
    };
    Object.keys(handlers).forEach(function (name) {
      document.addEventListener(name, function (event) { handlers[name].call(self, event.detail || {}); });
    });
  };

  FeedbackApp.prototype.hideAgentNotices = function () {
    AGENT_NOTICES.forEach(function (id) { showElement(id, false); });
    window.clearInterval(this.agentTimer);
    this.agentTimer = null;
  };

  FeedbackApp.prototype.handleAgentEvaluating = function () {
    this.hideAgentNotices();
    showElement('agentLoadingContainer', true);
    var timer = byId('agentLoadingTimer');
    var seconds = 0;
    if (timer) timer.textContent = '0s';
    this.agentTimer = window.setInterval(function () {
      seconds += 1;
      if (timer) timer.textContent = seconds + 's';
    }, 1000);
    var textarea = byId('combinedFeedbackText');
    if (textarea) textarea.disabled = true;
  };

  // Unlocks the text area and the button after an evaluation. An evaluation
  // that produced no reply gives back what the user had typed before asking.
  FeedbackApp.prototype.finishAgentEvaluation = function (keepDraft) {
    var textarea = byId('combinedFeedbackText');
    if (textarea) {
      textarea.disabled = false;
      if (keepDraft && this.agentDraft && textarea.value === '') textarea.value = this.agentDraft;
    }
    this.agentDraft = '';
  };

  FeedbackApp.prototype.restoreAgentButton = function () {
    var button = byId('agentReplyBtn');
    if (!button) return;
    button.disabled = false;
    button.style.display = '';
  };

  FeedbackApp.prototype.endAgentEvaluation = function (noticeId) {
    this.hideAgentNotices();
    if (noticeId) showElement(noticeId, true);
    this.finishAgentEvaluation(true);
    this.restoreAgentButton();
  };

  FeedbackApp.prototype.handleAgentReply = function (detail) {
    if (detail.success === false) {
      this.endAgentEvaluation(null);
      // Otherwise the button only comes back, and the user cannot tell why.
      var why = detail.messageCode ? text(detail.messageCode, detail.error, detail.params || {}) : detail.error;
      if (why) Lumeno.Utils.showMessage(text('agent.failed', '代理評估失敗：') + why, 'error');
      return;
    }
    this.hideAgentNotices();
    this.finishAgentEvaluation(false);
    var badge = byId('agentEvaluationBadge');
    if (badge) {
      var verdict = detail.is_valid === false ? ['agent.verdictNeedsWork', '待改進'] : ['agent.verdictPassed', '通過'];
      badge.textContent = text(verdict[0], verdict[1]);
      badge.setAttribute('data-i18n', verdict[0]);
      badge.className = detail.is_valid === false ? 'agent-eval-badge badge-warning' : 'agent-eval-badge';
    }
    var evaluation = byId('agentEvaluationText');
    if (evaluation) evaluation.textContent = detail.evaluation || '';
    showElement('agentEvaluationResult', true);
    if (detail.needs_user_decision === true) {
      var decision = byId('agentDecisionText');
      if (decision) decision.textContent = detail.content || '';
      showElement('agentDecisionNotice', true);
    }
    var textarea = byId('combinedFeedbackText');
    if (textarea && detail.content) {
      textarea.value = detail.content;
      textarea.classList.add('agent-prefilled');
    }
    this.restoreAgentButton();
  };

  FeedbackApp.prototype.handleAgentStatus = function (detail) {
    var button = byId('agentReplyBtn');
    var available = detail.available === true;
    if (button) {
      button.disabled = !available;
      button.classList.toggle('disabled', !available);
      if (available) button.style.display = '';
    }
    if (available) showElement('agentLoginGuide', false);
  };

  // Without an evaluator the notice says how to set one up; asking again
  // changes nothing until the server restarts, so the check button goes.
  FeedbackApp.prototype.handleAgentSetupRequired = function (detail) {
    this.hideAgentNotices();
    var said = byId('agentLoginGuideText');
    if (said) {
      var key = detail && detail.messageCode ? detail.messageCode : 'agent.loginRequired';
      said.setAttribute('data-i18n', key);
      said.textContent = text(key, key === 'agent.setupRequired'
        ? '尚未設定評估代理：伺服器需要 --evaluator COMMAND。請在代理的 MCP 設定中，於 args 加入 "--evaluator", "COMMAND"，然後重新啟動代理。'
        : '評估代理尚未設定或登入，請在終端完成登入後重新檢查。');
    }
    showElement('agentLoginCheckBtn', !(detail && detail.retry === false));
    showElement('agentLoginGuide', true);
    this.finishAgentEvaluation(true);
    var button = byId('agentReplyBtn');
    if (!button) return;
    button.disabled = true;
    button.style.display = 'none';
    button.classList.add('disabled');
  };

  // ---- auto-submit ------------------------------------------------------

  function formatCountdown(seconds) {
    var TimeUtils = Lumeno.TimeUtils;
    if (has(TimeUtils, 'formatAutoSubmitCountdown')) return TimeUtils.formatAutoSubmitCountdown(seconds);
    if (!(seconds > 0)) return '00:00';
    var pad = function (n) { return (n < 10 ? '0' : '') + n; };
    var hours = Math.floor(seconds / 3600);
    var rest = pad(Math.floor((seconds % 3600) / 60)) + ':' + pad(seconds % 60);
    return hours > 0 ? pad(hours) + ':' + rest : rest;
  }

  // Counts down the configured time while the page waits for feedback, then
  // submits the chosen prompt through the controller.
  function AutoSubmitCountdown(onComplete) {
    this.countdown = null;
    this.isEnabled = false;
    this.currentPromptId = null;
    this.onComplete = onComplete;
  }

  AutoSubmitCountdown.prototype.start = function (timeout, promptId) {
    this.stop();
    var TimeUtils = Lumeno.TimeUtils;
    if (!has(TimeUtils, 'createAutoSubmitCountdown')) {
      console.warn('⚠️ TimeUtils 未載入，無法自動提交');
      return;
    }
    this.isEnabled = true;
    this.currentPromptId = promptId;
    var display = byId('countdownDisplay');
    if (display) display.style.display = 'flex';
    this.countdown = TimeUtils.createAutoSubmitCountdown(timeout, this.render.bind(this), this.onComplete);
    this.countdown.start();
  };

  AutoSubmitCountdown.prototype.render = function (remaining) {
    var timer = byId('countdownTimer');
    if (!timer) return;
    timer.textContent = formatCountdown(remaining);
    timer.className = 'countdown-timer' + (remaining <= 10 ? ' danger' : remaining <= 30 ? ' warning' : '');
  };

  AutoSubmitCountdown.prototype.stop = function () {
    if (this.countdown) this.countdown.stop();
    this.countdown = null;
    this.isEnabled = false;
    this.currentPromptId = null;
    var display = byId('countdownDisplay');
    if (display) display.style.display = 'none';
    this.showPaused(false);
  };

  AutoSubmitCountdown.prototype.pause = function () {
    if (this.countdown) this.countdown.pause();
    this.showPaused(true);
  };

  AutoSubmitCountdown.prototype.resume = function () {
    if (this.countdown) this.countdown.resume();
    this.showPaused(false);
  };

  AutoSubmitCountdown.prototype.togglePause = function () {
    if (!this.countdown) return;
    if (this.countdown.paused) this.resume();
    else this.pause();
  };

  AutoSubmitCountdown.prototype.showPaused = function (paused) {
    var display = byId('countdownDisplay');
    if (display) display.classList.toggle('paused', paused);
    var button = byId('countdownPauseBtn');
    if (!button) return;
    var pauseIcon = button.querySelector('.pause-icon');
    var resumeIcon = button.querySelector('.resume-icon');
    if (pauseIcon) pauseIcon.style.display = paused ? 'none' : '';
    if (resumeIcon) resumeIcon.style.display = paused ? 'inline' : 'none';
    var key = paused ? 'autoSubmit.resumeCountdown' : 'autoSubmit.pauseCountdown';
    button.title = text(key, paused ? '恢復倒數' : '暫停倒數');
    button.setAttribute('data-i18n-title', key);
  };

  FeedbackApp.prototype.createAutoSubmitManager = function () {
    this.autoSubmitManager = new AutoSubmitCountdown(this.performAutoSubmit.bind(this));
    var textarea = byId('combinedFeedbackText');
    if (textarea) textarea.addEventListener('input', this.pauseAutoSubmitForTyping.bind(this));
  };

  // What the user types is theirs: the countdown waits until they resume it.
  FeedbackApp.prototype.pauseAutoSubmitForTyping = function () {
    var countdown = this.autoSubmitManager;
    if (!countdown || !countdown.isEnabled || !countdown.countdown || countdown.countdown.paused) return;
    countdown.pause();
    Lumeno.Utils.showMessage(text('autoSubmit.pausedForTyping', '您正在輸入，自動提交已暫停；按繼續鍵恢復倒數'), 'info');
  };

  FeedbackApp.prototype.runAutoSubmitCheck = function () {
    var countdown = this.autoSubmitManager;
    var settings = this.settingsManager;
    var prompts = this.promptManager;
    if (!countdown || !has(settings, 'get') || !prompts) {
      console.log('⏸️ 自動提交未啟用：缺少倒數、設定或提示詞模組');
      return;
    }
    var enabled = settings.get('autoSubmitEnabled');
    var promptId = settings.get('autoSubmitPromptId');
    var timeout = settings.get('autoSubmitTimeout');
    var valid = false;
    if (promptId) {
      var prompt = has(prompts, 'getPromptById') ? prompts.getPromptById(promptId) : null;
      valid = !!prompt && prompt.isAutoSubmit === true;
      // A prompt that lost its mark or was deleted is forgotten; the switch stays.
      if (!valid) settings.set('autoSubmitPromptId', null);
    }
    if (enabled === true && valid && timeout && this.getFeedbackState() === WAITING) {
      countdown.start(timeout, promptId);
      this.updateAutoSubmitStatus('enabled', timeout);
    } else {
      countdown.stop();
      this.updateAutoSubmitStatus('disabled');
    }
  };

  FeedbackApp.prototype.handleAutoSubmitStateChange = function (enabled, settings) {
    var countdown = this.autoSubmitManager;
    if (enabled && settings && settings.promptId && settings.timeout) {
      if (countdown && this.getFeedbackState() === WAITING) countdown.start(settings.timeout, settings.promptId);
      this.updateAutoSubmitStatus('enabled', settings.timeout);
    } else {
      if (countdown) countdown.stop();
      this.updateAutoSubmitStatus('disabled');
    }
  };

  FeedbackApp.prototype.updateAutoSubmitStatus = function (status, timeout) {
    this.autoSubmitStatusShown = [status, timeout];
    var Settings = Lumeno.SettingsManager;
    if (has(Settings, 'showAutoSubmitStatus')) Settings.showAutoSubmitStatus(status === 'enabled', timeout);
  };

  FeedbackApp.prototype.performAutoSubmit = function () {
    var countdown = this.autoSubmitManager;
    var prompts = this.promptManager;
    var settings = this.settingsManager;
    if (!countdown || !prompts || !has(settings, 'get')) {
      console.error('❌ 無法自動提交：缺少倒數、提示詞或設定模組');
      if (countdown) countdown.stop();
      return;
    }
    var promptId = countdown.currentPromptId;
    var storedId = settings.get('autoSubmitPromptId');
    if (!promptId || !storedId || promptId !== storedId) {
      this.pauseAutoSubmit(text('autoSubmit.reasons.idMismatch', '提示詞 ID 不一致'));
      return;
    }
    var prompt = has(prompts, 'getPromptById') ? prompts.getPromptById(promptId) : null;
    if (!prompt) {
      this.pauseAutoSubmit(text('autoSubmit.reasons.promptMissing', '找不到指定的提示詞'));
      return;
    }
    if (prompt.isAutoSubmit !== true) {
      this.pauseAutoSubmit(text('autoSubmit.reasons.notAutoSubmit', '提示詞不是自動提交狀態'));
      return;
    }
    var textarea = byId('combinedFeedbackText');
    // Text the user wrote is never replaced by the prompt; they submit it themselves.
    if (textarea && textarea.value.trim() !== '' && textarea.value !== prompt.content) {
      countdown.stop();
      Lumeno.Utils.showMessage(text('autoSubmit.keptUserText', '文字框中有您的內容，自動提交已取消，內容保留'), 'warning');
      return;
    }
    if (textarea) textarea.value = prompt.content;
    Lumeno.Utils.showMessage(text('autoSubmit.executing', '正在執行自動提交...'), 'info');
    // Still enabled here, so the history records the answer as automatic.
    this.submitFeedback();
    try {
      if (has(prompts, 'usePrompt')) prompts.usePrompt(prompt.id);
    } catch (error) {
      console.warn('⚠️ 記錄提示詞使用失敗:', error);
    }
    countdown.stop();
  };

  FeedbackApp.prototype.pauseAutoSubmit = function (reason) {
    if (this.autoSubmitManager) this.autoSubmitManager.stop();
    var settings = this.settingsManager;
    if (has(settings, 'set')) {
      settings.set('autoSubmitEnabled', false);
      settings.set('autoSubmitPromptId', null);
    }
    if (has(this.promptManager, 'clearAutoSubmitPrompt')) this.promptManager.clearAutoSubmitPrompt();
    this.updateAutoSubmitStatus('disabled');
    Lumeno.Utils.showMessage(text('autoSubmit.paused', '自動提交已暫停：') + reason, 'error');
  };

  // ---- clean-up ---------------------------------------------------------

  FeedbackApp.prototype.cleanup = function () {
    this.timers.forEach(function (id) { window.clearTimeout(id); });
    this.timers = [];
    window.clearInterval(this.agentTimer);
    this.stopAutoSubmit();
    if (has(this.tabManager, 'cleanup')) this.tabManager.cleanup();
    if (has(this.webSocketManager, 'close')) this.webSocketManager.close();
    if (has(this.connectionMonitor, 'cleanup')) this.connectionMonitor.cleanup();
    if (has(this.sessionManager, 'cleanup')) this.sessionManager.cleanup();
    if (has(this.imageHandler, 'cleanup')) this.imageHandler.cleanup();
    if (has(this.textareaHeightManager, 'destroy')) this.textareaHeightManager.destroy();
    if (has(this.dragDropHandler, 'cleanup')) this.dragDropHandler.cleanup();
    if (has(this.summarySplitter, 'destroy')) this.summarySplitter.destroy();
  };

  Lumeno.FeedbackApp = FeedbackApp;
})(window);
