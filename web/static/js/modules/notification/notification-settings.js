// The system-notification section of the settings tab: on/off switch,
// permission status, trigger mode and a test button. Its labels come only
// from the translations.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var MODES = ['focusLost', 'tabSwitch', 'background', 'always'];
  var STATUS = {
    granted: { icon: '✅', key: 'notification.permissionGranted', fallback: '已授權', className: 'status-granted' },
    denied: { icon: '❌', key: 'notification.permissionDeniedStatus', fallback: '已拒絕（請在瀏覽器設定中修改）', className: 'status-denied' },
    other: { icon: '⏸', key: 'notification.permissionDefault', fallback: '尚未設定', className: 'status-default' },
  };

  function NotificationSettings(options) {
    options = options || {};
    this.container = options.container || null;
    this.notificationManager = options.notificationManager || null;
    this.t = typeof options.t === 'function' ? options.t
      : function (key, fallback) { return fallback !== undefined ? fallback : key; };
    this.toggle = null;
    this.statusLine = null;
    this.testButton = null;
    this.triggerSection = null;
    this.actionsSection = null;
  }

  NotificationSettings.prototype.text = function (key, fallback) {
    var value = this.t(key, fallback);
    return value === key || value == null || value === '' ? (fallback !== undefined ? fallback : key) : value;
  };

  NotificationSettings.prototype.initialize = function () {
    if (!this.container || !this.notificationManager) {
      console.error('❌ 通知設定介面缺少容器或通知管理器');
      return;
    }
    this.render();
    this.bindEvents();
    this.refresh();
    var i18n = window.i18nManager;
    if (i18n && typeof i18n.translateWithin === 'function') i18n.translateWithin(this.container);
  };

  NotificationSettings.prototype.render = function () {
    var radios = MODES.map(function (mode) {
      return '<label class="radio-option"><input type="radio" name="notificationTrigger" value="' + mode + '"' +
        (mode === 'focusLost' ? ' checked' : '') + '><span data-i18n="notification.trigger.' + mode + '"></span></label>';
    }).join('');
    this.container.innerHTML =
      '<div class="settings-card notification-settings-card"><div class="settings-card-body">' +
      '<div class="setting-item"><div class="setting-info">' +
      '<div class="setting-label" data-i18n="notification.settingLabel"></div>' +
      '<div class="setting-description" data-i18n="notification.description"></div>' +
      '<div id="permissionStatus" class="permission-status"></div></div>' +
      '<button type="button" id="notificationToggle" class="toggle-btn" data-i18n-aria-label="aria.toggleNotification">' +
      '<span class="toggle-slider"></span></button></div>' +
      '<div class="setting-item notification-trigger" style="display: none;"><div class="setting-info">' +
      '<div class="setting-label" data-i18n="notification.triggerTitle"></div>' +
      '<div class="setting-description" data-i18n="notification.triggerDescription"></div>' +
      '<div class="radio-group">' + radios + '</div></div></div>' +
      '<div class="setting-item notification-actions" style="display: none;"><div class="setting-info">' +
      '<div class="setting-label" data-i18n="notification.testTitle"></div>' +
      '<div class="setting-description" data-i18n="notification.testDescription"></div></div>' +
      '<button type="button" id="testNotification" class="btn-primary" data-i18n="notification.test"></button></div>' +
      '</div></div>';
    this.toggle = this.container.querySelector('#notificationToggle');
    this.statusLine = this.container.querySelector('#permissionStatus');
    this.testButton = this.container.querySelector('#testNotification');
    this.triggerSection = this.container.querySelector('.notification-trigger');
    this.actionsSection = this.container.querySelector('.notification-actions');
  };

  NotificationSettings.prototype.bindEvents = function () {
    var self = this;
    this.toggle.addEventListener('click', function () { self.handleToggle(); });
    this.container.querySelectorAll('input[name="notificationTrigger"]').forEach(function (radio) {
      radio.addEventListener('change', function () {
        if (!radio.checked) return;
        self.notificationManager.setTriggerMode(radio.value);
        Lumeno.Utils.showMessage(self.text('notification.triggerModeUpdated', '通知觸發模式已更新'), 'success');
      });
    });
    this.testButton.addEventListener('click', function () { self.notificationManager.testNotification(); });
    window.document.addEventListener('visibilitychange', function () { self.updateStatusLine(); });
  };

  // The icon sits outside the translated text, so a translation pass of the
  // page keeps it.
  NotificationSettings.prototype.updateStatusLine = function () {
    var line = this.statusLine;
    if (!line) return;
    var document = window.document;
    var settings = this.notificationManager.getSettings();
    var status = !settings.browserSupported ? null : STATUS[settings.permission] || STATUS.other;
    line.textContent = '';
    line.className = 'permission-status ' + (status ? status.className : 'status-unsupported');
    if (status) {
      var icon = document.createElement('span');
      icon.className = 'permission-status-icon';
      icon.textContent = status.icon + ' ';
      line.appendChild(icon);
    }
    var label = document.createElement('span');
    var key = status ? status.key : 'notification.notSupported';
    label.setAttribute('data-i18n', key);
    label.textContent = this.text(key, status ? status.fallback : '');
    line.appendChild(label);
    this.toggle.disabled = !settings.browserSupported;
  };

  NotificationSettings.prototype.refresh = function () {
    if (!this.toggle) return;
    var settings = this.notificationManager.getSettings();
    this.toggle.classList.toggle('active', settings.enabled);
    this.updateStatusLine();
    var shown = settings.enabled && settings.permission === 'granted';
    this.triggerSection.style.display = shown ? 'block' : 'none';
    this.actionsSection.style.display = shown ? 'block' : 'none';
    var mode = MODES.indexOf(settings.triggerMode) >= 0 ? settings.triggerMode : 'focusLost';
    var radio = this.container.querySelector('input[name="notificationTrigger"][value="' + mode + '"]');
    if (radio) radio.checked = true;
  };

  NotificationSettings.prototype.handleToggle = function () {
    var self = this;
    var manager = this.notificationManager;
    if (this.toggle.classList.contains('active')) {
      manager.disable();
      Lumeno.Utils.showMessage(this.text('notification.disabled', '通知已關閉'), 'info');
      this.refresh();
      return Promise.resolve();
    }
    return Promise.resolve().then(function () { return manager.enable(); }).then(function (enabled) {
      if (enabled) {
        Lumeno.Utils.showMessage(self.text('notification.enabled', '通知已啟用 ✅'), 'success');
        self.refresh();
        return;
      }
      self.toggle.classList.remove('active');
      self.updateStatusLine();
      if (manager.getSettings().permission === 'denied') {
        Lumeno.Utils.showMessage(self.text('notification.permissionDenied', '瀏覽器已封鎖通知，請在瀏覽器設定中允許'), 'error');
      } else {
        Lumeno.Utils.showMessage(self.text('notification.permissionRequired', '需要通知權限才能啟用此功能'), 'warning');
      }
    }, function (error) {
      console.error('❌ 啟用通知失敗:', error);
      Lumeno.Utils.showMessage(self.text('notification.enableFailed', '啟用通知失敗'), 'error');
    });
  };

  Lumeno.NotificationSettings = NotificationSettings;
})(window);
