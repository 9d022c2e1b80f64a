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
    // The height it starts at is read at the observer's first report, once
    // the page is laid out anyway: reading it here would lay out the whole
    // page in the middle of its start.
    this.registeredTextareas.set(element, { elementId: elementId, settingKey: settingKey, lastHeight: null });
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
    if (record.lastHeight === null) {
      record.lastHeight = element.offsetHeight;  // the first observation is not a change
      return;
    }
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

(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  // The bar between the summary and the answer form in the stacked layout.
  // The summary takes the room the form leaves: by default up to all of it,
  // so the answer box and the submit button stay in view; dragging the bar (or its
  // arrow keys) chooses a smaller summary, kept in the settings. A chosen
  // height never pushes the form out of the window: it gives way when the
  // window is smaller or the form grows.
  var MIN_HEIGHT = 72;
  var KEY_STEP = 24;

  function SummarySplitter(options) {
    var opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.settingKey = opts.settingKey || 'summaryPanelHeight';
    this.debounceDelay = opts.debounceDelay > 0 ? opts.debounceDelay : 500;
    this.handle = null;
    this.content = null;
    this.tab = null;
    this.form = null;
    this.chosen = null;
    this.drag = null;
    this.saveTimer = null;
    this.observers = [];
    this.layout = this.layout.bind(this);
    this.onPointerDown = this.onPointerDown.bind(this);
    this.onPointerMove = this.onPointerMove.bind(this);
    this.onPointerUp = this.onPointerUp.bind(this);
    this.onKeyDown = this.onKeyDown.bind(this);
  }

  var proto = SummarySplitter.prototype;

  proto.initialize = function (ids) {
    var names = ids || {};
    var document = window.document;
    this.handle = document.getElementById(names.handle || 'summarySplitter');
    this.content = document.getElementById(names.content || 'combinedSummaryContent');
    this.tab = document.getElementById(names.tab || 'tab-combined');
    this.form = this.tab && this.tab.querySelector('.feedback-section');
    if (!this.handle || !this.content || !this.tab || !this.form) return false;
    var settings = this.settingsManager;
    var stored = settings && typeof settings.get === 'function' ? settings.get(this.settingKey) : null;
    this.chosen = typeof stored === 'number' && stored > 0 ? stored : null;

    this.handle.addEventListener('pointerdown', this.onPointerDown);
    this.handle.addEventListener('keydown', this.onKeyDown);
    window.addEventListener('resize', this.layout);
    var self = this;
    var observed = typeof window.ResizeObserver === 'function';
    // The form grows and shrinks with its notices, the body class follows the layout setting.
    if (observed) {
      var resized = new window.ResizeObserver(function () { self.layout(); });
      resized.observe(this.form);
      resized.observe(this.tab);
      this.observers.push(resized);
    }
    if (typeof window.MutationObserver === 'function') {
      var layoutMode = new window.MutationObserver(function () { self.layout(); });
      layoutMode.observe(document.body, { attributes: true, attributeFilter: ['class'] });
      this.observers.push(layoutMode);
    }
    // The observer's first report, made once the page is laid out anyway and
    // before it is drawn, sizes the summary; reading the boxes here would lay
    // the whole page out in the middle of the start.
    if (!observed) this.layout();
    return true;
  };

  proto.stacked = function () {
    return window.document.body.classList.contains('layout-combined-vertical') && this.tab.classList.contains('active');
  };

  // The tallest summary that keeps the whole form inside the tab's visible box.
  proto.largest = function () {
    var tab = this.tab.getBoundingClientRect();
    var style = window.getComputedStyle(this.tab);
    var inner = tab.bottom - (parseFloat(style.paddingBottom) || 0) - (parseFloat(style.borderBottomWidth) || 0);
    var formBottom = this.form.getBoundingClientRect().bottom + this.tab.scrollTop;
    var current = this.content.getBoundingClientRect().height;
    return Math.max(MIN_HEIGHT, Math.floor(current + inner - formBottom));
  };

  // A chosen height holds; otherwise a short summary keeps its own height
  // and a long one stops at `height`.
  proto.apply = function (height, chosen) {
    this.content.style.height = chosen ? height + 'px' : '';
    this.content.style.maxHeight = height + 'px';
    this.handle.setAttribute('aria-valuenow', String(Math.round(this.content.getBoundingClientRect().height)));
  };

  proto.layout = function () {
    if (!this.content) return;
    if (!this.stacked()) {
      // Side by side, or on another tab: the style sheet sizes the summary.
      if (!window.document.body.classList.contains('layout-combined-vertical')) {
        this.content.style.height = '';
        this.content.style.maxHeight = '';
      }
      return;
    }
    var largest = this.largest();
    this.handle.setAttribute('aria-valuemin', String(MIN_HEIGHT));
    this.handle.setAttribute('aria-valuemax', String(largest));
    var wanted = this.chosen === null ? largest : this.chosen;
    this.apply(Math.max(MIN_HEIGHT, Math.min(wanted, largest)), this.chosen !== null);
  };

  proto.choose = function (height) {
    var largest = this.largest();
    this.chosen = Math.round(Math.max(MIN_HEIGHT, Math.min(height, largest)));
    this.apply(this.chosen, true);
    this.scheduleSave();
  };

  proto.onPointerDown = function (event) {
    if (!this.stacked() || (event.button !== undefined && event.button !== 0)) return;
    // No text selection on the way, and the moves come here even off the bar.
    event.preventDefault();
    this.drag = { y: event.clientY, height: this.content.getBoundingClientRect().height, id: event.pointerId };
    if (typeof this.handle.setPointerCapture === 'function') {
      try { this.handle.setPointerCapture(event.pointerId); } catch (error) { /* a synthetic pointer */ }
    }
    this.handle.classList.add('dragging');
    this.handle.addEventListener('pointermove', this.onPointerMove);
    this.handle.addEventListener('pointerup', this.onPointerUp);
    this.handle.addEventListener('pointercancel', this.onPointerUp);
  };

  proto.onPointerMove = function (event) {
    if (!this.drag) return;
    this.choose(this.drag.height + event.clientY - this.drag.y);
  };

  proto.onPointerUp = function () {
    if (!this.drag) return;
    this.drag = null;
    this.handle.classList.remove('dragging');
    this.handle.removeEventListener('pointermove', this.onPointerMove);
    this.handle.removeEventListener('pointerup', this.onPointerUp);
    this.handle.removeEventListener('pointercancel', this.onPointerUp);
  };

  proto.onKeyDown = function (event) {
    if (!this.stacked()) return;
    var height = this.content.getBoundingClientRect().height;
    var moves = { ArrowUp: height - KEY_STEP, ArrowDown: height + KEY_STEP, Home: MIN_HEIGHT, End: Infinity };
    if (!Object.prototype.hasOwnProperty.call(moves, event.key)) return;
    event.preventDefault();
    this.choose(moves[event.key]);
  };

  // One save per settled move.
  proto.scheduleSave = function () {
    var self = this;
    if (this.saveTimer) window.clearTimeout(this.saveTimer);
    this.saveTimer = window.setTimeout(function () {
      self.saveTimer = null;
      var settings = self.settingsManager;
      if (settings && typeof settings.set === 'function' && settings.get(self.settingKey) !== self.chosen) {
        settings.set(self.settingKey, self.chosen);
      }
    }, this.debounceDelay);
  };

  proto.destroy = function () {
    if (this.saveTimer) window.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.onPointerUp();
    this.observers.forEach(function (observer) { observer.disconnect(); });
    this.observers = [];
    window.removeEventListener('resize', this.layout);
    if (this.handle) {
      this.handle.removeEventListener('pointerdown', this.onPointerDown);
      this.handle.removeEventListener('keydown', this.onKeyDown);
    }
  };

  SummarySplitter.MIN_HEIGHT = MIN_HEIGHT;
  Lumeno.SummarySplitter = SummarySplitter;
})(window);
