(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var QUALITY_BARS = { excellent: 3, good: 2, fair: 1, poor: 0, unknown: 0 };
  var COMPACT_TEXT_KEYS = {
    connected: 'connectionMonitor.connected',
    connecting: 'connectionMonitor.connecting',
    disconnected: 'connectionMonitor.disconnected',
    reconnecting: 'connectionMonitor.reconnecting'
  };

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function pad(value) {
    return value < 10 ? '0' + value : String(value);
  }

  function qualityOf(latency) {
    if (latency < 50) return 'excellent';
    if (latency < 100) return 'good';
    if (latency < 200) return 'fair';
    return 'poor';
  }

  function ConnectionMonitor(options) {
    var opts = options || {};
    this.isMonitoring = false;
    this.connectionStartTime = null;
    this.lastPingTime = null;
    this.latencyHistory = [];
    this.maxLatencyHistory = 20;
    this.currentLatency = 0;
    this.averageLatency = 0;
    this.connectionQuality = 'unknown';
    this.reconnectCount = 0;
    this.messageCount = 0;
    this.onStatusChange = typeof opts.onStatusChange === 'function' ? opts.onStatusChange : null;
    this.onQualityChange = typeof opts.onQualityChange === 'function' ? opts.onQualityChange : null;

    var document = window.document;
    this.statusIcon = document.querySelector('.status-icon');
    this.statusText = document.querySelector('.status-text');
    this.latencyIndicator = document.querySelector('.latency-indicator');
    this.connectionTimeElement = document.querySelector('.connection-time');
    this.reconnectCountElement = document.querySelector('.reconnect-count');
    this.messageCountElement = document.getElementById('messageCount');
    this.latencyDisplay = document.getElementById('latencyDisplay');
    this.signalBars = Array.prototype.slice.call(document.querySelectorAll('.signal-bar'));
    this.sessionCopies = watchSessionCopies();
    this.updateDisplay();
  }

  var SESSION_COPIES = [['sessionCount', 'statsSessionCount'], ['sessionStatusText', 'statsSessionStatus']];

  // The session panel redraws on its own schedule, after the message that
  // caused it was counted here; copying only on this panel's redraw would show
  // the previous session's count and status until the next heartbeat.
  function watchSessionCopies() {
    if (typeof window.MutationObserver !== 'function') return null;
    var observer = new window.MutationObserver(function () {
      SESSION_COPIES.forEach(function (pair) { copyText(pair[0], pair[1]); });
    });
    SESSION_COPIES.forEach(function (pair) {
      var source = window.document.getElementById(pair[0]);
      if (source) observer.observe(source, { childList: true, characterData: true, subtree: true });
    });
    return observer;
  }

  // `details.attempt`: the number of the reconnection under way, kept so
  // that every text naming it, in any language, says that number.
  ConnectionMonitor.prototype.updateConnectionStatus = function (status, message, details) {
    var document = window.document;
    this.reconnectAttempt = status === 'reconnecting' && details && details.attempt > 0 ? details.attempt : null;
    if (this.statusText) {
      var statusUtils = Lumeno.StatusUtils;
      this.statusText.textContent = message ||
        (statusUtils ? statusUtils.getConnectionStatusText(status, this.reconnectAttempt) : status);
      markAttempt(this.statusText, this.reconnectAttempt);
    }
    if (this.statusIcon) {
      var pulsing = status === 'connecting' || status === 'reconnecting';
      this.statusIcon.className = 'status-icon' + (pulsing ? ' pulse' : '');
    }
    var indicator = document.querySelector('.connection-indicator');
    if (indicator) indicator.className = 'connection-indicator ' + status;
    this.updateCompactIndicator(status);

    if (status === 'connected') this.startMonitoring();
    else if (status === 'disconnected' || status === 'error') this.stopMonitoring();
    else if (status === 'reconnecting') this.reconnectCount += 1;

    this.updateDisplay();
    if (this.onStatusChange) this.onStatusChange(status, message);
  };

  ConnectionMonitor.prototype.updateCompactIndicator = function (status) {
    var compact = window.document.getElementById('connectionStatusMinimal');
    if (!compact) return;
    compact.className = 'connection-status-compact ' + status;
    var text = compact.querySelector('.status-text');
    if (!text) return;
    var key = Object.prototype.hasOwnProperty.call(COMPACT_TEXT_KEYS, status)
      ? COMPACT_TEXT_KEYS[status] : 'connectionMonitor.unknown';
    text.setAttribute('data-i18n', key);
    markAttempt(text, this.reconnectAttempt);
    var params = this.reconnectAttempt ? { attempt: this.reconnectAttempt } : null;
    var i18n = window.i18nManager;
    if (i18n && typeof i18n.t === 'function') text.textContent = params ? i18n.t(key, params) : i18n.t(key);
  };

  // The translator fills a text's placeholders from this attribute when it
  // says the text again in another language.
  function markAttempt(element, attempt) {
    if (attempt) element.setAttribute('data-i18n-params', JSON.stringify({ attempt: attempt }));
    else element.removeAttribute('data-i18n-params');
  }

  ConnectionMonitor.prototype.startMonitoring = function () {
    if (this.isMonitoring) return;
    this.isMonitoring = true;
    this.connectionStartTime = Date.now();
    this.reconnectCount = 0;
    this.messageCount = 0;
    this.latencyHistory = [];
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.stopMonitoring = function () {
    this.isMonitoring = false;
    this.connectionStartTime = null;
    this.lastPingTime = null;
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.recordPing = function () {
    this.lastPingTime = Date.now();
  };

  // The ping time is kept, so a repeated answer to one heartbeat measures from the same send.
  ConnectionMonitor.prototype.recordPong = function () {
    if (!this.lastPingTime) return;
    var latency = Date.now() - this.lastPingTime;
    this.currentLatency = latency;
    this.latencyHistory.push(latency);
    if (this.latencyHistory.length > this.maxLatencyHistory) {
      this.latencyHistory.splice(0, this.latencyHistory.length - this.maxLatencyHistory);
    }
    var sum = this.latencyHistory.reduce(function (total, value) { return total + value; }, 0);
    this.averageLatency = sum / this.latencyHistory.length;

    var quality = qualityOf(this.averageLatency);
    if (quality !== this.connectionQuality) {
      this.connectionQuality = quality;
      this.updateSignalBars();
      if (this.onQualityChange) this.onQualityChange(quality, this.averageLatency);
    }
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.recordMessage = function () {
    this.messageCount += 1;
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.formatConnectionTime = function () {
    if (!this.isMonitoring || !this.connectionStartTime) return '--:--';
    var seconds = Math.floor((Date.now() - this.connectionStartTime) / 1000);
    return pad(Math.floor(seconds / 60)) + ':' + pad(seconds % 60);
  };

  ConnectionMonitor.prototype.updateSignalBars = function () {
    var active = QUALITY_BARS[this.connectionQuality] || 0;
    this.signalBars.forEach(function (bar, index) {
      bar.classList.toggle('active', index < active);
    });
  };

  ConnectionMonitor.prototype.updateDisplay = function () {
    var document = window.document;
    var latencyText = this.currentLatency ? this.currentLatency + 'ms' : '--ms';
    var connectionTime = this.formatConnectionTime();

    setText(this.latencyIndicator, t('connectionMonitor.latency', '延遲') + ': ' + latencyText);
    setText(this.connectionTimeElement, t('connectionMonitor.connectionTime', '連線時間') + ': ' + connectionTime);
    setText(this.reconnectCountElement, t('connectionMonitor.reconnectCount', '重連') + ': ' +
      this.reconnectCount + ' ' + t('connectionMonitor.times', '次'));
    setText(this.messageCountElement, String(this.messageCount));
    setText(this.latencyDisplay, latencyText);

    setText(document.getElementById('statsLatency'), latencyText);
    setText(document.getElementById('statsConnectionTime'), connectionTime);
    setText(document.getElementById('statsReconnectCount'), String(this.reconnectCount));
    setText(document.getElementById('statsMessageCount'), String(this.messageCount));
    SESSION_COPIES.forEach(function (pair) { copyText(pair[0], pair[1]); });
  };

  ConnectionMonitor.prototype.getConnectionStats = function () {
    return {
      isMonitoring: this.isMonitoring,
      connectionTime: this.isMonitoring && this.connectionStartTime ? Date.now() - this.connectionStartTime : 0,
      currentLatency: this.currentLatency,
      averageLatency: Math.round(this.averageLatency),
      connectionQuality: this.connectionQuality,
      reconnectCount: this.reconnectCount,
      messageCount: this.messageCount,
      latencyHistory: this.latencyHistory.slice()
    };
  };

  ConnectionMonitor.prototype.resetStats = function () {
    this.latencyHistory = [];
    this.currentLatency = 0;
    this.averageLatency = 0;
    this.connectionQuality = 'unknown';
    this.reconnectCount = 0;
    this.messageCount = 0;
    this.updateSignalBars();
    this.updateDisplay();
  };

  ConnectionMonitor.prototype.cleanup = function () {
    this.stopMonitoring();
    this.statusIcon = null;
    this.statusText = null;
    this.latencyIndicator = null;
    this.connectionTimeElement = null;
    this.reconnectCountElement = null;
    this.messageCountElement = null;
    this.latencyDisplay = null;
    this.signalBars = [];
    if (this.sessionCopies) this.sessionCopies.disconnect();
    this.sessionCopies = null;
  };

  function setText(element, text) {
    if (element) element.textContent = text;
  }

  function copyText(fromId, toId) {
    var from = window.document.getElementById(fromId);
    var to = window.document.getElementById(toId);
    if (from && to) to.textContent = from.textContent;
  }

  // --- Backend watch: what follows the WebSocket manager's last attempt. ---
  //
  // The backend's /health is asked every `probeInterval` ms. An answer after
  // silence means the backend is back: `onBack` (the manager connects again).
  // A backend that answers from the start is there but refuses the socket;
  // trying again would fail the same way, so the page stays as it is. A
  // backend silent for `giveUpAfter` ms has ended with its server, and a
  // window left on it would wait forever and hide the window of the next
  // server: `onSilent()` marks the start of each silence, `onGone(seconds)`
  // lets the page say that the window closes, and `closeDelay` ms later
  // `onClose` closes the window. Probing goes on until the backend is back
  // or `stop()`, so a page the browser does not let close still comes back.

  var PROBE_INTERVAL = 5000;
  var GIVE_UP_AFTER = 30000;
  var CLOSE_DELAY = 10000;

  function noop() {}

  function BackendWatch(options) {
    var opts = options || {};
    this.healthUrl = opts.healthUrl || window.location.origin + '/health';
    this.probeInterval = opts.probeInterval || PROBE_INTERVAL;
    this.giveUpAfter = opts.giveUpAfter || GIVE_UP_AFTER;
    this.closeDelay = opts.closeDelay || CLOSE_DELAY;
    this.onBack = opts.onBack || noop;
    this.onSilent = opts.onSilent || noop;
    this.onGone = opts.onGone || noop;
    this.onClose = opts.onClose || function () { window.close(); };
    this.running = false;
    // Start of the current silence (ms), or null while /health answers.
    this.silentSince = null;
    this.wasSilent = false;
    this.closing = false;
    this._probeTimer = null;
    this._closeTimer = null;
    // Bumped by start and stop, so the answer of a probe from an earlier run is dropped.
    this._run = 0;
  }

  BackendWatch.prototype.start = function () {
    if (this.running) return;
    this.running = true;
    this._run += 1;
    this.silentSince = null;
    this.wasSilent = false;
    this.probe();
  };

  BackendWatch.prototype.stop = function () {
    this.running = false;
    this._run += 1;
    this.closing = false;
    if (this._probeTimer) window.clearTimeout(this._probeTimer);
    if (this._closeTimer) window.clearTimeout(this._closeTimer);
    this._probeTimer = null;
    this._closeTimer = null;
  };

  BackendWatch.prototype.probe = function () {
    var self = this;
    var run = this._run;
    this._probeTimer = null;
    this.askHealth().then(function (answered) {
      if (run !== self._run) return;
      if (answered && self.wasSilent) {
        self.stop();
        self.onBack();
        return;
      }
      if (answered) self.silentSince = null;
      else self.noteSilence();
      self._probeTimer = window.setTimeout(function () { self.probe(); }, self.probeInterval);
    });
  };

  BackendWatch.prototype.noteSilence = function () {
    this.wasSilent = true;
    if (this.silentSince === null) {
      this.silentSince = Date.now();
      this.onSilent();
    }
    if (this.closing || Date.now() - this.silentSince < this.giveUpAfter) return;
    var self = this;
    this.closing = true;
    this.onGone(Math.round(this.closeDelay / 1000));
    this._closeTimer = window.setTimeout(function () {
      self._closeTimer = null;
      self.onClose();
    }, this.closeDelay);
  };

  // Resolves true for a 2xx answer, false for anything else, never rejects.
  // Without fetch there is no asking: the backend counts as silent.
  BackendWatch.prototype.askHealth = function () {
    if (typeof window.fetch !== 'function') return Promise.resolve(false);
    var controller = typeof window.AbortController === 'function' ? new window.AbortController() : null;
    var timer = window.setTimeout(function () { if (controller) controller.abort(); }, this.probeInterval);
    return window.fetch(this.healthUrl, { cache: 'no-store', signal: controller ? controller.signal : undefined })
      .then(function (response) { return !!response.ok; }, function () { return false; })
      .then(function (answered) {
        window.clearTimeout(timer);
        return answered;
      });
  };

  // --- Backend access: whether the backend still takes this page's key. ---
  //
  // A server that stopped and started again on its port answers /health but
  // refuses everything else with 401: each run has a key of its own, and this
  // page holds the last run's. `check()` resolves 'refused' then, 'admitted'
  // for any other answer, 'silent' when nothing answers.
  // `addressFromShell()` resolves the backend's keyed address as the shell
  // reads it again from the server's address file, or '' without a shell.

  var ACCESS_TIMEOUT = 5000;
  // Any keyed path is refused before it is routed; this one answers little else.
  var KEYED_PATH = '/api/log-level';

  function BackendAccess(options) {
    var opts = options || {};
    this.origin = opts.origin || window.location.origin;
    this.timeout = opts.timeout || ACCESS_TIMEOUT;
  }

  BackendAccess.prototype.check = function () {
    return this.statusOf(KEYED_PATH).then(function (status) {
      if (status === 401) return 'refused';
      return status ? 'admitted' : 'silent';
    });
  };

  // The status of a GET of `path`, or 0 when nothing answered in time.
  BackendAccess.prototype.statusOf = function (path) {
    if (typeof window.fetch !== 'function') return Promise.resolve(0);
    var controller = typeof window.AbortController === 'function' ? new window.AbortController() : null;
    var timer = window.setTimeout(function () { if (controller) controller.abort(); }, this.timeout);
    return window.fetch(this.origin + path, { cache: 'no-store', signal: controller ? controller.signal : undefined })
      .then(function (response) { return response.status; }, function () { return 0; })
      .then(function (status) {
        window.clearTimeout(timer);
        return status;
      });
  };

  BackendAccess.prototype.addressFromShell = function () {
    var bridge = window.__BRENVAR__;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return Promise.resolve('');
    return Promise.resolve()
      .then(function () { return bridge.core.invoke('get_backend_url'); })
      .then(function (url) { return typeof url === 'string' ? url : ''; }, function () { return ''; });
  };

  Lumeno.ConnectionMonitor = ConnectionMonitor;
  Lumeno.BackendWatch = BackendWatch;
  Lumeno.BackendAccess = BackendAccess;
})(window);
