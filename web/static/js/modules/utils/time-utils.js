(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Utils = Lumeno.Utils || {};

  var MS_THRESHOLD = 1e12; // larger stamps are milliseconds
  var MAX_TIMESTAMP = 4102444800; // 2100-01-01 00:00:00 UTC
  var UNIT_WORDS = {
    seconds: '秒', minutes: '分鐘', hours: '小時', days: '天',
    ago: '前', justNow: '剛剛', about: '約'
  };

  function toSeconds(value) {
    return value > MS_THRESHOLD ? value / 1000 : value;
  }

  function pad(value, width) {
    var text = String(value);
    while (text.length < (width || 2)) text = '0' + text;
    return text;
  }

  // Date's toLocaleTimeString builds a new locale formatter on every call,
  // and the engine frees a formatter's native memory only when its collector
  // happens to run: redrawing the history cards grew the window by megabytes
  // a session. One formatter per form and locale gives the same text.
  var LOCALE_FORMS = {
    time: { hour: 'numeric', minute: 'numeric', second: 'numeric' },
    date: { year: 'numeric', month: 'numeric', day: 'numeric' },
    dateTime: { year: 'numeric', month: 'long', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' }
  };
  var localeFormatters = {};

  function localeText(date, form) {
    var locale = Lumeno.Utils.pageLocale();
    var key = form + ' ' + (locale || '');
    var formatter = localeFormatters[key];
    if (!formatter) formatter = localeFormatters[key] = new Intl.DateTimeFormat(locale, LOCALE_FORMS[form]);
    return formatter.format(date);
  }

  function said(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function minutesAndSeconds(total) {
    return pad(Math.floor(total / 60)) + ':' + pad(Math.floor(total % 60));
  }

  var TimeUtils = {
    formatTimestamp: function (timestamp, options) {
      if (!timestamp) return said('utils.time.unknown', '未知');
      try {
        var date = new Date(toSeconds(timestamp) * 1000);
        if (isNaN(date.getTime())) return said('utils.time.invalid', '無效時間');
        var format = options && options.format;
        if (Object.prototype.hasOwnProperty.call(LOCALE_FORMS, format)) return localeText(date, format);
        if (format === 'iso') return date.toISOString();
        return pad(date.getFullYear(), 4) + '/' + pad(date.getMonth() + 1) + '/' + pad(date.getDate()) +
          ' ' + pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
      } catch (error) {
        return said('utils.time.formatError', '格式錯誤');
      }
    },

    formatDuration: function (seconds) {
      var unit = this.getTimeUnitText.bind(this);
      if (!seconds || !(seconds > 0)) return '0' + unit('seconds');
      var hours = Math.floor(seconds / 3600);
      var minutes = Math.floor((seconds % 3600) / 60);
      var secs = Math.floor(seconds % 60);
      if (hours > 0) return hours + unit('hours') + (minutes > 0 ? minutes + unit('minutes') : '');
      if (minutes > 0) return minutes + unit('minutes') + (secs > 0 ? secs + unit('seconds') : '');
      return secs + unit('seconds');
    },

    getTimeUnitText: function (unit) {
      var i18n = window.i18nManager;
      if (i18n && typeof i18n.t === 'function') return i18n.t('timeUnits.' + unit, unit);
      return Object.prototype.hasOwnProperty.call(UNIT_WORDS, unit) ? UNIT_WORDS[unit] : unit;
    },

    formatRelativeTime: function (timestamp) {
      if (!timestamp) return said('utils.time.unknown', '未知');
      try {
        var unit = this.getTimeUnitText.bind(this);
        var diff = Date.now() / 1000 - toSeconds(timestamp);
        if (isNaN(diff)) return said('utils.time.calculationError', '計算錯誤');
        if (diff < 60) return unit('justNow');
        if (diff < 3600) return Math.floor(diff / 60) + unit('minutes') + unit('ago');
        if (diff < 86400) return Math.floor(diff / 3600) + unit('hours') + unit('ago');
        return Math.floor(diff / 86400) + unit('days') + unit('ago');
      } catch (error) {
        return said('utils.time.calculationError', '計算錯誤');
      }
    },

    calculateElapsedTime: function (startTimestamp) {
      if (!startTimestamp) return 0;
      var elapsed = Math.floor(Date.now() / 1000 - toSeconds(startTimestamp));
      return elapsed > 0 ? elapsed : 0; // NaN from bad input also ends here as 0
    },

    formatElapsedTime: function (startTimestamp) {
      return minutesAndSeconds(this.calculateElapsedTime(startTimestamp));
    },

    getCurrentTimestamp: function () {
      return Math.floor(Date.now() / 1000);
    },

    getCurrentTimestampMs: function () {
      return Date.now();
    },

    isValidTimestamp: function (value) {
      if (!value || typeof value !== 'number' || isNaN(value)) return false;
      var seconds = toSeconds(value);
      return seconds >= 0 && seconds <= MAX_TIMESTAMP;
    },

    normalizeTimestamp: function (value) {
      return this.isValidTimestamp(value) ? toSeconds(value) : null;
    },

    // `endTimestamp` is in seconds; the callback hears (remaining, finished) on each tick.
    createCountdown: function (endTimestamp, callback, options) {
      var interval = (options && options.interval) || 1000;
      var self = this;
      var timer = window.setInterval(function () {
        var remaining = endTimestamp - self.getCurrentTimestamp();
        if (remaining <= 0) {
          window.clearInterval(timer);
          callback(0, true);
        } else {
          callback(remaining, false);
        }
      }, interval);
      return timer;
    },

    formatCountdown: function (seconds) {
      if (!(seconds > 0)) return '00:00';
      return minutesAndSeconds(seconds);
    },

    getTodayStartTimestamp: function () {
      var midnight = new Date(Date.now());
      midnight.setHours(0, 0, 0, 0);
      return Math.floor(midnight.getTime() / 1000);
    },

    createAutoSubmitCountdown: function (seconds, onTick, onComplete, options) {
      return createAutoSubmitCountdown(seconds, onTick, onComplete, options);
    },

    formatAutoSubmitCountdown: function (seconds) {
      if (!(seconds > 0)) return '00:00';
      var hours = Math.floor(seconds / 3600);
      var rest = minutesAndSeconds(seconds % 3600);
      return hours > 0 ? pad(hours) + ':' + rest : rest;
    },

    isToday: function (timestamp) {
      if (!this.isValidTimestamp(timestamp)) return false;
      var start = this.getTodayStartTimestamp();
      var seconds = toSeconds(timestamp);
      return seconds >= start && seconds < start + 86400;
    },

    // Rough length for history entries that recorded neither end nor duration; the
    // id hash keeps the guess stable between redraws.
    estimateSessionDuration: function (session) {
      var minutes = 2;
      var record = session || {};
      if (typeof record.summary === 'string' && record.summary.length > 100) {
        minutes += Math.floor(record.summary.length / 50);
      }
      if (record.session_id) minutes += (this.simpleHash(String(record.session_id)) % 5) + 1;
      minutes = Math.min(15, Math.max(1, minutes));
      return this.getTimeUnitText('about') + ' ' + minutes + ' ' + this.getTimeUnitText('minutes');
    },

    simpleHash: function (text) {
      var hash = 0;
      var source = String(text == null ? '' : text);
      for (var i = 0; i < source.length; i++) {
        hash = (hash * 31 + source.charCodeAt(i)) | 0;
      }
      return Math.abs(hash);
    }
  };

  function createAutoSubmitCountdown(seconds, onTick, onComplete, options) {
    var interval = (options && options.interval) || 1000;
    var tick = typeof onTick === 'function' ? onTick : function () {};
    var complete = typeof onComplete === 'function' ? onComplete : function () {};
    var countdown = {
      remaining: seconds,
      paused: false,
      completed: false,
      timer: null,

      start: function () {
        if (countdown.timer || countdown.completed) return undefined;
        countdown.timer = window.setInterval(onTimer, interval);
        tick(countdown.remaining, false);
        return countdown;
      },
      pause: function () { countdown.paused = true; return countdown; },
      resume: function () { countdown.paused = false; return countdown; },
      stop: function () {
        clearTimer();
        countdown.completed = true;
        return countdown;
      },
      reset: function (newSeconds) {
        clearTimer();
        countdown.remaining = newSeconds || seconds;
        countdown.paused = false;
        countdown.completed = false;
        return countdown;
      },
      getRemainingTime: function () { return countdown.remaining; },
      isPaused: function () { return countdown.paused; },
      isCompleted: function () { return countdown.completed; },
      isRunning: function () { return !!countdown.timer && !countdown.paused && !countdown.completed; }
    };

    function clearTimer() {
      if (countdown.timer) window.clearInterval(countdown.timer);
      countdown.timer = null;
    }

    function onTimer() {
      if (countdown.paused || countdown.completed) return;
      countdown.remaining -= 1;
      tick(countdown.remaining, false);
      if (countdown.remaining <= 0) {
        countdown.completed = true;
        clearTimer();
        complete();
      }
    }

    return countdown;
  }

  Lumeno.TimeUtils = TimeUtils;
  Lumeno.Utils.Time = TimeUtils;
})(window);
