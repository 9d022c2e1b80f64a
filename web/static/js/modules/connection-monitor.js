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

  function t(key, fallback) {
    var i18n = window.i18nManager;
    return i18n && typeof i18n.t === 'function' ? i18n.t(key, fallback) : fallback;
  }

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
    this.updateDisplay();
  }

  ConnectionMonitor.prototype.updateConnectionStatus = function (status, message) {
    var document = window.document;
    if (this.statusText) {
      var statusUtils = Lumeno.StatusUtils;
      this.statusText.textContent = message ||
        (statusUtils ? statusUtils.getConnectionStatusText(status) : status);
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
    var i18n = window.i18nManager;
    if (i18n && typeof i18n.t === 'function') text.textContent = i18n.t(key);
  };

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
    copyText('sessionCount', 'statsSessionCount');
    copyText('sessionStatusText', 'statsSessionStatus');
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
  };

  function setText(element, text) {
    if (element) element.textContent = text;
  }

  function copyText(fromId, toId) {
    var from = window.document.getElementById(fromId);
    var to = window.document.getElementById(toId);
    if (from && to) to.textContent = from.textContent;
  }

  Lumeno.ConnectionMonitor = ConnectionMonitor;
})(window);
