// The page's visible state: shown tab, layout mode, the feedback form that
// follows the feedback state, the status and connection indicators, and the
// agent's summary rendered from Markdown.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var document = window.document;

  var WAITING = 'waiting_for_feedback';
  var PROCESSING = 'processing';
  var SUBMITTED = 'feedback_submitted';
  // The session ended without waiting for an answer any more (task ended,
  // timed out, cancelled, replaced, service stopped): the form stays locked.
  var ENDED = 'session_ended';

  // Exactly what a rendered summary may contain; anything else is stripped.
  var SUMMARY_TAGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'strong', 'em', 'code', 'pre',
    'ul', 'ol', 'li', 'blockquote', 'a', 'hr', 'del', 's', 'table', 'thead', 'tbody', 'tr', 'td', 'th'];
  var SUMMARY_ATTRS = ['href', 'title', 'class', 'align', 'style'];

  var BUTTON_BY_STATE = {};
  BUTTON_BY_STATE[WAITING] = { key: 'buttons.submit', fallback: '提交回饋', className: 'btn btn-primary', disabled: false };
  BUTTON_BY_STATE[PROCESSING] = { key: 'buttons.processing', fallback: '處理中...', className: 'btn btn-secondary', disabled: true };
  BUTTON_BY_STATE[SUBMITTED] = { key: 'buttons.submitted', fallback: '已提交', className: 'btn btn-success', disabled: true };
  BUTTON_BY_STATE[ENDED] = { key: 'buttons.sessionEnded', fallback: '會話已結束', className: 'btn btn-secondary', disabled: true };

  var STATUS_INDICATOR_IDS = ['feedbackStatusIndicator', 'combinedFeedbackStatusIndicator'];
  var UPLOAD_AREA_IDS = ['feedbackImageUploadArea', 'combinedImageUploadArea'];

  // Through the time utilities when they are loaded: they keep one locale
  // formatter instead of building one for every redraw.
  function submissionTime(ms) {
    var time = window.Lumeno && window.Lumeno.TimeUtils;
    if (time && typeof time.formatTimestamp === 'function') return time.formatTimestamp(ms, { format: 'time' });
    return new Date(ms).toLocaleTimeString(Lumeno.Utils.pageLocale());
  }

  function text(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function byId(id) { return document.getElementById(id); }

  function trailingDebounce(func, delay) {
    var DOMUtils = Lumeno.DOMUtils;
    if (DOMUtils && typeof DOMUtils.debounce === 'function') return DOMUtils.debounce(func, delay);
    var timer = null;
    return function () {
      var self = this;
      var args = arguments;
      window.clearTimeout(timer);
      timer = window.setTimeout(function () { func.apply(self, args); }, delay);
    };
  }

  function UIManager(options) {
    options = options || {};
    this.currentTab = options.currentTab || 'combined';
    this.feedbackState = WAITING;
    this.layoutMode = options.layoutMode || 'combined-vertical';
    this.lastSubmissionTime = null;
    this.sessionStatus = null;
    this.onTabChange = options.onTabChange || function () {};
    this.onLayoutModeChange = options.onLayoutModeChange || function () {};

    this.connectionIndicator = byId('connectionIndicator');
    this.connectionText = byId('connectionText');
    this.tabButtons = Array.prototype.slice.call(document.querySelectorAll('.tab-button'));
    this.tabContents = Array.prototype.slice.call(document.querySelectorAll('.tab-content'));

    this.updateStatusIndicator = trailingDebounce(this.renderStatusIndicators.bind(this), 100);
  }

  // ---- tabs -------------------------------------------------------------

  UIManager.prototype.initTabs = function () {
    var self = this;
    this.tabButtons.forEach(function (button) {
      button.addEventListener('click', function () { self.switchTab(button.getAttribute('data-tab')); });
    });
    var initial;
    if (this.layoutMode.indexOf('combined') === 0) initial = 'combined';
    else if (this.currentTab === 'combined') initial = 'feedback';
    else initial = this.currentTab;
    this.showTab(initial);
  };

  UIManager.prototype.showTab = function (name) {
    this.currentTab = name;
    this.tabButtons.forEach(function (button) {
      button.classList.toggle('active', button.getAttribute('data-tab') === name);
    });
    this.tabContents.forEach(function (content) {
      content.classList.toggle('active', content.id === 'tab-' + name);
    });
    if (name === 'combined') {
      var combined = byId('tab-combined');
      if (combined) {
        combined.classList.remove('combined-vertical', 'combined-horizontal');
        combined.classList.add(this.layoutMode);
      }
    }
  };

  UIManager.prototype.switchTab = function (name) {
    this.showTab(name);
    this.onTabChange(name);
  };

  UIManager.prototype.getCurrentTab = function () { return this.currentTab; };

  // ---- feedback state ---------------------------------------------------

  UIManager.prototype.setFeedbackState = function (state, sessionId) {
    this.feedbackState = state;
    if (sessionId) console.log('📋 回饋狀態: ' + state + ' (會話 ' + sessionId + ')');
    this.updateUIState();
  };

  UIManager.prototype.getFeedbackState = function () { return this.feedbackState; };

  // The backend's status of the shown session; the ended indicator names it.
  UIManager.prototype.setSessionStatus = function (status) {
    var changed = this.sessionStatus !== (status || null);
    this.sessionStatus = status || null;
    if (changed && this.feedbackState === ENDED) this.updateStatusIndicator();
  };

  UIManager.prototype.setLastSubmissionTime = function (time) {
    this.lastSubmissionTime = time;
    this.updateStatusIndicator();
  };

  UIManager.prototype.updateUIState = function () {
    var waiting = this.feedbackState === WAITING;
    var look = BUTTON_BY_STATE[this.feedbackState];
    var button = byId('submitBtn');
    if (button && look) {
      button.textContent = text(look.key, look.fallback);
      button.className = look.className;
      button.disabled = look.disabled;
    }
    var textarea = byId('combinedFeedbackText');
    if (textarea) textarea.disabled = !waiting;
    UPLOAD_AREA_IDS.forEach(function (id) {
      var area = byId(id);
      if (area) area.classList.toggle('disabled', !waiting);
    });
    this.updateStatusIndicator();
  };

  UIManager.prototype.getStatusInfo = function () {
    if (this.feedbackState === PROCESSING) {
      return { icon: '⚙️', status: 'processing',
        title: text('status.processing.title', '處理中'),
        message: text('status.processing.message', '正在提交您的回饋...') };
    }
    if (this.feedbackState === SUBMITTED) {
      var message = text('status.submitted.message', '等待下次 MCP 調用');
      if (this.lastSubmissionTime) message += ' (' + submissionTime(this.lastSubmissionTime) + ')';
      return { icon: '✅', status: 'submitted', title: text('status.submitted.title', '回饋已提交'), message: message };
    }
    if (this.feedbackState === ENDED) {
      var StatusUtils = Lumeno.StatusUtils;
      var ending = this.sessionStatus && StatusUtils ? StatusUtils.getSessionStatusText(this.sessionStatus) : '';
      return { icon: '⏹️', status: 'ended', title: text('status.ended.title', '會話已結束'),
        message: (ending ? ending + ' · ' : '') + text('status.ended.message', '不再接受回覆，請等待下次 MCP 調用') };
    }
    return { icon: '⏳', status: 'waiting',
      title: text('status.waiting.title', '等待回饋'),
      message: text('status.waiting.message', '請提供您的回饋意見') };
  };

  UIManager.prototype.renderStatusIndicators = function () {
    var info = this.getStatusInfo();
    STATUS_INDICATOR_IDS.forEach(function (id) {
      var indicator = byId(id);
      if (!indicator) return;
      indicator.className = 'feedback-status-indicator status-' + info.status;
      indicator.style.display = 'block';
      var title = indicator.querySelector('.status-title');
      var message = indicator.querySelector('.status-message');
      if (title) title.textContent = info.icon + ' ' + info.title;
      if (message) message.textContent = info.message;
    });
  };

  UIManager.prototype.updateConnectionStatus = function (status, statusText) {
    if (this.connectionIndicator) this.connectionIndicator.className = 'connection-indicator ' + status;
    if (this.connectionText) this.connectionText.textContent = statusText;
  };

  // ---- summary ----------------------------------------------------------

  UIManager.prototype.updateAISummaryContent = function (summary) {
    if (summary === undefined || summary === null) {
      // An answer without a summary must not wipe the one already shown.
      console.warn('⚠️ 沒有 AI 摘要內容，保留目前顯示的摘要');
      return;
    }
    // The agent's text as it came, for whoever needs the summary and not its rendering.
    this.shownSummary = String(summary);
    var html = this.renderMarkdownSafely(summary);
    ['summaryContent', 'combinedSummaryContent'].forEach(function (id) {
      var container = byId(id);
      if (container) container.innerHTML = html;
      else console.warn('⚠️ 找不到摘要容器: ' + id);
    });
  };

  UIManager.prototype.renderMarkdownSafely = function (content) {
    if (content === undefined || content === null) return '';
    var marked = window.marked;
    var purify = window.DOMPurify;
    if (!marked || typeof marked.parse !== 'function' || !purify || typeof purify.sanitize !== 'function') {
      return this.escapeHtml(content);
    }
    try {
      return purify.sanitize(marked.parse(String(content)), {
        ALLOWED_TAGS: SUMMARY_TAGS,
        ALLOWED_ATTR: SUMMARY_ATTRS,
        ALLOW_DATA_ATTR: false,
        ALLOW_ARIA_ATTR: false,
      });
    } catch (error) {
      console.warn('⚠️ Markdown 渲染失敗，改以純文字顯示:', error);
      return this.escapeHtml(content);
    }
  };

  UIManager.prototype.escapeHtml = function (value) {
    var node = document.createElement('div');
    node.textContent = String(value);
    return node.innerHTML;
  };

  // ---- form and layout --------------------------------------------------

  UIManager.prototype.resetFeedbackForm = function (clearText) {
    var textarea = byId('combinedFeedbackText');
    if (textarea) {
      if (clearText === true) textarea.value = '';
      textarea.disabled = this.feedbackState !== WAITING;
    }
    var button = byId('submitBtn');
    // An ended session takes no answer: its button stays as the state set it.
    if (button && this.feedbackState !== ENDED) {
      button.disabled = false;
      button.textContent = button.getAttribute('data-original-text') || text('buttons.submit', '提交回饋');
    }
  };

  UIManager.prototype.applyLayoutMode = function (layoutMode) {
    this.layoutMode = layoutMode;
    var bodyClass = 'layout-' + layoutMode;
    if (document.body.className !== bodyClass) document.body.className = bodyClass;
    this.updateTabVisibility();
    if (this.currentTab !== 'combined') this.currentTab = 'combined';
    this.onLayoutModeChange(layoutMode);
  };

  // Both layout modes offer only the combined tab among the feedback tabs.
  UIManager.prototype.updateTabVisibility = function () {
    var display = { combined: 'inline-block', feedback: 'none', summary: 'none' };
    this.tabButtons.forEach(function (button) {
      var name = button.getAttribute('data-tab');
      if (Object.prototype.hasOwnProperty.call(display, name)) button.style.display = display[name];
    });
  };

  Lumeno.UIManager = UIManager;
})(window);
