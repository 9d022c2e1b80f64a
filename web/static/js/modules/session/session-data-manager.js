// The client's knowledge of sessions: the current session, the history list
// kept on the backend, the statistics and the JSON exports. Draws nothing; it
// tells its owner about changes through four callbacks.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Session = Lumeno.Session || {};
  var Utils = Lumeno.Utils || {};
  var TimeUtils = Utils.Time || Lumeno.TimeUtils;
  var StatusUtils = Utils.Status || Lumeno.StatusUtils;
  if (!TimeUtils || !StatusUtils) console.warn('⚠️ SessionDataManager 需要先載入 TimeUtils 與 StatusUtils');

  var HISTORY_CAP = 10;
  var SAVE_TIMEOUT_MS = 15000;
  var DAY_SECONDS = 86400;
  var PRIVACY_NOTE = 'Content recording disabled by user privacy settings';

  function noop() {}

  function now() { return TimeUtils.getCurrentTimestamp(); }

  // A history the backend could not keep is the user's business: say so.
  function reportSaveFailure() {
    var utils = Lumeno.Utils;
    utils.showMessage(utils.translate('session.historySaveFailed', '會話無法儲存到歷史記錄'), 'error');
  }

  function isEmpty(value) {
    return value === undefined || value === null || value === '';
  }

  function assign(target, source) {
    Object.keys(source || {}).forEach(function (key) { target[key] = source[key]; });
    return target;
  }

  // Two records are the same record when every field holds the same value,
  // whatever the order the fields were written in.
  function canonical(value) {
    if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
    if (value && typeof value === 'object') {
      return '{' + Object.keys(value).sort().map(function (key) {
        return JSON.stringify(key) + ':' + canonical(value[key]);
      }).join(',') + '}';
    }
    return JSON.stringify(value === undefined ? null : value);
  }

  // Messages of both lists, each record once, oldest first. Two different
  // messages sent within the same second are both kept.
  function mergeUserMessages(existing, incoming) {
    var seen = {};
    var result = [];
    (existing || []).concat(incoming || []).forEach(function (message) {
      var key = canonical(message);
      if (seen[key]) return;
      seen[key] = true;
      result.push(message);
    });
    return result
      .map(function (message, index) { return { message: message, index: index }; })
      .sort(function (a, b) {
        var ta = Number(a.message && a.message.timestamp) || 0;
        var tb = Number(b.message && b.message.timestamp) || 0;
        return ta - tb || a.index - b.index;
      })
      .map(function (entry) { return entry.message; });
  }

  function imageDescriptions(images) {
    return (images || []).map(function (image) {
      var source = image || {};
      return {
        name: source.name || 'unknown',
        size: typeof source.size === 'number' ? source.size : 0,
        type: source.type || 'unknown'
      };
    });
  }

  function SessionDataManager(options) {
    var opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.onSessionChange = opts.onSessionChange || noop;
    this.onHistoryChange = opts.onHistoryChange || noop;
    this.onStatsChange = opts.onStatsChange || noop;
    this.onDataChanged = opts.onDataChanged || noop;
    this.resetState();
    // Saves go one at a time, each built from the state as it stands when it
    // is sent, so the backend ends up with the newest state.
    this.saveQueue = [];
    this.saveInFlight = false;
    this.loadSequence = 0;
    this.loadFromServer();
  }

  var proto = SessionDataManager.prototype;

  proto.resetState = function () {
    this.currentSession = null;
    this.sessionHistory = [];
    this.lastStatusUpdate = null;
    this.sessionStats = { todayCount: 0, averageDuration: 0 };
  };

  proto.notify = function (name, value) {
    try {
      this[name](value);
    } catch (error) {
      console.error('❌ 會話回調 ' + name + ' 發生錯誤:', error);
    }
  };

  proto.setting = function (key, fallback) {
    var settings = this.settingsManager;
    if (!settings || typeof settings.get !== 'function') return fallback;
    var value = settings.get(key);
    return value === undefined ? fallback : value;
  };

  proto.isRecordingEnabled = function () {
    return this.setting('userMessageRecordingEnabled', true) !== false &&
      this.setting('userMessagePrivacyLevel', 'full') !== 'disabled';
  };

  // ---- what the page shows -------------------------------------------------

  // The values the views drew, never their labels, which are in the page's
  // language: the session card keeps the raw directory and summary, the
  // header the full path, the summary view the agent's text.
  function shownValue(selector, attribute) {
    var element = window.document.querySelector(selector);
    var value = element && element.hasAttribute(attribute) ? element.getAttribute(attribute) : '';
    return value || null;
  }

  function shownSummary() {
    var app = window.feedbackApp;
    var summary = app && app.uiManager ? app.uiManager.shownSummary : null;
    return typeof summary === 'string' && summary !== '' ? summary : null;
  }

  // Null when no view holds one: a session without a known directory or
  // summary is stored without it.
  proto.getProjectDirectory = function () {
    return shownValue('.session-project', 'data-value') || shownValue('#projectPathDisplay', 'data-full-path') ||
      (this.currentSession && this.currentSession.project_directory) || null;
  };

  proto.getAISummary = function () {
    return shownValue('.session-summary', 'data-value') || shownSummary() ||
      (this.currentSession && this.currentSession.summary) || null;
  };

  // ---- current session -----------------------------------------------------

  proto.updateCurrentSession = function (record) {
    var incoming = record || {};
    var current = this.currentSession;
    if (current && current.session_id === incoming.session_id) {
      var merged = assign(assign({}, current), incoming);
      if (isEmpty(merged.created_at) && !isEmpty(current.created_at)) merged.created_at = current.created_at;
      if (isEmpty(merged.status) && !isEmpty(current.status)) merged.status = current.status;
      this.currentSession = merged;
    } else {
      if (current && current.session_id) {
        var leaving = assign({}, current);
        leaving.completed_at = now();
        if (!isEmpty(leaving.created_at) && isEmpty(leaving.duration)) {
          leaving.duration = leaving.completed_at - leaving.created_at;
        }
        this.addSessionToHistory(leaving);
      }
      var fresh = assign({}, incoming);
      if (isEmpty(fresh.created_at)) {
        var status = this.lastStatusUpdate;
        fresh.created_at = status && !isEmpty(status.created_at) ? status.created_at : now();
      }
      if (isEmpty(fresh.status)) fresh.status = 'waiting';
      fresh.created_at = TimeUtils.normalizeTimestamp(fresh.created_at);
      this.currentSession = fresh;
    }
    this.notify('onSessionChange', this.currentSession);
    return this.currentSession;
  };

  proto.updateStatusInfo = function (info) {
    this.lastStatusUpdate = info || null;
    if (!info || (isEmpty(info.session_id) && isEmpty(info.created_at))) return;
    var current = this.currentSession;
    var id = !isEmpty(info.session_id) ? info.session_id : current && current.session_id;
    // What is already known of this session beats text scraped from the page.
    var known = this.findSessionById(id) || {};
    var record = {
      session_id: id,
      status: info.status,
      created_at: info.created_at,
      project_directory: info.project_directory || known.project_directory || this.getProjectDirectory(),
      summary: info.summary || known.summary || this.getAISummary()
    };
    if (StatusUtils.isCompletedStatus(info.status)) this.completeSession(record);
    else this.updateCurrentSession(record);
  };

  proto.completeSession = function (record) {
    var current = this.currentSession;
    var isCurrent = !!current && current.session_id === record.session_id;
    // A page that opens after a session ended hears of the ending again; the
    // listed entry already knows when it ended and how, so that stays.
    var listed = this.sessionHistory[this.indexOfSession(this.sessionHistory, record.session_id)];
    if (listed) {
      Object.keys(listed).forEach(function (key) {
        if (isEmpty(record[key])) record[key] = listed[key];
      });
    }
    if (isCurrent && !isEmpty(current.last_user_interaction)) record.completed_at = current.last_user_interaction;
    else if (isEmpty(record.completed_at)) record.completed_at = now();
    if (!isEmpty(record.created_at) && isEmpty(record.duration)) {
      record.duration = record.completed_at - record.created_at;
    }
    if (isCurrent && current.user_messages) record.user_messages = current.user_messages;
    this.addSessionToHistory(record);
    if (isCurrent) {
      assign(current, record);
      this.notify('onSessionChange', current);
    } else if (!current) {
      // A page opened after the session ended shows it as its current one;
      // an empty card read "waiting" and the header had no session at all.
      this.currentSession = assign({}, record);
      this.notify('onSessionChange', this.currentSession);
    }
  };

  proto.clearCurrentSession = function () {
    this.currentSession = null;
    this.notify('onSessionChange', null);
  };

  proto.getCurrentSession = function () { return this.currentSession; };

  proto.getSessionHistory = function () { return this.sessionHistory.slice(); };

  proto.getStats = function () { return assign({}, this.sessionStats); };

  proto.findSessionById = function (sessionId) {
    if (this.currentSession && this.currentSession.session_id === sessionId) return this.currentSession;
    for (var i = 0; i < this.sessionHistory.length; i++) {
      if (this.sessionHistory[i] && this.sessionHistory[i].session_id === sessionId) return this.sessionHistory[i];
    }
    return null;
  };

  // ---- history -------------------------------------------------------------

  proto.indexOfSession = function (list, sessionId) {
    for (var i = 0; i < list.length; i++) {
      if (list[i] && list[i].session_id === sessionId) return i;
    }
    return -1;
  };

  proto.addSessionToHistory = function (record) {
    if (!record || !StatusUtils.isCompletedStatus(record.status)) {
      console.log('📋 未完成的會話不加入歷史:', record && record.session_id, record && record.status);
      return false;
    }
    record.saved_at = now();
    if (!record.user_messages) record.user_messages = [];
    var list = this.sessionHistory;
    var at = this.indexOfSession(list, record.session_id);
    if (at >= 0) {
      if (list[at].user_messages) record.user_messages = mergeUserMessages(list[at].user_messages, record.user_messages);
      list[at] = record;
    } else {
      list.unshift(record);
    }
    if (list.length > HISTORY_CAP) list.length = HISTORY_CAP;
    this.saveToServer();
    this.updateStats();
    this.notify('onHistoryChange', this.sessionHistory);
    return true;
  };

  // What is kept of an answer at the user's privacy level, or null when
  // nothing is to be kept. Builds the record only: it joins a session once
  // the backend has taken the answer.
  proto.userMessageRecord = function (content, images, submissionMethod) {
    // The controller hands one object; the three arguments stay accepted.
    if (content && typeof content === 'object') {
      images = content.images;
      submissionMethod = content.submission_method;
      content = content.content;
    }
    if (!this.isRecordingEnabled()) return null;
    var text = typeof content === 'string' ? content : '';
    var list = images || [];
    var record = { timestamp: now(), submission_method: submissionMethod || 'manual', type: 'feedback' };
    var level = this.setting('userMessagePrivacyLevel', 'full');
    if (level === 'full') {
      record.content = text;
      record.images = imageDescriptions(list);
    } else if (level === 'basic') {
      record.content_length = text.length;
      record.image_count = list.length;
      record.has_content = text.trim() !== '';
    } else if (level === 'disabled') {
      record.privacy_note = PRIVACY_NOTE;
    }
    return record;
  };

  proto.addUserMessage = function (content, images, submissionMethod) {
    var record = this.userMessageRecord(content, images, submissionMethod);
    if (!record) return false;
    var current = this.currentSession;
    if (!current || !current.session_id) {
      console.warn('⚠️ 沒有當前會話，無法記錄用戶訊息');
      return false;
    }
    if (!current.user_messages) current.user_messages = [];
    current.user_messages.push(record);
    current.last_user_interaction = now();
    post('/api/add-user-message?lang=' + Lumeno.Utils.currentLanguage(), record).then(function (response) {
      if (!response.ok) console.warn('⚠️ 記錄用戶訊息失敗: HTTP ' + response.status);
    }, function (error) {
      console.warn('⚠️ 記錄用戶訊息失敗:', error);
    });
    this.saveCurrentSessionToServer();
    return true;
  };

  // The backend took an answer and kept `record` with session `sessionId`:
  // the page's copy of that session shows the same. The backend holds it
  // already, so nothing is sent. False when the page knows no such session.
  proto.keepUserMessage = function (sessionId, record) {
    if (!sessionId || !record || typeof record !== 'object') return false;
    var current = this.currentSession;
    var session = current && current.session_id === sessionId ? current : null;
    if (!session) {
      var at = this.indexOfSession(this.sessionHistory, sessionId);
      session = at >= 0 ? this.sessionHistory[at] : null;
    }
    if (!session) return false;
    session.user_messages = mergeUserMessages(session.user_messages, [record]);
    session.last_user_interaction = now();
    if (session === current) this.notify('onSessionChange', current);
    else this.notify('onHistoryChange', this.sessionHistory);
    return true;
  };

  // ---- saving --------------------------------------------------------------

  function post(url, body) {
    var controller = typeof window.AbortController === 'function' ? new window.AbortController() : null;
    var timer = null;
    var request = Promise.resolve().then(function () {
      return window.fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        signal: controller ? controller.signal : undefined
      });
    });
    // A request that never answers would hold back every later save.
    var timeout = new Promise(function (resolve, reject) {
      timer = window.setTimeout(function () {
        if (controller) controller.abort();
        reject(new Error('保存會話歷史逾時'));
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

  // The history list as it should be stored now: the list itself, or with
  // the current session's latest state in it.
  proto.historyBody = function (withCurrent) {
    var sessions = this.sessionHistory.slice();
    var current = this.currentSession;
    if (withCurrent && current) {
      var snapshot = assign({}, current);
      var at = this.indexOfSession(sessions, snapshot.session_id);
      if (at >= 0) {
        if (sessions[at].user_messages && snapshot.user_messages) {
          snapshot.user_messages = mergeUserMessages(sessions[at].user_messages, snapshot.user_messages);
        }
        sessions[at] = snapshot;
      } else {
        sessions.unshift(snapshot);
      }
    }
    return { sessions: sessions, lastCleanup: now() };
  };

  // Resolves true once a save holding this state is confirmed, false when the
  // backend refused it or could not be reached.
  proto.saveToServer = function () {
    return this.queueSave('save', false);
  };

  proto.saveCurrentSessionToServer = function () {
    if (!this.currentSession) return Promise.resolve(false);
    return this.queueSave('save', true);
  };

  // `callerReports`: the caller tells the user about a failure in its own
  // words, so the general notice would say the same thing twice.
  proto.queueSave = function (kind, withCurrent, callerReports) {
    var last = this.saveQueue[this.saveQueue.length - 1];
    var entry;
    // Two waiting saves of the list collapse into one built later; a clear is
    // never folded into a save, since only a clear empties the stored history.
    if (last && last.kind === kind) {
      entry = last;
      entry.withCurrent = entry.withCurrent || withCurrent;
      entry.reportFailure = entry.reportFailure || !callerReports;
    } else {
      entry = { kind: kind, withCurrent: withCurrent, reportFailure: kind !== 'clear' && !callerReports, waiters: [] };
      this.saveQueue.push(entry);
    }
    var done = new Promise(function (resolve) { entry.waiters.push(resolve); });
    if (!this.saveInFlight) this.sendNextSave();
    return done;
  };

  proto.sendNextSave = function () {
    var self = this;
    var entry = this.saveQueue.shift();
    if (!entry) return;
    this.saveInFlight = true;
    var url;
    var body;
    if (entry.kind === 'clear') {
      url = '/api/save-session-history';
      body = { sessions: [], lastCleanup: now() };
    } else {
      url = '/api/save-session-history?lang=' + Lumeno.Utils.currentLanguage();
      body = this.historyBody(entry.withCurrent);
    }
    post(url, body)
      .then(function (response) {
        if (!response.ok) {
          console.warn('⚠️ 保存會話歷史失敗: HTTP ' + response.status);
          return false;
        }
        return Promise.resolve(response.json()).then(function (answer) {
          self.logSaved(answer);
          return true;
        }, function () { return true; });
      }, function (error) {
        console.warn('⚠️ 保存會話歷史失敗:', error);
        return false;
      })
      .then(function (ok) {
        if (!ok && entry.reportFailure) reportSaveFailure();
        self.saveInFlight = false;
        entry.waiters.forEach(function (resolve) { resolve(ok); });
        self.sendNextSave();
      });
  };

  proto.logSaved = function (answer) {
    if (!answer) return;
    var i18n = window.i18nManager;
    var text = answer.messageCode && i18n && typeof i18n.t === 'function'
      ? i18n.t(answer.messageCode, answer.params || {}) : answer.message;
    if (text) console.log('💾 ' + text);
  };

  // ---- loading -------------------------------------------------------------

  function fetchSessions(url) {
    return Promise.resolve()
      .then(function () { return window.fetch(url); })
      .then(function (response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.json();
      })
      .then(function (answer) {
        if (!answer || !Array.isArray(answer.sessions)) throw new Error('no list of sessions');
        return answer.sessions;
      });
  }

  // Only the last load started may change the list: an older answer that
  // arrives late would bring back what a newer one already replaced.
  proto.loadFromServer = function () {
    var self = this;
    var sequence = ++this.loadSequence;
    var lang = '?lang=' + Lumeno.Utils.currentLanguage();
    return fetchSessions('/api/all-sessions' + lang)
      .catch(function (error) {
        console.warn('⚠️ 載入全部會話失敗，改用歷史記錄:', error);
        return fetchSessions('/api/load-session-history' + lang);
      })
      .catch(function (error) {
        console.warn('⚠️ 載入會話歷史失敗:', error);
        return [];
      })
      .then(function (sessions) {
        if (sequence !== self.loadSequence) return false;
        self.sessionHistory = sessions;
        self.takeListedMessages();
        self.cleanupExpiredSessions();
        self.updateStats();
        self.notify('onHistoryChange', self.sessionHistory);
        self.notify('onDataChanged');
        return true;
      });
  };

  // The backend keeps the current session's messages; a page that opened
  // after they were sent learns of them only from the list.
  proto.takeListedMessages = function () {
    var current = this.currentSession;
    if (!current || !current.session_id) return;
    var listed = this.sessionHistory[this.indexOfSession(this.sessionHistory, current.session_id)];
    if (!listed || !Array.isArray(listed.user_messages) || listed.user_messages.length === 0) return;
    current.user_messages = mergeUserMessages(current.user_messages, listed.user_messages);
  };

  // ---- clearing ------------------------------------------------------------

  // Resolves true only when the backend confirmed the cleared state.
  proto.clearAllUserMessages = function () {
    if (this.currentSession && this.currentSession.user_messages) this.currentSession.user_messages = [];
    this.sessionHistory.forEach(function (entry) {
      if (entry && entry.user_messages) entry.user_messages = [];
    });
    return this.queueSave('save', false, true);
  };

  proto.clearSessionUserMessages = function (sessionId) {
    var at = -1;
    for (var i = 0; i < this.sessionHistory.length; i++) {
      var entry = this.sessionHistory[i];
      if (entry && entry.session_id === sessionId && entry.user_messages) { at = i; break; }
    }
    if (at < 0) {
      console.warn('⚠️ 找不到會話的用戶訊息:', sessionId);
      return false;
    }
    this.sessionHistory[at].user_messages = [];
    this.saveToServer();
    return true;
  };

  // Resolves true only when the backend confirmed the empty history.
  proto.clearHistory = function () {
    this.sessionHistory = [];
    var saved = this.queueSave('clear', false);
    this.updateStats();
    this.notify('onHistoryChange', this.sessionHistory);
    return saved;
  };

  // ---- expiry and statistics -----------------------------------------------

  function referenceTime(entry) {
    var fields = ['saved_at', 'completed_at', 'created_at'];
    for (var i = 0; i < fields.length; i++) {
      if (!isEmpty(entry[fields[i]])) return Number(entry[fields[i]]);
    }
    return null;
  }

  // An entry that carries no time at all cannot be judged old, so it stays.
  proto.isSessionExpired = function (entry) {
    if (!this.settingsManager || !entry) return false;
    var reference = referenceTime(entry);
    if (reference === null || isNaN(reference)) return false;
    var retention = Number(this.setting('sessionHistoryRetentionHours', 72)) * 3600;
    return now() - reference >= retention;
  };

  proto.cleanupExpiredSessions = function () {
    if (!this.settingsManager) return;
    var self = this;
    var kept = this.sessionHistory.filter(function (entry) { return !self.isSessionExpired(entry); });
    var dropped = this.sessionHistory.length - kept.length;
    if (dropped === 0) return;
    this.sessionHistory = kept;
    console.log('🧹 已清理 ' + dropped + ' 個過期會話');
    this.saveToServer();
  };

  proto.updateStats = function () {
    var midnight = TimeUtils.getTodayStartTimestamp();
    var today = this.sessionHistory.filter(function (entry) {
      return entry && !isEmpty(entry.created_at) && Number(entry.created_at) >= midnight;
    });
    var durations = today
      .map(function (entry) { return Number(entry.duration); })
      .filter(function (duration) { return duration > 0 && duration < DAY_SECONDS; });
    var sum = durations.reduce(function (total, duration) { return total + duration; }, 0);
    this.sessionStats = {
      todayCount: today.length,
      averageDuration: durations.length ? Math.round(sum / durations.length) : 0
    };
    this.notify('onStatsChange', this.sessionStats);
  };

  // ---- exports -------------------------------------------------------------

  proto.exportRecord = function (entry) {
    var record = {
      session_id: entry.session_id,
      created_at: entry.created_at,
      completed_at: entry.completed_at,
      duration: entry.duration,
      status: entry.status,
      project_directory: entry.project_directory,
      ai_summary: entry.summary || entry.ai_summary,
      saved_at: entry.saved_at
    };
    if (Array.isArray(entry.user_messages) && this.isRecordingEnabled()) {
      record.user_messages = entry.user_messages;
      record.user_message_count = entry.user_messages.length;
    }
    return record;
  };

  function utcDate() {
    return new Date(TimeUtils.getCurrentTimestampMs()).toISOString().slice(0, 10);
  }

  // A browser reads the data when the link is followed, the desktop shell a
  // moment later: the object URL is released only once the file has it.
  var BROWSER_RELEASE_MS = 10000;
  // The desktop shell reports every download it saves or fails to save; this
  // is the bound for a shell that says nothing at all.
  var DESKTOP_REPORT_MS = 60000;

  function clickDownloadLink(url, fileName) {
    var document = window.document;
    var link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.style.display = 'none';
    document.body.appendChild(link);
    try {
      link.click();
    } finally {
      document.body.removeChild(link);
    }
  }

  // The desktop shell saves a download the page starts in the user's download
  // folder and reports the outcome as a "download-done" event that names the
  // object URL it came from; a browser keeps its own download handling.
  function desktopShell() {
    var shell = window.__BRENVAR__;
    return shell && shell.event && typeof shell.event.listen === 'function' ? shell : null;
  }

  var desktopReports = null;  // { listening: promise, waiting: object URL -> settle }

  function listenForDesktopReports(shell) {
    if (desktopReports) return desktopReports;
    var waiting = {};
    var reports = { waiting: waiting };
    reports.listening = Promise.resolve(shell.event.listen('download-done', function (event) {
      var outcome = (event && event.payload) || {};
      var settle = waiting[outcome.url];
      if (settle) settle(outcome);
    }));
    reports.listening.catch(function () { if (desktopReports === reports) desktopReports = null; });
    desktopReports = reports;
    return reports;
  }

  function desktopSaveError(outcome) {
    var translate = Lumeno.Utils.translate;
    var error;
    if (outcome.reason === 'folder') {
      error = new Error(translate('sessionHistory.management.exportFolderFailed',
        '無法寫入下載資料夾 {folder}（{detail}）。請確認這個資料夾可以寫入，或以 XDG_DOWNLOAD_DIR 指定另一個資料夾',
        { folder: String(outcome.folder || ''), detail: String(outcome.detail || '') }));
    } else if (outcome.reason === 'silent') {
      error = new Error(translate('sessionHistory.management.exportNoReport', '桌面程式沒有回報檔案是否已儲存'));
    } else {
      error = new Error(translate('sessionHistory.management.exportSaveFailed', '檔案未能儲存（{detail}）',
        { detail: String(outcome.detail || '') }));
    }
    error.outcome = outcome;
    return error;
  }

  // A promise of the saved file's path; rejected with the reason in the
  // user's language.
  function saveInDesktop(shell, blob, fileName) {
    var reports = listenForDesktopReports(shell);
    var url = window.URL.createObjectURL(blob);
    var release = function () { window.URL.revokeObjectURL(url); };
    return reports.listening.then(function () {
      return new Promise(function (resolve, reject) {
        var timer = window.setTimeout(function () { settle({ ok: false, reason: 'silent' }); }, DESKTOP_REPORT_MS);
        function settle(outcome) {
          window.clearTimeout(timer);
          delete reports.waiting[url];
          release();
          if (outcome.ok && outcome.path) resolve(String(outcome.path));
          else reject(desktopSaveError(outcome));
        }
        reports.waiting[url] = settle;
        try {
          clickDownloadLink(url, fileName);
        } catch (error) {
          window.clearTimeout(timer);
          delete reports.waiting[url];
          release();
          reject(error);
        }
      });
    }, function (error) {
      release();
      throw error;
    });
  }

  // In a browser: the file name, or a throw when the browser would not start
  // the download, so the caller can say the export failed instead of naming
  // a file that never came. In the desktop window: a promise of the saved
  // file's path.
  function download(data, fileName) {
    var blob = new window.Blob([JSON.stringify(data, null, 2)], { type: 'application/json' });
    var shell = desktopShell();
    if (shell) return saveInDesktop(shell, blob, fileName);
    var url = window.URL.createObjectURL(blob);
    try {
      clickDownloadLink(url, fileName);
    } catch (error) {
      window.URL.revokeObjectURL(url);
      throw error;
    }
    window.setTimeout(function () { window.URL.revokeObjectURL(url); }, BROWSER_RELEASE_MS);
    return fileName;
  }

  proto.exportSessionHistory = function () {
    var self = this;
    var data = {
      exportedAt: new Date(TimeUtils.getCurrentTimestampMs()).toISOString(),
      sessionCount: this.sessionHistory.length,
      sessions: this.sessionHistory.map(function (entry) { return self.exportRecord(entry); })
    };
    return download(data, 'session-history-' + utcDate() + '.json');
  };

  proto.exportSingleSession = function (sessionId) {
    var at = this.indexOfSession(this.sessionHistory, sessionId);
    if (at < 0) {
      console.error('❌ 歷史中找不到會話:', sessionId);
      return null;
    }
    var data = {
      exportedAt: new Date(TimeUtils.getCurrentTimestampMs()).toISOString(),
      session: this.exportRecord(this.sessionHistory[at])
    };
    return download(data, 'session-' + String(sessionId).slice(0, 8) + '-' + utcDate() + '.json');
  };

  proto.cleanup = function () {
    this.resetState();
    this.loadSequence += 1; // answers still on their way change nothing
  };

  SessionDataManager.mergeUserMessages = mergeUserMessages;
  Lumeno.Session.DataManager = SessionDataManager;
})(window);
