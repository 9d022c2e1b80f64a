// The backend's countdown: the backend announces that it will answer on the
// user's behalf after some seconds; the bar shows the time left, and a focus
// on or an input in the feedback text area takes the answer back (one
// `user_typing` per countdown). The page never submits anything itself here.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var document = window.document;

  var URGENT_SECONDS = 5;
  var TEXT_KEY = 'countdown.autoReplyIn';
  var EXPIRED_KEY = 'countdown.autoReplied';

  function text(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function byId(id) { return document.getElementById(id); }

  function CountdownManager(options) {
    var settings = options || {};
    this.websocketManager = settings.websocketManager || null;
    this.totalSeconds = 0;
    this.remainingSeconds = 0;
    this.intervalId = null;
    this.isActive = false;
    this.typingSent = false;
    var line = byId('countdownText');
    // The main page's own line, given back when a countdown follows an expiry.
    this.defaultText = line ? line.textContent : '將自動回覆，剩餘';
    this.bindPageEvents();
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', this.bindElements.bind(this));
    } else {
      this.bindElements();
    }
  }

  CountdownManager.prototype.setWebSocketManager = function (manager) {
    this.websocketManager = manager;
  };

  CountdownManager.prototype.bindPageEvents = function () {
    var self = this;
    document.addEventListener('countdown_start', function (event) {
      var seconds = event.detail && event.detail.seconds;
      if (typeof seconds === 'number' && seconds > 0) self.start(Math.floor(seconds));
    });
    document.addEventListener('countdown_stop', function () { self.stop(); });
    document.addEventListener('countdown_expired', function () { self.onExpired(); });
    document.addEventListener('auto_feedback_submitted', function (event) {
      var detail = event.detail || {};
      console.log('🤖 後端已自動回覆 (' + detail.mode + '):', detail.feedback);
    });
  };

  CountdownManager.prototype.bindElements = function () {
    var textarea = byId('combinedFeedbackText');
    if (!textarea) return;
    var interaction = this.onUserInteraction.bind(this);
    textarea.addEventListener('focus', interaction);
    textarea.addEventListener('input', interaction);
  };

  CountdownManager.prototype.start = function (seconds) {
    this.stop();
    this.totalSeconds = seconds;
    this.remainingSeconds = seconds;
    this.isActive = true;
    this.typingSent = false;
    var container = byId('countdownContainer');
    if (container) {
      container.style.display = 'flex';
      container.classList.remove('expired');
    }
    var line = byId('countdownText');
    if (line) {
      line.setAttribute('data-i18n', TEXT_KEY);
      line.textContent = text(TEXT_KEY, this.defaultText);
    }
    this.render();
    var self = this;
    this.intervalId = window.setInterval(function () {
      self.remainingSeconds -= 1;
      self.render();
      if (self.remainingSeconds <= 0) self.onExpired();
    }, 1000);
  };

  CountdownManager.prototype.render = function () {
    var seconds = byId('countdownSeconds');
    if (seconds) seconds.textContent = String(this.remainingSeconds);
    var progress = byId('countdownProgress');
    if (progress && this.totalSeconds > 0) {
      progress.style.width = (this.remainingSeconds / this.totalSeconds) * 100 + '%';
    }
    var container = byId('countdownContainer');
    if (container) {
      var urgent = this.remainingSeconds > 0 && this.remainingSeconds <= URGENT_SECONDS;
      container.classList.toggle('urgent', urgent);
    }
  };

  CountdownManager.prototype.clearTimer = function () {
    if (this.intervalId !== null) window.clearInterval(this.intervalId);
    this.intervalId = null;
    this.isActive = false;
  };

  CountdownManager.prototype.stop = function () {
    this.clearTimer();
    var container = byId('countdownContainer');
    if (container) {
      container.style.display = 'none';
      container.classList.remove('urgent');
    }
  };

  // The bar stays up showing that the backend answered, until the next start or stop.
  CountdownManager.prototype.onExpired = function () {
    this.clearTimer();
    this.remainingSeconds = 0;
    var container = byId('countdownContainer');
    if (container) {
      container.classList.remove('urgent');
      container.classList.add('expired');
    }
    var seconds = byId('countdownSeconds');
    if (seconds) seconds.textContent = '0';
    // The backend may end it a moment before the page's own count reaches 0.
    var progress = byId('countdownProgress');
    if (progress) progress.style.width = '0%';
    var line = byId('countdownText');
    if (line) {
      line.setAttribute('data-i18n', EXPIRED_KEY);
      line.textContent = text(EXPIRED_KEY, '✅ 已自動回覆');
    }
  };

  CountdownManager.prototype.onUserInteraction = function () {
    if (!this.isActive || this.typingSent) return;
    this.typingSent = true;
    var manager = this.websocketManager;
    if (manager && typeof manager.send === 'function') manager.send({ type: 'user_typing' });
    this.stop();
    var button = byId('agentReplyBtn');
    if (button) button.style.display = '';
  };

  Lumeno.CountdownManager = CountdownManager;
})(window);
