(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Utils = Lumeno.Utils || {};

  var SESSION_STATUS_TEXTS = {
    waiting: ['connectionMonitor.waiting', '等待回饋'],
    waiting_for_feedback: ['connectionMonitor.waiting', '等待回饋'],
    active: ['status.processing.title', '進行中'],
    feedback_submitted: ['status.submitted.title', '已提交回饋'],
    completed: ['status.completed.title', '已完成'],
    timeout: ['session.timeout', '已逾時'],
    error: ['status.error', '錯誤'],
    // Its own key: the timeout's text would call a replaced session timed out.
    expired: ['session.expired', '已過期'],
    cancelled: ['session.cancelled', '已取消'],
    stopped: ['session.stopped', '服務已停止'],
    connecting: ['connectionMonitor.connecting', '連接中'],
    connected: ['connectionMonitor.connected', '已連接'],
    disconnected: ['connectionMonitor.disconnected', '已斷開'],
    processing: ['status.processing.title', '處理中'],
    ready: ['connectionMonitor.connected', '就緒'],
    // The user closed the window of a waiting session without answering.
    closed: ['session.windowClosed', '視窗已關閉']
  };

  var CONNECTION_STATUS_TEXTS = {
    connecting: ['connectionMonitor.connecting', '連接中'],
    connected: ['connectionMonitor.connected', '已連接'],
    disconnected: ['connectionMonitor.disconnected', '已斷開'],
    reconnecting: ['connectionMonitor.reconnecting', '重連中'],
    error: ['status.error', '連接錯誤']
  };

  var STATUS_COLOR_MAP = {
    waiting: '#9c27b0',
    waiting_for_feedback: '#9c27b0',
    active: '#2196f3',
    feedback_submitted: '#4caf50',
    completed: '#4caf50',
    timeout: '#ff5722',
    error: '#f44336',
    expired: '#757575',
    cancelled: '#757575',
    stopped: '#757575',
    connecting: '#ff9800',
    connected: '#4caf50',
    disconnected: '#757575',
    reconnecting: '#9c27b0',
    processing: '#2196f3',
    ready: '#4caf50',
    closed: '#757575'
  };
  var DEFAULT_COLOR = '#757575';

  var CONNECTION_QUALITY_LEVELS = [
    { level: 'excellent', threshold: 50, color: '#4caf50' },
    { level: 'good', threshold: 100, color: '#8bc34a' },
    { level: 'fair', threshold: 200, color: '#ff9800' },
    { level: 'poor', threshold: Infinity, color: '#f44336' }
  ];
  var QUALITY_FALLBACK_LABELS = {
    excellent: '優秀', good: '良好', fair: '一般', poor: '較差', unknown: '未知'
  };

  // A call the agent cancelled and one the stopping service answered end their
  // session too, so the history takes them like the others.
  var COMPLETED_STATUSES = ['completed', 'feedback_submitted', 'timeout', 'error', 'expired', 'closed',
    'cancelled', 'stopped'];
  var STATUS_CLASSES = ['waiting', 'active', 'completed', 'error', 'connecting', 'connected',
    'disconnected', 'reconnecting', 'processing', 'ready', 'closed', 'expired', 'timeout',
    'feedback_submitted', 'cancelled', 'stopped'];

  function has(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key);
  }

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  // A status this table does not know stays as it is.
  function lookup(table, status, params) {
    if (!has(table, status)) return status;
    return t(table[status][0], table[status][1], params);
  }

  var StatusUtils = {
    STATUS_COLOR_MAP: STATUS_COLOR_MAP,
    CONNECTION_QUALITY_LEVELS: CONNECTION_QUALITY_LEVELS,
    COMPLETED_STATUSES: COMPLETED_STATUSES,

    getSessionStatusText: function (status) {
      return lookup(SESSION_STATUS_TEXTS, status);
    },

    // `attempt`: the number of the reconnection under way, which the
    // reconnecting text names (the first when not given).
    getConnectionStatusText: function (status, attempt) {
      if (status === 'reconnecting' && attempt > 0) {
        return t('connectionMonitor.reconnecting', '重連中... (第{attempt}次)', { attempt: attempt });
      }
      // Never a placeholder left unfilled.
      var params = status === 'reconnecting' ? { attempt: 1 } : undefined;
      return lookup(CONNECTION_STATUS_TEXTS, status, params);
    },

    getStatusText: function (status) {
      if (!status) return t('sessionManagement.sessionDetails.unknown', '未知');
      var sessionText = this.getSessionStatusText(status);
      if (sessionText !== status) return sessionText;
      var connectionText = this.getConnectionStatusText(status);
      if (connectionText !== status) return connectionText;
      return status;
    },

    getStatusColor: function (status) {
      return status && has(STATUS_COLOR_MAP, status) ? STATUS_COLOR_MAP[status] : DEFAULT_COLOR;
    },

    getConnectionQualityLabel: function (level) {
      return t('connectionMonitor.quality.' + level, has(QUALITY_FALLBACK_LABELS, level) ? QUALITY_FALLBACK_LABELS[level] : level);
    },

    calculateConnectionQuality: function (latency) {
      if (typeof latency !== 'number' || isNaN(latency) || latency < 0) {
        return { level: 'unknown', label: this.getConnectionQualityLabel('unknown'), color: DEFAULT_COLOR };
      }
      for (var i = 0; i < CONNECTION_QUALITY_LEVELS.length; i++) {
        var entry = CONNECTION_QUALITY_LEVELS[i];
        if (latency < entry.threshold) {
          return { level: entry.level, label: this.getConnectionQualityLabel(entry.level), color: entry.color };
        }
      }
      return null; // unreachable: the last threshold is infinite
    },

    isCompletedStatus: function (status) {
      return COMPLETED_STATUSES.indexOf(status) !== -1;
    },

    updateStatusIndicator: function (element, status, options) {
      if (!element) return false;
      var opts = options || {};
      if (opts.updateText !== false) element.textContent = this.getStatusText(status);
      if (opts.updateColor !== false) element.style.color = this.getStatusColor(status);
      if (opts.updateClass !== false) {
        STATUS_CLASSES.forEach(function (name) { element.classList.remove(name); });
        // classList rejects words with white space; such a status keeps no class
        if (status && /^\S+$/.test(status)) element.classList.add(status);
      }
      return true;
    }
  };

  Lumeno.StatusUtils = StatusUtils;
  Lumeno.Utils.Status = StatusUtils;
})(window);
