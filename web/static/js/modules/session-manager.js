// The one object through which the client handles sessions: it owns the data
// manager, the view renderer and the details dialog, routes the data
// manager's changes to the renderer through debouncing, wires the session
// panel's buttons and offers the user's actions on sessions.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var Session = Lumeno.Session || {};
  if (!Session.DataManager || !Session.UIRenderer || !Session.DetailsModal) {
    console.warn('⚠️ SessionManager 需要先載入 session/ 下的三個模組');
  }

  var BUTTONS = [
    ['refreshSessions', 'refreshSessionData', false],
    ['viewSessionDetails', 'showSessionDetails', false],
    ['copyCurrentSessionContent', 'copyCurrentSessionContent', true],
    ['copyCurrentUserContent', 'copyCurrentUserContent', true],
    ['sessionTabExportAllBtn', 'exportSessionHistory', true],
    ['sessionTabClearMessagesBtn', 'clearUserMessages', true],
    ['sessionTabClearAllBtn', 'clearSessionHistory', true]
  ];

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function utils() { return Lumeno.Utils || {}; }

  function debounced(handler, delay) {
    var DOMUtils = Lumeno.DOMUtils;
    return DOMUtils && typeof DOMUtils.debounce === 'function' ? DOMUtils.debounce(handler, delay, false) : handler;
  }

  function find(id) {
    var DOMUtils = Lumeno.DOMUtils;
    if (DOMUtils && typeof DOMUtils.safeQuerySelector === 'function') return DOMUtils.safeQuerySelector('#' + id);
    return window.document.querySelector('#' + id);
  }

  function SessionManager(options) {
    var opts = options || {};
    var self = this;
    this.settingsManager = opts.settingsManager || null;
    this.onSessionChange = opts.onSessionChange || null;
    this.onSessionSelect = opts.onSessionSelect || null;
    this.isLoading = false;
    this.lastLogged = { sessionId: undefined, historyCount: undefined, stats: undefined };

    // The data manager loads and reports in its constructor, so the views it
    // reports to come first.
    this.uiRenderer = new Session.UIRenderer({
      showFullSessionId: opts.showFullSessionId === true,
      enableAnimations: opts.enableAnimations !== false
    });
    this.detailsModal = new Session.DetailsModal({
      enableEscapeClose: opts.enableEscapeClose !== false,
      enableBackdropClose: opts.enableBackdropClose !== false,
      showFullSessionId: opts.showFullSessionId === true
    });
    this.debouncedSessionChange = debounced(function (session) { self.handleSessionChange(session); }, 100);
    this.debouncedHistoryChange = debounced(function (list) { self.handleHistoryChange(list); }, 150);
    this.debouncedStatsChange = debounced(function (stats) { self.handleStatsChange(stats); }, 100);
    this.debouncedDataChanged = debounced(function () { self.updateDisplay(); }, 200);
    this.dataManager = new Session.DataManager({
      settingsManager: this.settingsManager,
      onSessionChange: function (session) { self.debouncedSessionChange(session); },
      onHistoryChange: function (list) { self.debouncedHistoryChange(list); },
      onStatsChange: function (stats) { self.debouncedStatsChange(stats); },
      onDataChanged: function () { self.debouncedDataChanged(); }
    });
    this.wireButtons();
  }

  var proto = SessionManager.prototype;

  proto.wireButtons = function () {
    var self = this;
    BUTTONS.forEach(function (entry) {
      var element = find(entry[0]);
      if (!element) return;
      element.addEventListener('click', function (event) {
        if (entry[2]) {
          event.preventDefault();
          event.stopPropagation();
        }
        self[entry[1]]();
      });
    });
  };

  // ---- change routing ------------------------------------------------------

  proto.handleSessionChange = function (session) {
    if (!this.uiRenderer) return;
    var id = session ? session.session_id : null;
    if (id !== this.lastLogged.sessionId) {
      this.lastLogged.sessionId = id;
      console.log('📋 當前會話:', id);
    }
    if (session) this.uiRenderer.renderCurrentSession(session);
    else if (typeof this.uiRenderer.renderNoSession === 'function') this.uiRenderer.renderNoSession();
    if (typeof this.onSessionChange === 'function') this.onSessionChange(session);
  };

  proto.handleHistoryChange = function (list) {
    if (!this.uiRenderer) return;
    if (list && list.length !== this.lastLogged.historyCount) {
      this.lastLogged.historyCount = list.length;
      console.log('📋 歷史會話數:', list.length);
    }
    this.uiRenderer.renderSessionHistory(list);
  };

  proto.handleStatsChange = function (stats) {
    if (!this.uiRenderer) return;
    var text = JSON.stringify(stats);
    if (text !== this.lastLogged.stats) {
      this.lastLogged.stats = text;
      console.log('📋 會話統計:', text);
    }
    this.uiRenderer.renderStats(stats);
  };

  proto.updateDisplay = function () {
    var data = this.dataManager;
    var renderer = this.uiRenderer;
    if (!data || !renderer) return;
    var current = data.getCurrentSession();
    if (current) renderer.renderCurrentSession(current);
    else if (typeof renderer.renderNoSession === 'function') renderer.renderNoSession();
    renderer.renderSessionHistory(data.getSessionHistory());
    renderer.renderStats(data.getStats());
  };

  // ---- delegation ----------------------------------------------------------

  proto.updateCurrentSession = function (record) {
    return this.dataManager ? this.dataManager.updateCurrentSession(record) : null;
  };

  proto.updateStatusInfo = function (info) {
    if (this.dataManager) this.dataManager.updateStatusInfo(info);
  };

  proto.getCurrentSession = function () {
    return this.dataManager ? this.dataManager.getCurrentSession() : null;
  };

  proto.getSessionHistory = function () {
    return this.dataManager ? this.dataManager.getSessionHistory() : [];
  };

  proto.getStats = function () {
    return this.dataManager ? this.dataManager.getStats() : null;
  };

  var FEEDBACK_TO_STATUS = { waiting_for_feedback: 'waiting', processing: 'active', feedback_submitted: 'feedback_submitted' };

  // The value a view drew, never its label: the session card keeps the raw
  // directory and summary beside their labelled text, the header the full
  // path. Null when no view holds it.
  function shownValue(selector, attribute) {
    var element = window.document.querySelector(selector);
    return element && element.hasAttribute(attribute) ? element.getAttribute(attribute) : null;
  }

  // The record of the session about to be replaced, from the data manager or
  // else from what the page shows.
  proto.getCurrentSessionData = function () {
    var current = this.getCurrentSession();
    if (current && current.session_id) return current;
    var app = window.feedbackApp;
    if (!app || !app.currentSessionId) return null;
    var last = this.dataManager ? this.dataManager.lastStatusUpdate : null;
    var state = app.uiManager && typeof app.uiManager.getFeedbackState === 'function' ? app.uiManager.getFeedbackState() : null;
    var status = state ? (FEEDBACK_TO_STATUS[state] || state) : (last && last.status) || 'waiting';
    var project = shownValue('.session-project', 'data-value');
    if (!project) project = shownValue('#projectPathDisplay', 'data-full-path');
    var summary = shownValue('.session-summary', 'data-value');
    if (!summary && app.uiManager && typeof app.uiManager.shownSummary === 'string') summary = app.uiManager.shownSummary;
    return {
      session_id: app.currentSessionId,
      status: status,
      created_at: last && last.created_at ? last.created_at : null,
      project_directory: project || null,
      summary: summary || null
    };
  };

  // ---- user actions --------------------------------------------------------

  // Reloads the history from the backend; a press while a load runs is ignored.
  proto.refreshSessionData = function () {
    if (this.isLoading || !this.dataManager) return Promise.resolve(false);
    var self = this;
    var button = find('refreshSessions');
    this.isLoading = true;
    if (this.uiRenderer) this.uiRenderer.showLoading(button);
    return Promise.resolve(this.dataManager.loadFromServer()).then(null, function (error) {
      console.warn('⚠️ 重新載入會話失敗:', error);
    }).then(function () {
      self.isLoading = false;
      if (self.uiRenderer) self.uiRenderer.hideLoading(button);
      return true;
    });
  };

  proto.showSessionDetails = function () {
    var current = this.getCurrentSession();
    if (!current) {
      this.showMessage(t('sessionHistory.noActiveSession', '目前沒有活躍的會話數據'), 'warning');
      return;
    }
    if (this.detailsModal) this.detailsModal.showSessionDetails(current);
  };

  proto.viewSessionDetails = function (sessionId) {
    var record = this.dataManager ? this.dataManager.findSessionById(sessionId) : null;
    if (!record) {
      this.showMessage(t('sessionHistory.sessionNotFound', '找不到會話資料'), 'error');
      return;
    }
    if (this.detailsModal) this.detailsModal.showSessionDetails(record);
  };

  function failureText(key, fallbackPrefix, error) {
    var reason = error && error.message ? error.message : String(error);
    return t(key, fallbackPrefix + '{error}', { error: reason });
  }

  function reportExportFailure(error) {
    console.error('❌ 匯出失敗:', error);
    Lumeno.Utils.showMessage(failureText('sessionHistory.management.exportFailed', '匯出失敗: ', error), 'error');
  }

  // The data manager's export answers with the file name a browser downloads,
  // or, in the desktop window, a promise of the path the file was saved at;
  // nothing when there is nothing to export. The notice follows the answer.
  proto.runExport = function (method, sessionId, successKey, successFallback) {
    if (!this.dataManager) {
      console.error('📋 DataManager 未初始化');
      return;
    }
    var succeed = function (saved) {
      Lumeno.Utils.showMessage(t(successKey, successFallback) + ': ' + saved, 'success');
    };
    try {
      var saved = this.dataManager[method](sessionId);
      if (!saved) return;
      if (typeof saved.then === 'function') return saved.then(succeed, reportExportFailure);
      succeed(saved);
    } catch (error) {
      reportExportFailure(error);
    }
  };

  proto.exportSessionHistory = function () {
    return this.runExport('exportSessionHistory', undefined, 'sessionHistory.management.exportSuccess', '會話歷史已匯出');
  };

  proto.exportSingleSession = function (sessionId) {
    return this.runExport('exportSingleSession', sessionId, 'sessionHistory.management.exportSingleSuccess', '會話已匯出');
  };

  // Success is shown only once the backend has confirmed the cleared state.
  proto.clearSessionHistory = function () {
    if (!this.dataManager) {
      console.error('📋 DataManager 未初始化');
      return Promise.resolve(false);
    }
    if (!window.confirm(t('sessionHistory.management.confirmClear', '確定要清空所有會話歷史嗎？'))) return Promise.resolve(false);
    return this.confirmed(this.dataManager, 'clearHistory', function (ok) {
      if (ok) Lumeno.Utils.showMessage(t('sessionHistory.management.clearSuccess', '會話歷史已清空'), 'success');
      else Lumeno.Utils.showMessage(t('sessionHistory.management.clearFailedGeneric', '清空失敗'), 'error');
    }, function (text) { Lumeno.Utils.showMessage(text, 'error'); });
  };

  proto.clearUserMessages = function () {
    if (!this.dataManager) {
      console.error('📋 DataManager 未初始化');
      return Promise.resolve(false);
    }
    var question = t('sessionHistory.userMessages.confirmClearAll', '確定要清空所有會話的用戶訊息記錄嗎？此操作無法復原。');
    if (!window.confirm(question)) return Promise.resolve(false);
    var self = this;
    return this.confirmed(this.dataManager, 'clearAllUserMessages', function (ok) {
      if (ok) self.showMessage(t('sessionHistory.userMessages.clearSuccess', '用戶訊息記錄已清空'), 'success');
      else self.showMessage(t('sessionHistory.management.clearFailedGeneric', '清空失敗'), 'error');
    }, function (text) { self.showMessage(text, 'error'); });
  };

  // Runs a clearing operation of the data manager and reports its answer.
  proto.confirmed = function (data, method, report, reportError) {
    var outcome;
    try {
      outcome = Promise.resolve(data[method]());
    } catch (error) {
      outcome = Promise.reject(error);
    }
    return outcome.then(function (ok) {
      report(ok === true);
      return ok === true;
    }, function (error) {
      console.error('❌ 清空失敗:', error);
      reportError(failureText('sessionHistory.management.clearFailed', '清空失敗: ', error), 'error');
      return false;
    });
  };

  // ---- Markdown copies -----------------------------------------------------

  function orNA(value) {
    return value === undefined || value === null || value === '' ? 'N/A' : String(value);
  }

  function md(key, fallback, params) { return t('sessionHistory.markdown.' + key, fallback, params); }

  // A date and time the reader of the copy can read, in the page's language.
  function readableTime(timestamp) {
    var TimeUtils = Lumeno.TimeUtils;
    return TimeUtils ? TimeUtils.formatTimestamp(timestamp, { format: 'dateTime' }) : String(timestamp);
  }

  function sessionTime(value) {
    return typeof value === 'number' && value > 0 ? readableTime(value) : orNA(value);
  }

  function statusText(status) {
    var StatusUtils = Lumeno.StatusUtils;
    if (!status || !StatusUtils) return orNA(status);
    return StatusUtils.getSessionStatusText(status);
  }

  function messageTime(timestamp) {
    var seconds = Date.now() / 1000;
    if (typeof timestamp === 'number' && timestamp >= 1000000000) seconds = timestamp > 1e12 ? timestamp / 1000 : timestamp;
    return readableTime(seconds);
  }

  function field(key, fallback, value) {
    return '**' + md(key, fallback) + '**: ' + value;
  }

  function messageLines(message) {
    var lines = [field('time', '時間', messageTime(message.timestamp))];
    if (message.submission_method) {
      lines.push(field('submissionMethod', '提交方式', message.submission_method === 'auto'
        ? md('submittedAuto', '自動提交') : md('submittedManual', '手動提交')));
    }
    if (message.content !== undefined) {
      lines.push(field('content', '內容', message.content));
      if (Array.isArray(message.images) && message.images.length > 0) lines.push(field('imageCount', '圖片數量', message.images.length));
    } else if (message.content_length !== undefined) {
      lines.push(field('contentLength', '內容長度', md('characters', '{count} 字元', { count: message.content_length })));
      lines.push(field('imageCount', '圖片數量', message.image_count || 0));
      lines.push(field('hasContent', '有內容', message.has_content ? md('yes', '是') : md('no', '否')));
    } else if (message.privacy_note !== undefined) {
      lines.push(field('content', '內容', md('contentNotRecorded', '[內容記錄已停用 - 隱私設定]')));
    } else {
      lines.push(field('rawData', '原始資料', JSON.stringify(message, null, 2)));
    }
    return lines;
  }

  proto.formatCurrentSessionContent = function (session) {
    var s = session || {};
    var lines = [
      '# MCP Brenvar - ' + md('sessionTitle', '當前會話內容'), '',
      field('sessionId', '會話 ID', orNA(s.session_id)),
      field('projectDirectory', '專案目錄', orNA(s.project_directory)),
      field('summary', '摘要', orNA(s.summary)),
      field('status', '狀態', statusText(s.status)),
      field('createdAt', '建立時間', sessionTime(s.created_at)),
      field('updatedAt', '更新時間', sessionTime(s.updated_at)),
      ''
    ];
    var messages = Array.isArray(s.user_messages) ? s.user_messages : [];
    if (messages.length > 0) {
      lines.push('## ' + md('userMessages', '用戶訊息'));
      messages.forEach(function (message, index) {
        lines.push('### ' + md('message', '訊息 {n}', { n: index + 1 }));
        lines = lines.concat(messageLines(message || {}));
        lines.push('');
      });
    }
    var responses = Array.isArray(s.ai_responses) ? s.ai_responses : [];
    if (responses.length > 0) {
      lines.push('## ' + md('aiResponses', 'AI 回應'));
      responses.forEach(function (response, index) {
        lines.push('### ' + md('response', '回應 {n}', { n: index + 1 }));
        lines.push(typeof response === 'string' ? response : JSON.stringify(response));
        lines.push('');
      });
    }
    return lines.join('\n');
  };

  proto.formatCurrentUserContent = function (messages) {
    var lines = ['# MCP Brenvar - ' + md('userTitle', '用戶發送內容'), ''];
    (messages || []).forEach(function (message, index) {
      lines.push('## ' + md('message', '訊息 {n}', { n: index + 1 }));
      lines = lines.concat(messageLines(message || {}));
      lines.push('');
    });
    return lines.join('\n');
  };

  proto.copyCurrentSessionContent = function () {
    try {
      var current = this.getCurrentSession();
      if (!current) {
        this.showMessage(t('sessionHistory.currentSession.noData', '沒有當前會話數據'), 'error');
        return Promise.resolve(false);
      }
      return this.copyToClipboard(this.formatCurrentSessionContent(current),
        t('sessionHistory.currentSession.copySuccess', '當前會話內容已複製到剪貼板'));
    } catch (error) {
      console.error('❌ 複製會話內容失敗:', error);
      this.showMessage(t('sessionHistory.currentSession.copyFailed', '複製失敗，請重試'), 'error');
      return Promise.resolve(false);
    }
  };

  proto.copyCurrentUserContent = function () {
    try {
      if (!this.dataManager) {
        this.showMessage(t('sessionHistory.currentSession.dataManagerNotInit', '數據管理器未初始化'), 'error');
        return Promise.resolve(false);
      }
      var current = this.getCurrentSession();
      if (!current) {
        this.showMessage(t('sessionHistory.currentSession.noData', '當前會話沒有數據'), 'warning');
        return Promise.resolve(false);
      }
      var messages = Array.isArray(current.user_messages) ? current.user_messages : [];
      if (messages.length === 0) {
        this.showMessage(t('sessionHistory.currentSession.noUserMessages', '當前會話沒有用戶消息記錄'), 'warning');
        return Promise.resolve(false);
      }
      return this.copyToClipboard(this.formatCurrentUserContent(messages),
        t('sessionHistory.currentSession.userContentCopySuccess', '當前用戶內容已複製到剪貼板'));
    } catch (error) {
      console.error('❌ 複製用戶內容失敗:', error);
      this.showMessage(t('sessionHistory.currentSession.copyFailed', '複製失敗，請重試'), 'error');
      return Promise.resolve(false);
    }
  };

  proto.copyToClipboard = function (text, successMessage) {
    var self = this;
    var fallback = function () {
      var ok = false;
      try {
        ok = typeof utils().fallbackCopyToClipboard === 'function' && utils().fallbackCopyToClipboard(text);
      } catch (error) {
        ok = false;
      }
      if (ok) self.showMessage(successMessage, 'success');
      else self.showMessage(t('sessionHistory.currentSession.copyFailedManual', '複製失敗，請手動複製'), 'error');
      return ok;
    };
    var clipboard = window.navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function' && window.isSecureContext) {
      return Promise.resolve()
        .then(function () { return clipboard.writeText(text); })
        .then(function () {
          self.showMessage(successMessage, 'success');
          return true;
        }, fallback);
    }
    return Promise.resolve(fallback());
  };

  // The session views' notices: success and warning as they are, any other kind as an error.
  proto.showMessage = function (message, type) {
    Lumeno.Utils.showMessage(message, type === 'success' || type === 'warning' ? type : 'error');
  };

  proto.cleanup = function () {
    if (this.dataManager) this.dataManager.cleanup();
    if (this.uiRenderer) this.uiRenderer.cleanup();
    if (this.detailsModal) this.detailsModal.cleanup();
    this.dataManager = null;
    this.uiRenderer = null;
    this.detailsModal = null;
  };

  // ---- entry points for generated markup and other modules ------------------

  function liveInstance() {
    var app = Lumeno.app;
    return app && app.sessionManager ? app.sessionManager : null;
  }

  SessionManager.viewSessionDetails = function (sessionId) {
    var manager = liveInstance();
    if (manager) return manager.viewSessionDetails(sessionId);
    console.warn('找不到 SessionManager 實例');
    Lumeno.Utils.showMessage(t('sessionHistory.managerNotReady', '會話管理器未初始化'), 'error');
  };

  ['exportSessionHistory', 'exportSingleSession', 'clearSessionHistory'].forEach(function (method) {
    SessionManager[method] = function (sessionId) {
      var manager = liveInstance();
      if (manager) return manager[method](sessionId);
      console.warn('找不到 SessionManager 實例');
    };
  });

  Lumeno.SessionManager = SessionManager;
})(window);
