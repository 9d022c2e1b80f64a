(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var CONSTANTS = (Lumeno.Utils && Lumeno.Utils.CONSTANTS) || {};

  var WS_OPEN = 1;
  var BASE_RECONNECT_DELAY = CONSTANTS.DEFAULT_RECONNECT_DELAY || 1000;
  var MAX_RECONNECT_DELAY = 30000;
  var SESSION_REPLACED_REASON = '會話更新';
  var SESSION_REPLACED_DELAY = 200;
  var ONLINE_RECONNECT_DELAY = 1000;
  var PENDING_SUBMISSION_DELAY = 100;
  var LOGIN_POLL_INTERVAL = 10000;
  var TIMEOUT_CLOSE_DELAY = 3000;
  var TIMEOUT_WARNING_SECONDS = 60;

  // Messages the manager re-publishes as page events, with the detail each carries.
  var PAGE_EVENTS = {
    countdown_start: function (d) { return { seconds: d.seconds }; },
    countdown_stop: null,
    countdown_expired: null,
    auto_feedback_submitted: function (d) { return { feedback: d.feedback, mode: d.mode }; },
    agent_evaluating: null,
    agent_cancelled: null,
    agent_reply: function (d) {
      return {
        content: textOrEmpty(d.content),
        evaluation: textOrEmpty(d.evaluation),
        needs_user_decision: d.needs_user_decision === true,
        is_valid: d.is_valid !== false,
        success: d.success !== false,
        error: textOrEmpty(d.error),
        messageCode: textOrEmpty(d.messageCode),
        params: d.params && typeof d.params === 'object' ? d.params : {}
      };
    },
    agent_timeout: function (d) {
      return {
        message: textOrEmpty(d.message), messageCode: textOrEmpty(d.messageCode),
        params: d.params && typeof d.params === 'object' ? d.params : {}
      };
    },
    agent_setup_required: function (d) {
      return {
        message: textOrEmpty(d.message), messageCode: textOrEmpty(d.messageCode), retry: d.retry !== false,
        instructions: Array.isArray(d.instructions) ? d.instructions : []
      };
    }
  };

  function textOrEmpty(value) {
    return value == null ? '' : value;
  }

  function i18n() {
    var manager = window.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function WebSocketManager(options) {
    var opts = options || {};
    this.maxReconnectAttempts = opts.maxReconnectAttempts || CONSTANTS.MAX_RECONNECT_ATTEMPTS || 5;
    this.heartbeatFrequency = opts.heartbeatFrequency || CONSTANTS.DEFAULT_HEARTBEAT_FREQUENCY || 60000;
    this.onOpen = opts.onOpen || null;
    this.onMessage = opts.onMessage || null;
    this.onClose = opts.onClose || null;
    this.onError = opts.onError || null;
    this.onConnectionStatusChange = opts.onConnectionStatusChange || null;
    this.tabManager = opts.tabManager || null;
    this.connectionMonitor = opts.connectionMonitor || null;

    this.websocket = null;
    this.isConnected = false;
    this.connectionReady = false;
    this.reconnectAttempts = 0;
    this.reconnectDelay = opts.reconnectDelay || BASE_RECONNECT_DELAY;
    this.heartbeatInterval = null;
    this.pendingSubmission = null;
    this.sessionToken = '';
    this.networkOnline = window.navigator ? window.navigator.onLine !== false : true;
    this.sessionTimeoutSettings = { enabled: false, seconds: 3600 };
    this.sessionTimeoutRemaining = 0;
    this.sessionTimeoutInterval = null;
    this._loginPollingTimer = null;
    this._reconnectTimer = null;
    // Set by a close after which the backend wants no new connection from this page.
    this._reconnectRefused = false;
    // Created at the first give-up (Lumeno.BackendWatch, connection-monitor).
    this.backendWatch = null;
    // Whether the current socket opened; one refused before it did may carry
    // a key the backend no longer takes.
    this._socketOpened = false;
    this._checkingAccess = false;
    this._accessLost = false;
    this.navigate = opts.navigate || function (url) { window.location.assign(url); };

    this.setupNetworkListeners();
  }

  var proto = WebSocketManager.prototype;

  proto.callback = function (name) {
    var fn = this[name];
    if (typeof fn !== 'function') return;
    try {
      fn.apply(null, Array.prototype.slice.call(arguments, 1));
    } catch (error) {
      console.error('❌ WebSocket 回調 ' + name + ' 發生錯誤:', error);
    }
  };

  proto.monitor = function (method) {
    var monitor = this.connectionMonitor;
    if (monitor && typeof monitor[method] === 'function') monitor[method]();
  };

  proto.reportStatus = function (status, text) {
    this.callback('onConnectionStatusChange', status, text);
  };

  proto.buildUrl = function () {
    var location = window.location;
    var scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    var url = scheme + '//' + location.host + '/ws?lang=' + Lumeno.Utils.currentLanguage();
    if (this.sessionToken) url += '&session_token=' + encodeURIComponent(this.sessionToken);
    return url;
  };

  proto.connect = function () {
    if (typeof window.WebSocket === 'undefined') {
      console.error('❌ 瀏覽器不支援 WebSocket');
      return;
    }
    if (this._accessLost) return;
    this.clearScheduledReconnect();
    this._reconnectRefused = false;
    this._socketOpened = false;
    this.reportStatus('connecting', t('connectionMonitor.connecting', '連接中...'));
    this.dropSocket();
    // The flags and heartbeat belonged to the dropped socket; the new one starts unready.
    this.isConnected = false;
    this.connectionReady = false;
    this.stopHeartbeat();

    var socket;
    try {
      socket = new window.WebSocket(this.buildUrl());
    } catch (error) {
      console.error('❌ WebSocket 連接失敗:', error);
      this.reportStatus('error', t('connectionMonitor.connectionFailed', '連接失敗'));
      return;
    }
    this.websocket = socket;
    var self = this;
    // Events of a socket that has since been replaced or closed are ignored, so
    // they never touch the flags, timers or reconnection of the current one.
    socket.onopen = function () { if (self.websocket === socket) self.handleOpen(); };
    socket.onmessage = function (event) { if (self.websocket === socket) self.handleMessage(event); };
    socket.onclose = function (event) { if (self.websocket === socket) self.handleClose(event); };
    socket.onerror = function (error) { if (self.websocket === socket) self.handleError(error); };
  };

  proto.dropSocket = function () {
    var socket = this.websocket;
    if (!socket) return;
    this.websocket = null;
    try {
      socket.close();
    } catch (error) {
      console.warn('⚠️ 關閉舊 WebSocket 失敗:', error);
    }
  };

  proto.handleOpen = function () {
    this._socketOpened = true;
    this.stopBackendWatch();
    this.isConnected = true;
    this.connectionReady = false;
    this.reportStatus('connected', t('connectionMonitor.connected', '已連接'));
    this.reconnectAttempts = 0;
    this.reconnectDelay = BASE_RECONNECT_DELAY;
    this.monitor('startMonitoring');
    this.startHeartbeat();
    this.requestSessionStatus();
    this.callback('onOpen');
  };

  proto.handleMessage = function (event) {
    var data;
    try {
      data = JSON.parse(event.data);
    } catch (error) {
      console.warn('⚠️ 收到無效的 WebSocket 訊息 (非 JSON):', error);
      return;
    }
    if (!data) return;
    try {
      this.monitor('recordMessage');
      this.actOnMessage(data);
      if (typeof this.onMessage === 'function') this.onMessage(data);
    } catch (error) {
      console.error('解析 WebSocket 訊息失敗:', error);
    }
  };

  proto.actOnMessage = function (data) {
    switch (data.type) {
      case 'connection_established':
        this.handleConnectionEstablished(data);
        return;
      case 'heartbeat_response':
        if (this.tabManager && typeof this.tabManager.updateLastActivity === 'function') {
          this.tabManager.updateLastActivity();
        }
        this.monitor('recordPong');
        return;
      case 'ping':
        this.send({ type: 'pong', timestamp: data.timestamp });
        return;
      case 'update_timeout_settings':
        if (data.settings) this.updateSessionTimeoutSettings(data.settings);
        return;
      case 'agent_status':
        this.onAgentStatusMessage(data);
        return;
      default:
        break;
    }
    if (Object.prototype.hasOwnProperty.call(PAGE_EVENTS, data.type)) {
      var detailOf = PAGE_EVENTS[data.type];
      this.dispatchPageEvent(data.type, detailOf ? detailOf(data) : undefined);
      if (data.type === 'agent_reply') this.stopLoginPolling();
      // `retry` false: the backend's answer cannot change while it runs (its
      // agent is set up by a start option), so asking again is pointless.
      if (data.type === 'agent_setup_required' && data.retry !== false) this.startLoginPolling();
    }
  };

  proto.handleConnectionEstablished = function (data) {
    this.connectionReady = true;
    if (data.session_id) this.sessionToken = String(data.session_id);
    if (this.pendingSubmission) {
      var self = this;
      window.setTimeout(function () {
        if (!self.pendingSubmission) return;
        var pending = self.pendingSubmission;
        self.pendingSubmission = null;
        self.send(pending);
      }, PENDING_SUBMISSION_DELAY);
    }
    var manager = i18n();
    if (data.messageCode && manager) Lumeno.Utils.showMessage(manager.t(data.messageCode, data.params || {}), 'success');
  };

  proto.dispatchPageEvent = function (name, detail) {
    var init = detail === undefined ? {} : { detail: detail };
    window.document.dispatchEvent(new window.CustomEvent(name, init));
  };

  proto.handleClose = function (event) {
    this.isConnected = false;
    this.connectionReady = false;
    this.stopHeartbeat();
    this.monitor('stopMonitoring');
    if (event.code === 4004) {
      this._reconnectRefused = true;
      this.reportStatus('disconnected', t('connectionMonitor.noActiveSession', '沒有活躍會話'));
    } else {
      this.reportStatus('disconnected', t('connectionMonitor.disconnected', '已斷開'));
      this.decideReconnect(event);
      if (!this._socketOpened && event.code !== 4005) this.checkAccess();
    }
    this.callback('onClose', event);
  };

  // A socket refused before it opened by a backend that answers: the server
  // restarted on its port with a new key. The shell knows the new address;
  // without a shell, the user is asked to reload.
  proto.checkAccess = function () {
    var Access = Lumeno.BackendAccess;
    if (typeof Access !== 'function' || this._checkingAccess || this._accessLost) return;
    var self = this;
    var access = new Access();
    this._checkingAccess = true;
    access.check().then(function (verdict) {
      self._checkingAccess = false;
      if (verdict === 'refused' && !self.isConnected) self.rejoinBackend(access);
    });
  };

  proto.rejoinBackend = function (access) {
    this._accessLost = true;
    this._reconnectRefused = true;
    this.clearScheduledReconnect();
    this.stopBackendWatch();
    var self = this;
    access.addressFromShell().then(function (url) {
      if (url) {
        console.log('🔑 後端已重新啟動，重新載入其新位址');
        self.navigate(url);
        return;
      }
      var text = t('connectionMonitor.serviceRestarted', '回饋服務已重新啟動，請重新載入頁面以重新連線');
      self.reportStatus('error', text);
      // Up until the user reloads.
      Lumeno.Utils.showMessage(text, 'warning', 24 * 3600 * 1000);
    });
  };

  proto.decideReconnect = function (event) {
    if (event.code === 4005) {
      this._reconnectRefused = true;
      this.reportStatus('error', t('connectionMonitor.sessionMismatch', '會話已失效，請關閉此視窗'));
      return;
    }
    if (event.code === 1000 && event.reason === SESSION_REPLACED_REASON) {
      this.sessionToken = '';
      this.scheduleConnect(SESSION_REPLACED_DELAY);
      return;
    }
    if (this.networkOnline && event.code !== 1000 && this.reconnectAttempts < this.maxReconnectAttempts) {
      this.reconnectAttempts += 1;
      var n = this.reconnectAttempts;
      var delay = BASE_RECONNECT_DELAY * Math.pow(2, n - 1) + Math.random() * 1000;
      this.reconnectDelay = Math.min(delay, MAX_RECONNECT_DELAY);
      this.reportStatus('reconnecting', t('connectionMonitor.reconnecting', '重連中... (第{attempt}次)', { attempt: n }));
      this.scheduleConnect(this.reconnectDelay);
      return;
    }
    if (this.reconnectAttempts >= this.maxReconnectAttempts) {
      Lumeno.Utils.showMessage(t('connectionMonitor.maxReconnectReached', 'WebSocket 連接失敗，請刷新頁面重試'), 'error');
      this.watchBackend();
    }
  };

  // After the last attempt the backend's health decides: back after silence,
  // and the page connects again with a fresh count; gone for good, and the
  // window closes.
  proto.watchBackend = function () {
    var Watch = Lumeno.BackendWatch;
    if (typeof Watch !== 'function') return;
    var self = this;
    if (!this.backendWatch) {
      this.backendWatch = new Watch({
        onBack: function () {
          self.reconnectAttempts = 0;
          self.reconnectDelay = BASE_RECONNECT_DELAY;
          self.connect();
        },
        onSilent: function () {
          self.reportStatus('disconnected', t('connectionMonitor.waitingForBackend', '後端服務沒有回應，正在等待...'));
        },
        onGone: function (seconds) {
          var text = t('connectionMonitor.backendGone',
            '後端服務已停止，視窗將於 {seconds} 秒後關閉', { seconds: seconds });
          self.reportStatus('error', text);
          // Up until the window goes.
          Lumeno.Utils.showMessage(text, 'warning', seconds * 1000);
        }
      });
    }
    this.backendWatch.start();
  };

  proto.stopBackendWatch = function () {
    if (this.backendWatch) this.backendWatch.stop();
  };

  // One pending connect at a time: a newer schedule (or an explicit connect) replaces it.
  proto.scheduleConnect = function (delay) {
    var self = this;
    this.clearScheduledReconnect();
    this._reconnectTimer = window.setTimeout(function () {
      self._reconnectTimer = null;
      self.connect();
    }, delay);
  };

  proto.clearScheduledReconnect = function () {
    if (this._reconnectTimer) window.clearTimeout(this._reconnectTimer);
    this._reconnectTimer = null;
  };

  proto.handleError = function (error) {
    console.error('❌ WebSocket 錯誤:', error);
    this.reportStatus('error', t('connectionMonitor.connectionError', '連接錯誤'));
    this.callback('onError', error);
  };

  proto.setupNetworkListeners = function () {
    var self = this;
    window.addEventListener('online', function () {
      self.networkOnline = true;
      // No session (4004) or a session taken over (4005) stays closed when the network returns.
      if (!self.isConnected && !self._reconnectRefused && self.reconnectAttempts < self.maxReconnectAttempts) {
        self.reconnectAttempts = 0;
        self.reconnectDelay = BASE_RECONNECT_DELAY;
        self.scheduleConnect(ONLINE_RECONNECT_DELAY);
      }
    });
    window.addEventListener('offline', function () {
      self.networkOnline = false;
      self.reportStatus('offline', t('connectionMonitor.offline', '網路已斷開'));
    });
  };

  // Pictures travel as Base64 strings of several MB each. JSON.stringify
  // would look at every byte of them for characters to escape and build one
  // more copy of the whole message as it grows; Base64 needs no escaping, so
  // such strings are joined in as they are and only the rest is stringified.
  var LONG_STRING = 64 * 1024;
  var PLAIN_BASE64 = /^[A-Za-z0-9+/=]*$/;

  // Whether the picture's data goes into the text without JSON.stringify;
  // the check reads the whole string, so it is made once a picture, and not
  // at all for a picture the page read from a file itself.
  function joinedAsIs(image) {
    if (!image || typeof image !== 'object' || typeof image.toJSON === 'function') return false;
    if (typeof image.data !== 'string' || image.data.length < LONG_STRING) return false;
    var utils = Lumeno.Utils;
    return (!!utils && typeof utils.isMadeAsBase64 === 'function' && utils.isMadeAsBase64(image))
      || PLAIN_BASE64.test(image.data);
  }

  // `{...}` with `"name":value` written in last.
  function withMember(objectText, name, valueText) {
    return objectText.slice(0, -1) + (objectText.length > 2 ? ',' : '') + JSON.stringify(name) + ':' + valueText + '}';
  }

  function without(object, name) {
    var copy = {};
    Object.keys(object).forEach(function (key) { if (key !== name) copy[key] = object[key]; });
    return copy;
  }

  // The message's JSON text; the same value as JSON.stringify(message) gives.
  function messageText(message) {
    var images = message && message.images;
    var asIs = Array.isArray(images) && typeof message.toJSON !== 'function' ? images.map(joinedAsIs) : [];
    if (asIs.indexOf(true) === -1) return JSON.stringify(message);
    var list = '[';
    images.forEach(function (image, i) {
      var text = asIs[i]
        ? withMember(JSON.stringify(without(image, 'data')), 'data', '"' + image.data + '"')
        : JSON.stringify(image === undefined || typeof image === 'function' ? null : image);
      // Concatenated, not joined: the engine keeps the long parts as they
      // are until the socket reads the whole.
      list = list + (i ? ',' : '') + text;
    });
    return withMember(JSON.stringify(without(message, 'images')), 'images', list + ']');
  }

  proto.send = function (data) {
    var socket = this.websocket;
    if (!socket || socket.readyState !== WS_OPEN) {
      console.warn('WebSocket 未連接，無法發送訊息');
      return false;
    }
    try {
      socket.send(messageText(data));
      return true;
    } catch (error) {
      console.error('❌ 發送 WebSocket 訊息失敗:', error);
      return false;
    }
  };

  proto.isReady = function () {
    return this.isConnected && this.connectionReady;
  };

  proto.setPendingSubmission = function (data) {
    this.pendingSubmission = data;
  };

  proto.requestSessionStatus = function () {
    return this.send({ type: 'get_status' });
  };

  proto.startHeartbeat = function () {
    var self = this;
    this.stopHeartbeat();
    this.heartbeatInterval = window.setInterval(function () {
      if (!self.websocket || self.websocket.readyState !== WS_OPEN) return;
      self.monitor('recordPing');
      self.send({
        type: 'heartbeat',
        tabId: self.tabManager ? self.tabManager.tabId : null,
        timestamp: Date.now()
      });
    }, this.heartbeatFrequency);
  };

  proto.stopHeartbeat = function () {
    if (this.heartbeatInterval) window.clearInterval(this.heartbeatInterval);
    this.heartbeatInterval = null;
  };

  proto.close = function () {
    this.clearScheduledReconnect();
    this.stopBackendWatch();
    this.stopHeartbeat();
    this.stopSessionTimeout();
    this.stopLoginPolling();
    this.dropSocket();
    this.isConnected = false;
    this.connectionReady = false;
  };

  // --- Client-side session timeout: closes the window after a quiet period. ---

  proto.updateSessionTimeoutSettings = function (settings) {
    this.sessionTimeoutSettings = settings || { enabled: false, seconds: 3600 };
    if (this.sessionTimeoutSettings.enabled) this.startSessionTimeout();
    else this.stopSessionTimeout();
  };

  proto.startSessionTimeout = function () {
    var self = this;
    this.stopSessionTimeout();
    var settings = this.sessionTimeoutSettings || {};
    if (!settings.enabled) return;
    var seconds = parseInt(settings.seconds, 10);
    if (!(seconds > 0)) {
      console.warn('⚠️ 會話超時秒數無效，不啟動倒數:', settings.seconds);
      return;
    }
    this.sessionTimeoutRemaining = seconds;
    var display = window.document.getElementById('sessionTimeoutDisplay');
    if (display) display.style.display = ''; // the stylesheet decides how the box lays out
    this.renderSessionTimeout();
    this.sessionTimeoutInterval = window.setInterval(function () {
      self.sessionTimeoutRemaining -= 1;
      self.renderSessionTimeout();
      if (self.sessionTimeoutRemaining <= 0) self.handleSessionTimeoutExpired();
    }, 1000);
  };

  proto.renderSessionTimeout = function () {
    var remaining = Math.max(0, this.sessionTimeoutRemaining);
    var timer = window.document.getElementById('sessionTimeoutTimer');
    if (timer) timer.textContent = pad2(Math.floor(remaining / 60)) + ':' + pad2(remaining % 60);
    var display = window.document.getElementById('sessionTimeoutDisplay');
    if (display && remaining < TIMEOUT_WARNING_SECONDS) display.classList.add('countdown-warning');
  };

  proto.handleSessionTimeoutExpired = function () {
    if (this.sessionTimeoutInterval) window.clearInterval(this.sessionTimeoutInterval);
    this.sessionTimeoutInterval = null;
    if (this.isConnected) this.send({ type: 'user_timeout', timestamp: Date.now() });
    Lumeno.Utils.showMessage(t('sessionTimeout.triggered', '會話已超時，程序即將關閉'), 'warning');
    window.setTimeout(function () { window.close(); }, TIMEOUT_CLOSE_DELAY);
  };

  proto.stopSessionTimeout = function () {
    if (this.sessionTimeoutInterval) window.clearInterval(this.sessionTimeoutInterval);
    this.sessionTimeoutInterval = null;
    var display = window.document.getElementById('sessionTimeoutDisplay');
    if (display) {
      display.style.display = 'none';
      display.classList.remove('countdown-warning');
    }
  };

  proto.resetSessionTimeout = function () {
    if (this.sessionTimeoutSettings && this.sessionTimeoutSettings.enabled) this.startSessionTimeout();
  };

  // --- Agent login polling: asks for the agent's state until it is usable. ---

  proto.startLoginPolling = function () {
    var self = this;
    this.stopLoginPolling();
    this._loginPollingTimer = window.setInterval(function () {
      self.send({ type: 'check_agent_status' });
    }, LOGIN_POLL_INTERVAL);
  };

  proto.stopLoginPolling = function () {
    if (this._loginPollingTimer) window.clearInterval(this._loginPollingTimer);
    this._loginPollingTimer = null;
  };

  proto.onAgentStatusMessage = function (data) {
    var available = data.available === true;
    this.dispatchPageEvent('agent_status', { available: available, reason: textOrEmpty(data.reason) });
    if ((available || data.retry === false) && this._loginPollingTimer) this.stopLoginPolling();
  };

  function pad2(value) {
    var text = String(value);
    return text.length < 2 ? '0' + text : text;
  }

  Lumeno.WebSocketManager = WebSocketManager;
})(window);
