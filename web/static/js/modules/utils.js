(function (window) {
  'use strict';
  // Every client module registers itself on this one namespace.
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var Utils = Lumeno.Utils = Lumeno.Utils || {};
  Lumeno.Constants = Lumeno.Constants || {};

  Utils.CONSTANTS = {
    WS_CONNECTING: 0,
    WS_OPEN: 1,
    WS_CLOSING: 2,
    WS_CLOSED: 3,
    FEEDBACK_WAITING: 'waiting_for_feedback',
    FEEDBACK_SUBMITTED: 'feedback_submitted',
    FEEDBACK_PROCESSING: 'processing',
    DEFAULT_HEARTBEAT_FREQUENCY: 60000,
    DEFAULT_TAB_HEARTBEAT_FREQUENCY: 10000,
    DEFAULT_RECONNECT_DELAY: 1000,
    MAX_RECONNECT_ATTEMPTS: 5,
    TAB_EXPIRED_THRESHOLD: 60000,
    MESSAGE_SUCCESS: 'success',
    MESSAGE_ERROR: 'error',
    MESSAGE_WARNING: 'warning',
    MESSAGE_INFO: 'info'
  };

  // The language all built-in texts are written in.
  var DEFAULT_LANGUAGE = 'zh-TW';

  // The localisation manager's current code, or null before that manager exists.
  function managerLanguage() {
    var i18n = window.i18nManager;
    var language = i18n && typeof i18n.getCurrentLanguage === 'function' ? i18n.getCurrentLanguage() : null;
    return typeof language === 'string' && language !== '' ? language : null;
  }

  // The page's language code as the backend takes it ("zh-TW", "zh-CN" or
  // "en"): the `lang` of every request and the settings' initial language.
  // Without a localisation manager the page shows its built-in texts, so
  // it is their language.
  Utils.currentLanguage = function () {
    return managerLanguage() || DEFAULT_LANGUAGE;
  };

  // The locale dates and times are written in: the page's language; without
  // a localisation manager undefined, so the webview's own locale decides.
  Utils.pageLocale = function () {
    return managerLanguage() || undefined;
  };

  // Shared by every module, so a key the page's language lacks shows the built-in text, never the raw key.
  Utils.translate = function (key, fallback, params) {
    var i18n = window.i18nManager;
    var text = null;
    // The manager fills the placeholders of its own text.
    if (i18n && typeof i18n.t === 'function') text = params ? i18n.t(key, params) : i18n.t(key, fallback);
    if (typeof text === 'string' && text !== key) return text;
    text = fallback === undefined || fallback === null ? key : String(fallback);
    if (!params) return text;
    // One pass, so a value that itself reads like a placeholder stays as it is.
    return text.replace(/\{(\w+)\}/g, function (placeholder, name) {
      return Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : placeholder;
    });
  };

  // Text and kind of a notice given either a plain text or a message object.
  function resolveNotice(messageOrCode, type) {
    if (messageOrCode && typeof messageOrCode === 'object') {
      var message = messageOrCode;
      var i18n = window.i18nManager;
      var text;
      if (i18n && typeof i18n.t === 'function') {
        text = i18n.t(message.code, message.params || {});
      } else {
        var codes = Lumeno.Constants;
        text = codes && typeof codes.getFallbackText === 'function'
          ? codes.getFallbackText(message.code, message.params)
          : 'System message';
      }
      return { text: text, type: message.severity || type || 'info' };
    }
    return { text: messageOrCode == null ? '' : String(messageOrCode), type: type || 'info' };
  }

  function noticeBackground(type) {
    var variable = type === 'error' ? '--error-color'
      : type === 'warning' ? '--warning-color' : '--success-color';
    return 'var(' + variable + ', #4CAF50)';
  }

  var NOTICE_GAP = 8;

  // Notices stack down the right edge from just below the header, so the
  // header's connection figures stay readable and the action bar at the
  // bottom, with its submit button, is never covered first.
  function noticeTop(document) {
    var header = document.querySelector('.header');
    var bottom = header ? header.getBoundingClientRect().bottom : 0;
    return bottom > 0 ? Math.round(bottom) + NOTICE_GAP : 80;
  }

  // Where the stack must end: above the action bar and its submit button.
  function noticeLimit(document) {
    var bar = document.querySelector('.footer-actions');
    var top = bar ? bar.getBoundingClientRect().top : 0;
    return top > 0 ? top - NOTICE_GAP : window.innerHeight;
  }

  // Places the notices still shown one below the other, oldest on top; run
  // whenever one comes or goes, so a removed notice leaves no gap. When more
  // come at once than fit above the action bar, the oldest give way early,
  // except errors: the newest notice and every error keep their place, and
  // the other notices fill the room left, newest first.
  function layoutNotices(document) {
    var start = noticeTop(document);
    var limit = noticeLimit(document);
    var notices = Array.prototype.slice.call(document.querySelectorAll('body > .message'));
    var newest = notices.length - 1;
    var staying = notices.map(function (notice, index) {
      return index === newest || notice.classList.contains('message-error');
    });
    var used = 0;
    var count = 0;
    notices.forEach(function (notice, index) {
      if (!staying[index]) return;
      used += notice.offsetHeight;
      count += 1;
    });
    for (var i = newest - 1; i >= 0; i--) {
      if (staying[i]) continue;
      var height = notices[i].offsetHeight;
      if (start + used + height + count * NOTICE_GAP > limit) continue;
      staying[i] = true;
      used += height;
      count += 1;
    }
    var top = start;
    notices.forEach(function (notice, index) {
      if (!staying[index]) {
        notice.parentNode.removeChild(notice);
        return;
      }
      notice.style.top = top + 'px';
      top += notice.offsetHeight + NOTICE_GAP;
    });
  }

  // The client's one transient notice: every module shows its short messages
  // here. Kind "info" unless given, 3000 ms unless a duration is given.
  Utils.showMessage = function (messageOrCode, type, duration) {
    var document = window.document;
    if (!document || !document.body) return null;
    var notice = resolveNotice(messageOrCode, type);
    var delay = typeof duration === 'number' ? duration : 3000;

    var div = document.createElement('div');
    div.className = 'message message-' + notice.type;
    div.textContent = notice.text;
    // Above the dialogs (10000 and up), so an error about a dialog's input is readable.
    div.style.cssText = [
      'position: fixed', 'top: 80px', 'right: 20px', 'z-index: 10100',
      'padding: 12px 20px', 'color: white', 'border-radius: 6px',
      'box-shadow: 0 4px 12px rgba(0, 0, 0, 0.3)', 'max-width: 300px',
      'word-wrap: break-word', 'overflow-wrap: break-word', 'transition: opacity 0.3s, top 0.2s'
    ].join('; ');
    div.style.background = noticeBackground(notice.type);
    document.body.appendChild(div);
    layoutNotices(document);

    window.setTimeout(function () {
      div.style.opacity = '0';
      window.setTimeout(function () {
        if (div.parentNode) div.parentNode.removeChild(div);
        layoutNotices(document);
      }, 300);
    }, delay);
    return div;
  };

  Utils.safeQuerySelector = function (selector, context) {
    var root = context || window.document;
    try {
      return root.querySelector(selector);
    } catch (error) {
      console.warn('⚠️ 無效的選擇器:', selector, error);
      return null;
    }
  };

  Utils.safeJsonParse = function (jsonString, defaultValue) {
    try {
      return JSON.parse(jsonString);
    } catch (error) {
      console.warn('JSON 解析失敗:', error);
      return defaultValue;
    }
  };

  Utils.deepClone = function deepClone(value) {
    if (value === null || typeof value !== 'object') return value;
    if (value instanceof Date) return new Date(value.getTime());
    if (Array.isArray(value)) return value.map(deepClone);
    var copy = {};
    Object.keys(value).forEach(function (key) { copy[key] = deepClone(value[key]); });
    return copy;
  };

  Utils.fallbackCopyToClipboard = function (text) {
    var document = window.document;
    var area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.left = '-999999px';
    area.style.top = '-999999px';
    document.body.appendChild(area);
    try {
      area.focus();
      area.select();
      return document.execCommand('copy') === true;
    } catch (error) {
      console.error('❌ 複製失敗:', error);
      return false;
    } finally {
      if (area.parentNode) area.parentNode.removeChild(area);
    }
  };

  Utils.copyToClipboard = function (text, successMessage, errorMessage) {
    var okText = successMessage || Utils.translate('utils.copySuccess', '已複製到剪貼板');
    var failText = errorMessage || Utils.translate('utils.copyError', '複製失敗');
    function report(ok) {
      Utils.showMessage(ok ? okText : failText, ok ? 'success' : 'error');
      return ok;
    }
    function fallback() {
      return report(Utils.fallbackCopyToClipboard(text));
    }
    var clipboard = window.navigator && window.navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function') {
      return Promise.resolve()
        .then(function () { return clipboard.writeText(text); })
        .then(function () { return report(true); }, fallback);
    }
    return Promise.resolve().then(fallback);
  };

  // Long paths keep only their last components so they fit in narrow labels.
  Utils.truncatePathFromRight = function (path, maxLevels, maxLength) {
    var levels = maxLevels || 2;
    var limit = maxLength || 40;
    if (typeof path !== 'string' || path === '') return { truncated: path || '', isTruncated: false };
    if (path.length <= limit) return { truncated: path, isTruncated: false };
    var parts = path.replace(/\//g, '\\').split('\\').filter(function (p) { return p !== ''; });
    if (parts.length <= levels) return { truncated: parts.join('\\'), isTruncated: false };
    return { truncated: '...\\' + parts.slice(-levels).join('\\'), isTruncated: true };
  };

  Utils.escapeHtml = function (text) {
    if (typeof text !== 'string') return text;
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;')
      .replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  };

  Utils.isWebSocketSupported = function () {
    return typeof window.WebSocket !== 'undefined';
  };

  Utils.isLocalStorageSupported = function () {
    try {
      return typeof window.localStorage !== 'undefined' && window.localStorage !== null;
    } catch (error) {
      return false; // access itself can throw when storage is blocked
    }
  };

  Utils.formatFileSize = function (bytes) {
    if (!(bytes > 0)) return '0 Bytes';
    var units = ['Bytes', 'KB', 'MB', 'GB'];
    var i = Math.floor(Math.log(bytes) / Math.log(1024));
    i = Math.max(0, Math.min(i, units.length - 1)); // terabytes stay in GB
    return parseFloat((bytes / Math.pow(1024, i)).toFixed(2)) + ' ' + units[i];
  };

  // Records whose `data` the page itself made as Base64 (a file read with
  // FileReader), with the string it made. Such a picture is megabytes long,
  // and checking that it is plain Base64 again before it is sent reads all
  // of it; a record whose `data` was since replaced is no longer vouched for.
  var madeAsBase64 = new WeakMap();

  Utils.markMadeAsBase64 = function (record) {
    if (record && typeof record === 'object' && typeof record.data === 'string') madeAsBase64.set(record, record.data);
  };

  Utils.isMadeAsBase64 = function (record) {
    return !!record && typeof record === 'object' && madeAsBase64.has(record) && madeAsBase64.get(record) === record.data;
  };

  Utils.generateId = function (prefix) {
    // padded: a short random number would otherwise give fewer than nine characters
    var random = (Math.random().toString(36).slice(2) + '000000000').slice(0, 9);
    return (prefix || 'id') + '_' + Date.now() + '_' + random;
  };
})(window);
