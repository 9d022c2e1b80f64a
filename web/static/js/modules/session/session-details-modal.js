// One session in a modal dialog: its fields, the agent's summary rendered from
// Markdown and sanitised, and the recorded user messages with copy buttons.
// Built from elements and text nodes, so no value from a session is ever read
// as markup; the one exception is the sanitised summary.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Session = Lumeno.Session || {};
  var Utils = Lumeno.Utils || {};
  var TimeUtils = Utils.Time || Lumeno.TimeUtils;
  var StatusUtils = Utils.Status || Lumeno.StatusUtils;
  if (!TimeUtils || !StatusUtils) console.warn('⚠️ SessionDetailsModal 需要先載入 TimeUtils 與 StatusUtils');

  var MODAL_ID = 'sessionDetailsModal';
  var PREVIEW_LENGTH = 100;
  var SANITIZE = {
    ALLOWED_TAGS: ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'strong', 'em', 'code', 'pre', 'ul', 'ol',
      'li', 'blockquote', 'a', 'hr', 'del', 's', 'table', 'thead', 'tbody', 'tr', 'td', 'th'],
    ALLOWED_ATTR: ['href', 'title', 'class', 'align', 'style'],
    ALLOW_DATA_ATTR: false
  };

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function el(tag, className, text) {
    var element = window.document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined && text !== null) element.textContent = String(text);
    return element;
  }

  function iconButton(className, title, text) {
    var button = el('button', className, text);
    button.type = 'button';
    button.title = title;
    button.setAttribute('aria-label', title);
    return button;
  }

  function durationText(record) {
    if (record.duration > 0) return TimeUtils.formatDuration(record.duration);
    if (record.created_at && record.completed_at) return TimeUtils.formatDuration(record.completed_at - record.created_at);
    var running = t('sessionManagement.sessionDetails.running', '進行中');
    if (record.created_at) {
      var elapsed = TimeUtils.calculateElapsedTime(record.created_at);
      if (elapsed > 0) return TimeUtils.formatDuration(elapsed) + ' (' + running + ')';
    }
    return running;
  }

  // Markdown turned into sanitised markup; plain text when either library is
  // missing or fails.
  function renderSummary(container, summary) {
    if (!summary) return;
    var marked = window.marked;
    var purify = window.DOMPurify;
    if (!marked || typeof marked.parse !== 'function' || !purify || typeof purify.sanitize !== 'function') {
      console.warn('⚠️ Markdown 庫未載入，使用純文字顯示');
      container.textContent = summary;
      return;
    }
    try {
      container.innerHTML = purify.sanitize(marked.parse(summary), SANITIZE);
    } catch (error) {
      console.warn('⚠️ 摘要渲染失敗，使用純文字顯示:', error);
      container.textContent = summary;
    }
  }

  function SessionDetailsModal(options) {
    var opts = options || {};
    this.enableEscapeClose = opts.enableEscapeClose !== false;
    this.enableBackdropClose = opts.enableBackdropClose !== false;
    this.showFullSessionId = opts.showFullSessionId === true;
    this.currentModal = null;
    this.keydownHandler = null;
    this.currentSessionData = null;
  }

  var proto = SessionDetailsModal.prototype;

  proto.showSessionDetails = function (record) {
    if (!record) {
      var message = t('sessionManagement.sessionDetails.noData', '沒有可顯示的會話數據');
      Lumeno.Utils.showMessage(message, 'error');
      return;
    }
    this.currentSessionData = record;
    this.closeModal();
    var root;
    try {
      root = this.build(record);
    } catch (error) {
      console.error('❌ 建立會話詳細資訊失敗:', error);
      return;
    }
    window.document.body.appendChild(root);
    this.currentModal = window.document.getElementById(MODAL_ID);
    this.bindEvents(this.currentModal);
  };

  proto.row = function (labelKey, labelFallback, value) {
    var row = el('div', 'detail-row');
    row.appendChild(el('span', 'detail-label', t(labelKey, labelFallback) + ':'));
    row.appendChild(value);
    return row;
  };

  proto.build = function (record) {
    var unknown = t('sessionManagement.sessionDetails.unknown', '未知');
    var id = record.session_id ? String(record.session_id) : unknown;
    var status = record.status || 'waiting';
    var closeText = t('sessionManagement.sessionDetails.close', '關閉');

    var root = el('div', 'session-details-modal');
    root.id = MODAL_ID;
    root.setAttribute('role', 'dialog');
    root.setAttribute('aria-modal', 'true');
    root.setAttribute('aria-labelledby', MODAL_ID + 'Title');
    root.appendChild(el('div', 'modal-backdrop'));
    var content = el('div', 'modal-content');
    root.appendChild(content);

    var header = el('div', 'modal-header');
    header.appendChild(el('h3', null, t('sessionManagement.sessionDetails.title', '會話詳細資訊'))).id = MODAL_ID + 'Title';
    var close = el('button', 'modal-close', '×');
    close.type = 'button';
    close.id = 'closeSessionDetails';
    close.setAttribute('aria-label', closeText);
    header.appendChild(close);
    content.appendChild(header);

    var body = el('div', 'modal-body');
    var idValue = el('span', 'detail-value session-id', id);
    idValue.title = id;
    body.appendChild(this.row('sessionManagement.sessionId', '會話 ID', idValue));
    var statusValue = el('span', 'detail-value status-chip', StatusUtils.getStatusText(status));
    // As a text colour several status colours are unreadable on the dark dialog.
    statusValue.style.setProperty('--status-color', StatusUtils.getStatusColor(status));
    body.appendChild(this.row('sessionManagement.status', '狀態', statusValue));
    var started = record.created_at ? TimeUtils.formatTimestamp(record.created_at) : unknown;
    body.appendChild(this.row('sessionManagement.createdTime', '建立時間', el('span', 'detail-value', started)));
    body.appendChild(this.row('sessionManagement.sessionDetails.duration', '持續時間',
      el('span', 'detail-value', durationText(record))));
    var directory = record.project_directory || unknown;
    var project = el('span', 'detail-value project-path', directory);
    project.title = directory;
    body.appendChild(this.row('sessionManagement.sessionDetails.projectDirectory', '專案目錄', project));

    var summary = el('div', 'detail-value summary');
    var summaryActions = el('div', 'summary-actions');
    summaryActions.appendChild(iconButton('btn-copy-summary', t('sessionManagement.sessionDetails.copySummary', '複製摘要'), '📋'));
    summary.appendChild(summaryActions);
    var summaryContent = el('div', 'summary-content');
    if (record.summary) renderSummary(summaryContent, record.summary);
    else summaryContent.textContent = t('sessionManagement.sessionDetails.noSummary', '暫無摘要');
    summary.appendChild(summaryContent);
    body.appendChild(this.row('sessionManagement.aiSummary', 'AI 摘要', summary));

    var messages = Array.isArray(record.user_messages) ? record.user_messages : [];
    if (messages.length > 0) body.appendChild(this.messagesRow(messages));
    content.appendChild(body);

    var footer = el('div', 'modal-footer');
    var closeButton = el('button', 'btn-secondary', closeText);
    closeButton.type = 'button';
    closeButton.id = 'closeSessionDetailsBtn';
    footer.appendChild(closeButton);
    content.appendChild(footer);
    return root;
  };

  function bold(text) { return el('strong', null, text); }

  proto.messagesRow = function (messages) {
    var row = el('div', 'detail-row user-messages-section');
    row.appendChild(el('span', 'detail-label', t('sessionHistory.userMessages.title', '用戶訊息記錄') + ':'));
    var value = el('div', 'detail-value');
    var summary = el('div', 'user-messages-summary');
    summary.appendChild(bold(t('sessionHistory.userMessages.messageCount', '訊息數量') + ':'));
    summary.appendChild(window.document.createTextNode(' ' + messages.length));
    value.appendChild(summary);
    var list = el('div', 'user-messages-list');
    messages.forEach(function (message, index) { list.appendChild(messageItem(message || {}, index)); });
    value.appendChild(list);
    row.appendChild(value);
    return row;
  };

  function messageItem(message, index) {
    var item = el('div', 'user-message-item');
    item.setAttribute('data-message-index', String(index));
    var header = el('div', 'message-header');
    header.appendChild(el('span', 'message-index', '#' + (index + 1)));
    header.appendChild(el('span', 'message-time', message.timestamp
      ? TimeUtils.formatTimestamp(message.timestamp) : t('sessionHistory.userMessages.unknownTime', '未知時間')));
    header.appendChild(el('span', 'message-method', message.submission_method === 'auto'
      ? t('sessionHistory.userMessages.auto', '自動提交') : t('sessionHistory.userMessages.manual', '手動提交')));
    var copy = iconButton('btn-copy-message', t('sessionHistory.userMessages.copyMessage', '複製消息內容'), '📋');
    copy.setAttribute('data-message-content', typeof message.content === 'string' ? message.content : '');
    header.appendChild(copy);
    item.appendChild(header);

    var imageLabel = t('sessionHistory.userMessages.imageCount', '圖片數量') + ':';
    if (message.content !== undefined) {
      var text = String(message.content);
      var content = el('div', 'message-content');
      content.appendChild(bold(t('sessionHistory.userMessages.content', '內容') + ':'));
      content.appendChild(window.document.createTextNode(' ' +
        (text.length > PREVIEW_LENGTH ? text.slice(0, PREVIEW_LENGTH) + '...' : text)));
      item.appendChild(content);
      if (Array.isArray(message.images) && message.images.length > 0) {
        var images = el('div', 'message-images');
        images.appendChild(bold(imageLabel));
        images.appendChild(window.document.createTextNode(' ' + message.images.length));
        item.appendChild(images);
      }
    } else if (message.content_length !== undefined) {
      var stats = el('div', 'message-stats');
      stats.appendChild(bold(t('sessionHistory.userMessages.contentLength', '內容長度') + ':'));
      stats.appendChild(window.document.createTextNode(' ' + message.content_length + ' ' +
        t('sessionHistory.userMessages.characters', '字元')));
      stats.appendChild(el('br'));
      stats.appendChild(bold(imageLabel));
      stats.appendChild(window.document.createTextNode(' ' + (message.image_count || 0)));
      item.appendChild(stats);
    } else if (message.privacy_note !== undefined) {
      var privacy = el('div', 'message-privacy');
      privacy.appendChild(el('em', null, t('sessionHistory.userMessages.privacyNote', '內容記錄已停用（隱私設定）')));
      item.appendChild(privacy);
    }
    return item;
  }

  proto.bindEvents = function (root) {
    if (!root) return;
    var self = this;
    var close = function () { self.closeModal(); };
    ['closeSessionDetails', 'closeSessionDetailsBtn'].forEach(function (id) {
      var button = root.querySelector('#' + id);
      if (button) button.addEventListener('click', close);
    });
    var backdrop = root.querySelector('.modal-backdrop');
    if (backdrop && this.enableBackdropClose) backdrop.addEventListener('click', close);
    if (this.enableEscapeClose) {
      this.keydownHandler = function (event) {
        if (event.key === 'Escape') close();
      };
      window.document.addEventListener('keydown', this.keydownHandler);
    }
    var summaryButton = root.querySelector('.btn-copy-summary');
    if (summaryButton) {
      summaryButton.addEventListener('click', function () {
        var record = self.currentSessionData;
        if (!record || !record.summary) {
          console.warn('⚠️ 沒有可複製的摘要');
          return;
        }
        self.copy(record.summary, t('sessionManagement.sessionDetails.summaryCopied', '✅ 摘要已複製到剪貼板'));
      });
    }
    Array.prototype.forEach.call(root.querySelectorAll('.btn-copy-message'), function (button) {
      button.addEventListener('click', function (event) {
        event.stopPropagation();
        var text = button.getAttribute('data-message-content');
        if (!text) {
          console.warn('⚠️ 這則訊息沒有記錄內容');
          return;
        }
        self.copy(text, t('sessionHistory.userMessages.messageCopied', '✅ 消息已複製到剪貼板'));
      });
    });
  };

  proto.copy = function (text, successMessage) {
    var self = this;
    var failure = t('sessionManagement.sessionDetails.copyFailed', '❌ 複製失敗，請手動複製');
    var fallback = function () {
      var ok = false;
      try {
        ok = typeof Utils.fallbackCopyToClipboard === 'function' && Utils.fallbackCopyToClipboard(text);
      } catch (error) {
        ok = false;
      }
      self.showToast(ok ? successMessage : failure, ok ? 'success' : 'error');
    };
    try {
      var clipboard = window.navigator.clipboard;
      if (clipboard && typeof clipboard.writeText === 'function' && window.isSecureContext) {
        return Promise.resolve()
          .then(function () { return clipboard.writeText(text); })
          .then(function () { self.showToast(successMessage, 'success'); }, fallback);
      }
      fallback();
    } catch (error) {
      this.showToast(failure, 'error');
    }
    return Promise.resolve();
  };

  // Toasts asked for after the dialog closed are dropped.
  proto.showToast = function (message, type) {
    var root = this.currentModal;
    if (!root) return;
    var toast = el('div', 'copy-toast copy-toast-' + (type === 'error' ? 'error' : 'success'), message);
    root.appendChild(toast);
    window.setTimeout(function () {
      toast.classList.add('show');
      window.setTimeout(function () {
        toast.classList.remove('show');
        window.setTimeout(function () {
          if (toast.parentNode) toast.parentNode.removeChild(toast);
        }, 300);
      }, 2000);
    }, 10);
  };

  proto.closeModal = function () {
    if (this.keydownHandler) window.document.removeEventListener('keydown', this.keydownHandler);
    this.keydownHandler = null;
    if (this.currentModal && this.currentModal.parentNode) this.currentModal.parentNode.removeChild(this.currentModal);
    this.currentModal = null;
  };

  proto.isModalOpen = function () {
    return !!this.currentModal;
  };

  proto.forceCloseAll = function () {
    this.closeModal();
    Array.prototype.forEach.call(window.document.querySelectorAll('.session-details-modal'), function (node) {
      if (node.parentNode) node.parentNode.removeChild(node);
    });
  };

  proto.cleanup = function () {
    this.forceCloseAll();
  };

  Lumeno.Session.DetailsModal = SessionDetailsModal;
})(window);
