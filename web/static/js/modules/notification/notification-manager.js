// System notifications: the permission, the user's on/off choice and trigger
// mode (kept in local storage), the window's focus, and the new-session,
// critical and test notifications.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var ENABLED_KEY = 'notificationsEnabled';
  var MODE_KEY = 'notificationTriggerMode';
  var MODES = ['focusLost', 'tabSwitch', 'background', 'always'];
  var ICON = '/static/icon-192.png';
  var AUTO_CLOSE_MS = 5000;
  var PATH_LIMIT = 50;

  function supported() {
    return typeof window.Notification === 'function';
  }

  function storage() {
    return window.localStorage;
  }

  function NotificationManager(options) {
    options = options || {};
    this.t = typeof options.t === 'function' ? options.t
      : function (key, fallback) { return fallback !== undefined ? fallback : key; };
    this.enabled = false;
    this.permission = 'default';
    this.triggerMode = 'focusLost';
    this.lastSessionId = null;
    this.isInitialized = false;
    this.hasFocus = true;
  }

  NotificationManager.prototype.text = function (key, fallback) {
    var value = this.t(key, fallback);
    return value === key || value == null || value === '' ? fallback : value;
  };

  NotificationManager.prototype.initialize = function () {
    if (this.isInitialized) return;
    if (!supported()) {
      console.warn('⚠️ 此瀏覽器不支援系統通知');
      return;
    }
    this.loadSettings();
    this.permission = window.Notification.permission;
    this.setupFocusTracking();
    this.isInitialized = true;
  };

  NotificationManager.prototype.loadSettings = function () {
    try {
      this.enabled = storage().getItem(ENABLED_KEY) === 'true';
      this.triggerMode = storage().getItem(MODE_KEY) || 'focusLost';
    } catch (error) {
      console.warn('⚠️ 讀取通知設定失敗:', error);
      this.enabled = false;
      this.triggerMode = 'focusLost';
    }
  };

  NotificationManager.prototype.store = function (key, value) {
    try {
      storage().setItem(key, value);
    } catch (error) {
      console.warn('⚠️ 保存通知設定失敗:', error);
    }
  };

  NotificationManager.prototype.setupFocusTracking = function () {
    var self = this;
    window.addEventListener('focus', function () { self.hasFocus = true; });
    window.addEventListener('blur', function () { self.hasFocus = false; });
  };

  NotificationManager.prototype.requestPermission = function () {
    var self = this;
    if (!supported()) return Promise.reject(new Error('瀏覽器不支援通知功能'));
    return Promise.resolve(window.Notification.requestPermission()).then(function (answer) {
      self.permission = answer;
      return answer;
    }, function (error) {
      console.error('❌ 請求通知權限失敗:', error);
      throw error;
    });
  };

  NotificationManager.prototype.enable = function () {
    var self = this;
    if (this.permission === 'denied') {
      console.warn('⚠️ 通知權限已被拒絕');
      return Promise.resolve(false);
    }
    var asked = this.permission === 'default' ? this.requestPermission() : Promise.resolve(this.permission);
    return asked.then(function (answer) {
      if (answer !== 'granted') return false;
      self.enabled = true;
      self.store(ENABLED_KEY, 'true');
      return true;
    });
  };

  NotificationManager.prototype.disable = function () {
    this.enabled = false;
    this.store(ENABLED_KEY, 'false');
  };

  NotificationManager.prototype.setTriggerMode = function (mode) {
    if (MODES.indexOf(mode) < 0) return;
    this.triggerMode = mode;
    this.store(MODE_KEY, mode);
  };

  NotificationManager.prototype.getSettings = function () {
    return {
      enabled: this.enabled, permission: this.permission,
      browserSupported: supported(), triggerMode: this.triggerMode,
    };
  };

  NotificationManager.prototype.canNotify = function () {
    if (!this.enabled || this.permission !== 'granted') return false;
    var hidden = !!window.document.hidden;
    switch (this.triggerMode) {
      case 'always': return true;
      case 'background':
      case 'tabSwitch': return hidden;
      default: return hidden || !this.hasFocus;
    }
  };

  NotificationManager.prototype.shortenPath = function (path) {
    if (!path) return this.text('notification.browser.unknownProject', '未知專案');
    path = String(path);
    return path.length <= PATH_LIMIT ? path : '...' + path.slice(path.length - 47);
  };

  NotificationManager.prototype.show = function (title, options, onClick, closeAfterMs) {
    var notification = new window.Notification(title, options);
    notification.onclick = function () {
      if (onClick) onClick();
      notification.close();
    };
    if (closeAfterMs) window.setTimeout(function () { notification.close(); }, closeAfterMs);
    return notification;
  };

  NotificationManager.prototype.notifyNewSession = function (sessionId, projectPath) {
    if (sessionId === this.lastSessionId) {
      console.log('🔕 會話 ' + sessionId + ' 已通知過');
      return;
    }
    if (!this.isInitialized || !this.canNotify()) {
      console.log('🔕 不顯示新會話通知: enabled=' + this.enabled + ', permission=' + this.permission +
        ', mode=' + this.triggerMode + ', hidden=' + !!window.document.hidden + ', focus=' + this.hasFocus);
      return;
    }
    this.lastSessionId = sessionId;
    try {
      this.show(this.text('notification.browser.title', 'Lumeno - 新會話'), {
        body: this.text('notification.browser.ready', '準備就緒') + ': ' + this.shortenPath(projectPath),
        icon: ICON, badge: ICON, tag: 'mcp-session', timestamp: Date.now(), silent: false,
      }, function () { window.focus(); }, AUTO_CLOSE_MS);
    } catch (error) {
      console.error('❌ 顯示新會話通知失敗:', error);
    }
  };

  NotificationManager.prototype.notifyCritical = function (type, message) {
    if (!this.isInitialized || !this.canNotify()) return;
    console.log('⚠️ 重要通知類型: ' + type);
    try {
      this.show(this.text('notification.browser.criticalTitle', 'Lumeno - 警告'), {
        body: message, icon: ICON, badge: ICON, tag: 'mcp-critical', requireInteraction: true,
      }, function () { window.focus(); }, 0);
    } catch (error) {
      console.error('❌ 顯示重要通知失敗:', error);
    }
  };

  NotificationManager.prototype.testNotification = function () {
    if (!supported()) {
      window.alert(this.text('notification.browser.notSupported', '您的瀏覽器不支援通知功能'));
      return;
    }
    if (this.permission !== 'granted') {
      window.alert(this.text('notification.browser.permissionRequired', '請先授權通知權限'));
      return;
    }
    try {
      this.show(this.text('notification.browser.testTitle', '測試通知'), {
        body: this.text('notification.browser.testBody', '這是一個測試通知，5秒後將自動關閉'),
        icon: ICON, tag: 'mcp-test', timestamp: Date.now(),
      }, null, AUTO_CLOSE_MS);
    } catch (error) {
      console.error('❌ 發送測試通知失敗:', error);
      window.alert('發送測試通知失敗');
    }
  };

  Lumeno.NotificationManager = NotificationManager;
})(window);
