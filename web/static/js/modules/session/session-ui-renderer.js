// Draws session data into the page: the current-session card, the session
// fields of the header, the history cards and the statistics. Each render
// checks whether anything it shows changed and delays the drawing, so a burst
// of backend messages costs one update of the page.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Session = Lumeno.Session || {};
  var Utils = Lumeno.Utils || {};
  var TimeUtils = Utils.Time || Lumeno.TimeUtils;
  var StatusUtils = Utils.Status || Lumeno.StatusUtils;
  if (!TimeUtils || !StatusUtils) console.warn('⚠️ SessionUIRenderer 需要先載入 TimeUtils 與 StatusUtils');

  var FEEDBACK_SOURCES = {
    auto: { className: 'source-auto', key: 'sessionHistory.source.auto', fallback: '\uD83E\uDD16 自動回覆' },
    semi_auto: { className: 'source-semi-auto', key: 'sessionHistory.source.semiAuto', fallback: '⏱️ 倒計時自動' },
    manual: { className: 'source-manual', key: 'sessionHistory.source.manual', fallback: '\uD83D\uDC64 手動提交' }
  };

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function byId(id) { return window.document.getElementById(id); }

  function first(root, className) { return root ? root.querySelector('.' + className) : null; }

  function el(tag, className, text) {
    var element = window.document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  }

  function shortId(id) { return String(id || '').slice(0, 8) + '...'; }

  function pad(value) { return value < 10 ? '0' + value : String(value); }

  function copyText(text, success, failure) {
    if (typeof Utils.copyToClipboard === 'function') return Utils.copyToClipboard(text, success, failure);
    console.warn('⚠️ 無法複製: 共用工具未載入');
    return Promise.resolve(false);
  }

  // The duration text of a history card.
  function durationText(record) {
    if (record.duration > 0) return TimeUtils.formatDuration(record.duration);
    if (record.created_at && record.completed_at) return TimeUtils.formatDuration(record.completed_at - record.created_at);
    if (record.created_at) return TimeUtils.estimateSessionDuration(record);
    return t('sessionManagement.sessionDetails.unknown', '未知');
  }

  // What a history card shows, so an equal list is not redrawn; the language
  // is part of it because the cards carry translated texts.
  function cardSignature(record) {
    var r = record || {};
    return [r.session_id, r.status, r.created_at, r.completed_at, r.duration, r.feedback_source].join('\u0001');
  }

  function historySignature(list) {
    return Lumeno.Utils.currentLanguage() + '|' + list.map(cardSignature).join('\u0002');
  }

  function SessionUIRenderer(options) {
    var opts = options || {};
    this.showFullSessionId = opts.showFullSessionId === true;
    this.enableAnimations = opts.enableAnimations !== false;
    this.renderDebounceDelay = typeof opts.renderDebounceDelay === 'number' ? opts.renderDebounceDelay : 100;
    this.logger = Lumeno.Logger ? new Lumeno.Logger({ moduleName: 'SessionUIRenderer' }) : console;

    this.currentSessionCard = byId('currentSessionCard');
    this.historyList = byId('sessionHistoryList');
    this.statsElements = {
      todayCount: window.document.querySelector('.stat-today-count'),
      averageDuration: window.document.querySelector('.stat-average-duration')
    };
    this.currentSessionData = null;
    this.activeTimeTimer = null;
    this.renderDebounceTimers = { stats: null, history: null, currentSession: null };
    this.lastRenderedData = { stats: null, history: null, currentSession: null };

    var path = byId('projectPathDisplay');
    if (path && path.getAttribute('data-full-path')) this.showProjectPath(path.getAttribute('data-full-path'));
    this.startActiveTimeTimer();
  }

  var proto = SessionUIRenderer.prototype;

  proto.schedule = function (kind, draw) {
    var timers = this.renderDebounceTimers;
    if (timers[kind]) window.clearTimeout(timers[kind]);
    timers[kind] = window.setTimeout(function () {
      timers[kind] = null;
      draw();
    }, this.renderDebounceDelay);
  };

  proto.cancel = function (kind) {
    if (this.renderDebounceTimers[kind]) window.clearTimeout(this.renderDebounceTimers[kind]);
    this.renderDebounceTimers[kind] = null;
  };

  // ---- current session -----------------------------------------------------

  // What the card shows of a record. The data manager completes a session by
  // changing the record in place, so the record itself cannot be compared.
  function shownFields(record) {
    return [record.session_id, record.status, record.summary, record.created_at, record.completed_at,
      record.project_directory, Lumeno.Utils.currentLanguage()].join('\u0001');
  }

  proto.renderCurrentSession = function (record) {
    if (!this.currentSessionCard || !record) return;
    var last = this.lastRenderedData.currentSession;
    var isNew = !last || last.id !== record.session_id;
    if (!isNew && last.fields === shownFields(record)) return;
    this.cancel('currentSession');
    var self = this;
    if (isNew) this.drawCurrentSession(record, true);
    else this.schedule('currentSession', function () { self.drawCurrentSession(record, false); });
  };

  // With no session open the card says so, instead of the page's
  // "載入中..." that would otherwise stay forever.
  proto.renderNoSession = function () {
    var card = this.currentSessionCard;
    if (!card) return;
    var last = this.lastRenderedData.currentSession;
    if (last && last.id === null && last.fields === Lumeno.Utils.currentLanguage()) return;
    this.lastRenderedData.currentSession = { id: null, fields: Lumeno.Utils.currentLanguage() };
    this.currentSessionData = null;
    var texts = {
      'session-id': t('sessionManagement.sessionId', '會話 ID') + ': --',
      'session-time': t('sessionManagement.createdTime', '建立時間') + ': --:--:--',
      'session-project': t('sessionManagement.project', '專案') + ': --',
      'session-summary': t('sessionHistory.noActiveSession', '目前沒有活躍的會話數據'),
    };
    Object.keys(texts).forEach(function (name) {
      var element = first(card, name);
      if (element) element.textContent = texts[name];
    });
    var badge = first(card, 'status-badge');
    if (badge) badge.hidden = true;
  };

  proto.drawCurrentSession = function (record, isNew) {
    var card = this.currentSessionCard;
    if (!card) return;
    this.currentSessionData = record;
    this.lastRenderedData.currentSession = { id: record.session_id, fields: shownFields(record) };
    if (isNew) this.resetActiveTimeTimer();

    var id = String(record.session_id || '');
    var idElement = first(card, 'session-id');
    if (idElement) {
      idElement.textContent = t('sessionManagement.sessionId', '會話 ID') + ': ' + (this.showFullSessionId ? id : shortId(id));
    }
    var badge = first(card, 'status-badge');
    if (badge) badge.hidden = false;
    StatusUtils.updateStatusIndicator(badge, record.status, { updateColor: false });
    StatusUtils.updateStatusIndicator(byId('sessionStatusText'), record.status, { updateColor: false, updateClass: false });
    var timeElement = first(card, 'session-time');
    if (timeElement && record.created_at) {
      timeElement.textContent = t('sessionManagement.createdTime', '建立時間') + ': ' +
        TimeUtils.formatTimestamp(record.created_at, { format: 'time' });
    }
    var projectElement = first(card, 'session-project');
    if (projectElement) {
      projectElement.textContent = t('sessionManagement.project', '專案') + ': ' + (record.project_directory || './');
      keepValue(projectElement, record.project_directory);
    }
    if (record.project_directory) this.showProjectPath(record.project_directory);
    var summaryElement = first(card, 'session-summary');
    if (summaryElement) {
      summaryElement.textContent = t('sessionManagement.aiSummary', 'AI 摘要') + ': ' +
        (record.summary || t('sessionManagement.noSummary', '無摘要'));
      keepValue(summaryElement, record.summary);
    }
    this.showHeaderSessionId(id);
    this.updateSessionAge();
  };

  proto.showHeaderSessionId = function (id) {
    var element = byId('currentSessionId');
    if (!element) return;
    element.textContent = shortId(id);
    element.setAttribute('data-full-id', id);
    if (element.getAttribute('data-copy-handler') === 'true') return;
    element.setAttribute('data-copy-handler', 'true');
    element.addEventListener('click', function () {
      copyText(element.getAttribute('data-full-id') || '',
        t('app.sessionIdCopied', '會話ID已複製到剪貼板'), t('app.sessionIdCopyFailed', '複製會話ID失敗'));
    });
  };

  // The raw value beside the labelled text, for whoever needs the value.
  function keepValue(element, value) {
    if (typeof value === 'string' && value !== '') element.setAttribute('data-value', value);
    else element.removeAttribute('data-value');
  }

  proto.showProjectPath = function (fullPath) {
    var element = byId('projectPathDisplay');
    if (!element) return;
    element.setAttribute('data-full-path', fullPath);
    element.removeAttribute('data-i18n'); // a path is not ours to translate
    var shortened = typeof Utils.truncatePathFromRight === 'function'
      ? Utils.truncatePathFromRight(fullPath, 2, 40).truncated : fullPath;
    element.textContent = shortened;
    if (element.getAttribute('data-copy-handler') !== 'true') {
      element.setAttribute('data-copy-handler', 'true');
      element.addEventListener('click', function () {
        copyText(element.getAttribute('data-full-path') || '',
          t('app.pathCopied', '專案路徑已複製到剪貼板'), t('app.pathCopyFailed', '複製路徑失敗'));
      });
    }
    this.placeTooltip(element);
  };

  proto.placeTooltip = function (element) {
    var box = element.getBoundingClientRect();
    element.classList.remove('tooltip-up', 'tooltip-left', 'tooltip-right');
    if (box.bottom + 100 > window.innerHeight) element.classList.add('tooltip-up');
    if (box.left + 200 > window.innerWidth) element.classList.add('tooltip-right');
    else if (box.left < 200) element.classList.add('tooltip-left');
  };

  // ---- session age ---------------------------------------------------------

  // An ended session's age stops at its end instead of growing forever.
  proto.updateSessionAge = function () {
    var record = this.currentSessionData;
    var element = byId('sessionAge');
    if (!element || !record || !record.created_at) return;
    if (record.completed_at) {
      var total = Math.max(0, Math.floor(record.completed_at - TimeUtils.normalizeTimestamp(record.created_at)));
      element.textContent = pad(Math.floor(total / 60)) + ':' + pad(total % 60);
    } else {
      element.textContent = TimeUtils.formatElapsedTime(record.created_at);
    }
  };

  proto.startActiveTimeTimer = function () {
    var self = this;
    this.stopActiveTimeTimer();
    this.activeTimeTimer = window.setInterval(function () { self.updateSessionAge(); }, 1000);
  };

  proto.stopActiveTimeTimer = function () {
    if (this.activeTimeTimer) window.clearInterval(this.activeTimeTimer);
    this.activeTimeTimer = null;
  };

  proto.resetActiveTimeTimer = function () {
    this.startActiveTimeTimer();
  };

  // ---- history -------------------------------------------------------------

  // Redrawn whenever an id, a status or another shown value changes: a list
  // held at its cap keeps its length while its content moves on.
  proto.renderSessionHistory = function (list) {
    if (!this.historyList || !list) return;
    var signature = historySignature(list);
    if (signature === this.lastRenderedData.history) return;
    var self = this;
    var entries = list.slice();
    this.cancel('history');
    this.schedule('history', function () { self.drawHistory(entries, signature); });
  };

  proto.drawHistory = function (list, signature) {
    var container = this.historyList;
    if (!container) return;
    this.lastRenderedData.history = signature;
    var shown = [];
    if (list.length === 0) {
      var empty = el('div', 'no-sessions', t('sessionManagement.noHistory', '暫無歷史會話'));
      empty.setAttribute('data-i18n', 'sessionManagement.noHistory');
      shown.push(empty);
    }
    // A card that shows the same is kept: redrawing every card two or three
    // times a session left the window tens of thousands of discarded nodes
    // a session to collect, more with every session kept. The list also
    // shrinks to the newest ten when a session is added here and grows back
    // to every kept session at the next load, so a card that left the list
    // waits one more drawing before it is let go; older ones are released.
    var language = Lumeno.Utils.currentLanguage();
    var sameLanguage = this.historyCardsLanguage === language;
    var listed = sameLanguage ? this.historyCards : null;
    var resting = sameLanguage ? this.restingHistoryCards : null;
    var kept = new Map();
    var self = this;
    list.forEach(function (record) {
      if (!record) return;
      var id = String(record.session_id || '');
      if (kept.has(id)) {
        shown.push(self.historyCard(record));
        return;
      }
      var signature = cardSignature(record);
      var known = (listed && listed.get(id)) || (resting && resting.get(id));
      var card = known && known.signature === signature ? known.card : self.historyCard(record);
      kept.set(id, { signature: signature, card: card });
      shown.push(card);
    });
    var leaving = new Map();
    if (listed) {
      listed.forEach(function (value, id) {
        if (!kept.has(id)) leaving.set(id, value);
      });
    }
    this.historyCards = kept;
    this.restingHistoryCards = leaving;
    this.historyCardsLanguage = language;
    placeChildren(container, shown);
    var count = byId('sessionCount');
    if (count) count.textContent = String(list.length);
  };

  // Makes `children` the container's children in that order, moving only the
  // nodes that are not in place already: a new session in front of 200 kept
  // cards is one insertion, not 200 removals and insertions.
  function placeChildren(container, children) {
    var wanted = new Set(children);
    var node = container.firstChild;
    while (node) {
      var next = node.nextSibling;
      if (!wanted.has(node)) container.removeChild(node);
      node = next;
    }
    var at = container.firstChild;
    children.forEach(function (child) {
      if (child === at) {
        at = at.nextSibling;
      } else {
        container.insertBefore(child, at);
      }
    });
  }

  function label(key, fallback) {
    var span = el('span', null, t(key, fallback));
    span.setAttribute('data-i18n', key);
    return span;
  }

  function sessionManagerCall(method, id) {
    var SessionManager = Lumeno.SessionManager;
    if (SessionManager && typeof SessionManager[method] === 'function') SessionManager[method](id);
  }

  proto.historyCard = function (record) {
    var id = String(record.session_id || '');
    var status = record.status || 'waiting';
    var card = el('div', 'session-card history');
    card.setAttribute('data-session-id', id);

    var header = el('div', 'session-header');
    var idRow = el('div', 'session-id');
    idRow.appendChild(label('sessionManagement.sessionId', '會話 ID'));
    var idValue = el('span', 'session-id-value', ': ' + shortId(id));
    idValue.title = id;
    idRow.appendChild(idValue);
    header.appendChild(idRow);
    var statusRow = el('div', 'session-status');
    var badge = el('span', 'status-badge', StatusUtils.getStatusText(status));
    if (/^\S+$/.test(status)) badge.classList.add(status);
    statusRow.appendChild(badge);
    // Only an answered session has a source; a timed-out one was not "manual".
    if (record.feedback_source) {
      var source = FEEDBACK_SOURCES[record.feedback_source] || FEEDBACK_SOURCES.manual;
      statusRow.appendChild(el('span', 'feedback-source-badge ' + source.className, t(source.key, source.fallback)));
    }
    header.appendChild(statusRow);
    card.appendChild(header);

    var info = el('div', 'session-info');
    var time = el('div', 'session-time');
    time.appendChild(label('sessionManagement.createdTime', '建立時間'));
    time.appendChild(el('span', null, ': ' + (record.created_at
      ? TimeUtils.formatTimestamp(record.created_at, { format: 'time' }) : '--:--:--')));
    info.appendChild(time);
    var duration = el('div', 'session-duration');
    duration.appendChild(label('sessionManagement.sessionDetails.duration', '持續時間'));
    duration.appendChild(el('span', null, ': ' + durationText(record)));
    info.appendChild(duration);
    card.appendChild(info);

    var actions = el('div', 'session-actions');
    var details = el('button', 'btn-small', t('sessionManagement.viewDetails', '詳細資訊'));
    details.type = 'button';
    details.setAttribute('data-i18n', 'sessionManagement.viewDetails');
    details.addEventListener('click', function () { sessionManagerCall('viewSessionDetails', id); });
    var exportButton = el('button', 'btn-small btn-export', t('sessionHistory.management.exportSingle', '匯出此會話'));
    exportButton.type = 'button';
    exportButton.setAttribute('data-i18n', 'sessionHistory.management.exportSingle');
    exportButton.addEventListener('click', function (event) {
      event.stopPropagation();
      sessionManagerCall('exportSingleSession', id);
    });
    actions.appendChild(details);
    actions.appendChild(exportButton);
    card.appendChild(actions);
    return card;
  };

  // ---- statistics ----------------------------------------------------------

  proto.renderStats = function (stats) {
    if (!stats) return;
    var shown = [stats.todayCount, stats.averageDuration, Lumeno.Utils.currentLanguage()].join('|');
    if (shown === this.lastRenderedData.stats) return;
    var self = this;
    var values = { todayCount: stats.todayCount, averageDuration: stats.averageDuration };
    this.cancel('stats');
    this.schedule('stats', function () {
      self.lastRenderedData.stats = shown;
      var elements = self.statsElements;
      if (elements.todayCount) elements.todayCount.textContent = String(values.todayCount);
      else self.logger.warn('找不到今日會話數元素 (.stat-today-count)');
      if (elements.averageDuration) elements.averageDuration.textContent = TimeUtils.formatDuration(values.averageDuration);
      else self.logger.warn('找不到平均時長元素 (.stat-average-duration)');
    });
  };

  proto.showLoading = function (element) {
    if (element && this.enableAnimations) element.classList.add('loading');
  };

  proto.hideLoading = function (element) {
    if (element && this.enableAnimations) element.classList.remove('loading');
  };

  proto.cleanup = function () {
    this.stopActiveTimeTimer();
    this.cancel('stats');
    this.cancel('history');
    this.cancel('currentSession');
    this.currentSessionCard = null;
    this.historyList = null;
    this.statsElements = {};
    this.currentSessionData = null;
    this.lastRenderedData = { stats: null, history: null, currentSession: null };
    this.historyCards = null;
    this.restingHistoryCards = null;
  };

  Lumeno.Session.UIRenderer = SessionUIRenderer;
})(window);
