(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var FALLBACK_MIN_HEIGHT = 150;

  // The computed min-height in pixels; 150 when it is "none", "auto" or the like.
  function minimumHeight(element) {
    var value = window.getComputedStyle(element).minHeight;
    var pixels = parseInt(value, 10);
    return isNaN(pixels) ? FALLBACK_MIN_HEIGHT : pixels;
  }

  function TextareaHeightManager(options) {
    var opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.debounceDelay = opts.debounceDelay > 0 ? opts.debounceDelay : 500;
    this.registeredTextareas = new Map();
    this.resizeObserver = null;
    this.debounceTimers = new Map();
  }

  TextareaHeightManager.prototype.initialize = function () {
    var self = this;
    if (typeof window.ResizeObserver !== 'function') {
      console.warn('⚠️ 瀏覽器不支援 ResizeObserver，文字框高度只會套用、不會保存');
      return;
    }
    this.resizeObserver = new window.ResizeObserver(function (entries) {
      entries.forEach(function (entry) { self.scheduleSave(entry.target); });
    });
  };

  TextareaHeightManager.prototype.registerTextarea = function (elementId, settingKey) {
    var element = window.document.getElementById(elementId);
    if (!element || element.tagName !== 'TEXTAREA') {
      console.warn('⚠️ 找不到文字框或元素不是 textarea:', elementId);
      return false;
    }
    this.applyStoredHeight(element, settingKey);
    this.registeredTextareas.set(element, {
      elementId: elementId, settingKey: settingKey, lastHeight: element.offsetHeight
    });
    if (this.resizeObserver) this.resizeObserver.observe(element);
    return true;
  };

  TextareaHeightManager.prototype.applyStoredHeight = function (element, settingKey) {
    var settings = this.settingsManager;
    if (!settings || typeof settings.get !== 'function') return;
    var stored = settings.get(settingKey);
    if (typeof stored !== 'number' || !(stored > 0)) return;
    element.style.height = Math.max(stored, minimumHeight(element)) + 'px';
  };

  // One save per settled drag, and none when the height ends where it was saved.
  TextareaHeightManager.prototype.scheduleSave = function (element) {
    var self = this;
    var record = this.registeredTextareas.get(element);
    if (!record) return;
    this.cancelSave(record.settingKey);
    this.debounceTimers.set(record.settingKey, window.setTimeout(function () {
      self.debounceTimers.delete(record.settingKey);
      var height = element.offsetHeight;
      if (height === record.lastHeight) return;
      record.lastHeight = height;
      var settings = self.settingsManager;
      if (settings && typeof settings.set === 'function') settings.set(record.settingKey, height);
    }, this.debounceDelay));
  };

  TextareaHeightManager.prototype.cancelSave = function (settingKey) {
    if (!this.debounceTimers.has(settingKey)) return;
    window.clearTimeout(this.debounceTimers.get(settingKey));
    this.debounceTimers.delete(settingKey);
  };

  TextareaHeightManager.prototype.unregisterTextarea = function (elementId) {
    var self = this;
    var found = false;
    this.registeredTextareas.forEach(function (record, element) {
      if (record.elementId !== elementId) return;
      if (self.resizeObserver) self.resizeObserver.unobserve(element);
      self.cancelSave(record.settingKey);
      self.registeredTextareas.delete(element);
      found = true;
    });
    return found;
  };

  TextareaHeightManager.prototype.destroy = function () {
    this.debounceTimers.forEach(function (timer) { window.clearTimeout(timer); });
    this.debounceTimers.clear();
    if (this.resizeObserver) this.resizeObserver.disconnect();
    this.resizeObserver = null;
    this.registeredTextareas.clear();
  };

  Lumeno.TextareaHeightManager = TextareaHeightManager;
})(window);
