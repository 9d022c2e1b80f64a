(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var LogLevel = { ERROR: 0, WARN: 1, INFO: 2, DEBUG: 3, TRACE: 4 };
  var LEVEL_NAMES = ['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE'];
  var CONSOLE_METHODS = ['error', 'warn', 'info', 'log', 'log'];
  var COLOURS = ['#f44336', '#ff9800', '#2196f3', '#4caf50', '#9c27b0'];
  var LOG_LEVEL_URL = '/api/log-level';

  function isLevelValue(value) {
    return typeof value === 'number' && LEVEL_NAMES[value] !== undefined;
  }

  function parseLogLevel(level) {
    if (typeof level === 'number') return level;
    if (typeof level === 'string') {
      var value = LogLevel[level.toUpperCase()];
      return value === undefined ? null : value;
    }
    return null;
  }

  function argumentText(arg) {
    if (arg !== null && typeof arg !== 'object') return String(arg);
    try {
      return JSON.stringify(arg, null, 2);
    } catch (error) {
      return String(arg); // cyclic objects
    }
  }

  function Logger(options) {
    var opts = options || {};
    var level = parseLogLevel(opts.level);
    this.currentLevel = isLevelValue(level) ? level : LogLevel.INFO;
    this.moduleName = opts.moduleName || 'App';
    this.enableTimestamp = opts.enableTimestamp !== false;
    this.enableModuleName = opts.enableModuleName !== false;
    this.enableColors = opts.enableColors !== false;
    this.customOutput = typeof opts.customOutput === 'function' ? opts.customOutput : null;
    this.maxBufferSize = opts.maxBufferSize > 0 ? opts.maxBufferSize : 1000;
    this.logBuffer = [];
  }

  Logger.prototype.parseLogLevel = parseLogLevel;

  Logger.prototype.shouldLog = function (level) {
    return level <= this.currentLevel;
  };

  Logger.prototype.getLevel = function () {
    return this.currentLevel;
  };

  Logger.prototype.setLevel = function (level) {
    var value = parseLogLevel(level);
    // A number outside the table would leave the logger without a level name.
    if (!isLevelValue(value)) {
      this.warn('無效的日誌等級:', level);
      return;
    }
    this.currentLevel = value;
    this.info('日誌等級已設置為:', LEVEL_NAMES[value]);
  };

  Logger.prototype.format = function (level, args) {
    var parts = [];
    if (this.enableTimestamp) parts.push('[' + new Date().toISOString().slice(11, 23) + ']');
    parts.push('[' + LEVEL_NAMES[level] + ']');
    if (this.enableModuleName) parts.push('[' + this.moduleName + ']');
    var prefix = parts.join(' ');
    var message = Array.prototype.map.call(args, argumentText).join(' ');
    return { prefix: prefix, message: message, fullMessage: prefix + ' ' + message };
  };

  Logger.prototype.log = function (level) {
    // Suppressed lines cost this one comparison, before any formatting.
    if (!this.shouldLog(level)) return;
    var formatted = this.format(level, Array.prototype.slice.call(arguments, 1));
    this.logBuffer.push({
      timestamp: Date.now(),
      level: level,
      levelName: LEVEL_NAMES[level],
      moduleName: this.moduleName,
      message: formatted.message,
      fullMessage: formatted.fullMessage
    });
    if (this.logBuffer.length > this.maxBufferSize) this.logBuffer.shift();
    if (this.customOutput) {
      this.customOutput(level, formatted.fullMessage);
      return;
    }
    var console = window.console;
    var write = console[CONSOLE_METHODS[level]] || console.log;
    var nativeLog = String(console.log).indexOf('native') !== -1;
    if (this.enableColors && !nativeLog) {
      write.call(console, '%c' + formatted.fullMessage, 'color: ' + COLOURS[level]);
    } else {
      write.call(console, formatted.fullMessage);
    }
  };

  LEVEL_NAMES.forEach(function (name, level) {
    Logger.prototype[name.toLowerCase()] = function () {
      this.log.apply(this, [level].concat(Array.prototype.slice.call(arguments)));
    };
  });

  Logger.prototype.getBuffer = function () {
    return this.logBuffer.slice();
  };

  Logger.prototype.clearBuffer = function () {
    this.logBuffer = [];
  };

  Logger.prototype.exportLogs = function (options) {
    var opts = options || {};
    var minLevel = parseLogLevel(opts.minLevel);
    if (!isLevelValue(minLevel)) minLevel = LogLevel.ERROR;
    var entries = this.logBuffer.filter(function (entry) { return entry.level <= minLevel; });
    var format = opts.format === undefined ? 'json' : opts.format;
    if (format === 'json') return JSON.stringify(entries, null, 2);
    if (format === 'text') return entries.map(function (entry) { return entry.fullMessage; }).join('\n');
    return entries;
  };

  // ---- the page's global logger ------------------------------------------

  var globalLogger = new Logger({ moduleName: 'Global', level: LogLevel.INFO });

  function initialLevel() {
    var location = window.location;
    var query = new window.URLSearchParams(location.search);
    var named = query.has('logLevel') ? query.get('logLevel') : query.get('log_level');
    if (named !== null) {
      globalLogger.setLevel(named);
    }
    // Otherwise INFO until the backend's stored level arrives: a window on
    // this machine is a user's window, and debug lines are for developers.
  }

  function loadStoredLevel() {
    if (typeof window.fetch !== 'function') return;
    window.fetch(LOG_LEVEL_URL + '?lang=' + Lumeno.Utils.currentLanguage())
      .then(function (response) {
        if (!response.ok) return;
        return response.json().then(function (answer) {
          var level = answer && answer.logLevel;
          if (!isLevelValue(level)) return;
          globalLogger.setLevel(level);
          console.log('📋 從 API 載入日誌等級:', level);
        });
      })
      .catch(function (error) {
        console.warn('⚠️ 載入日誌等級失敗，使用預設值:', error);
      });
  }

  function storeLevel(level) {
    if (typeof window.fetch !== 'function') return;
    window.fetch(LOG_LEVEL_URL + '?lang=' + Lumeno.Utils.currentLanguage(), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ logLevel: level })
    }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return response.json();
    }).then(function (answer) {
      var i18n = window.i18nManager;
      var detail = answer.messageCode && i18n && typeof i18n.t === 'function'
        ? i18n.t(answer.messageCode, answer.params || {}) : '';
      if (detail) console.log('📋 日誌等級已保存:', answer.logLevel, detail);
      else console.log('📋 日誌等級已保存:', answer.logLevel);
    }).catch(function (error) {
      console.warn('⚠️ 保存日誌等級失敗:', error);
    });
  }

  function setLogLevel(logLevel) {
    if (!isLevelValue(logLevel)) {
      console.warn('⚠️ 無效的日誌等級:', logLevel);
      return;
    }
    globalLogger.setLevel(logLevel);
    storeLevel(logLevel);
    console.log('📋 日誌等級已更新:', LEVEL_NAMES[logLevel]);
  }

  initialLevel();
  if (window.document.readyState === 'complete') loadStoredLevel();
  else window.addEventListener('load', loadStoredLevel);

  Lumeno.Logger = Logger;
  Lumeno.LogLevel = LogLevel;
  Lumeno.logger = globalLogger;
  Lumeno.setLogLevel = setLogLevel;
})(window);
