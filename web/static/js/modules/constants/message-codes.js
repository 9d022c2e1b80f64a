(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var Constants = Lumeno.Constants = Lumeno.Constants || {};

  // Each code is a localisation key; backend replies use the same keys as `messageCode`.
  var MessageCodes = {
    SYSTEM: {
      CONNECTION_ESTABLISHED: 'system.connectionEstablished',
      CONNECTION_LOST: 'system.connectionLost',
      CONNECTION_RECONNECTING: 'system.connectionReconnecting',
      CONNECTION_RECONNECTED: 'system.connectionReconnected',
      CONNECTION_FAILED: 'system.connectionFailed',
      WEBSOCKET_ERROR: 'system.websocketError'
    },
    SESSION: {
      NO_ACTIVE_SESSION: 'session.noActiveSession',
      SESSION_CREATED: 'session.created',
      SESSION_UPDATED: 'session.updated',
      SESSION_EXPIRED: 'session.expired',
      SESSION_TIMEOUT: 'session.timeout',
      SESSION_CLEANED: 'session.cleaned',
      FEEDBACK_SUBMITTED: 'session.feedbackSubmitted',
      USER_MESSAGE_RECORDED: 'session.userMessageRecorded',
      HISTORY_SAVED: 'session.historySaved',
      HISTORY_SAVE_FAILED: 'session.historySaveFailed',
      HISTORY_LOADED: 'session.historyLoaded',
      MANUAL_CLEANUP: 'session.manualCleanup',
      ERROR_CLEANUP: 'session.errorCleanup',
      // Why the backend refused an answer or an end task.
      ALREADY_ANSWERED: 'session.alreadyAnswered',
      TASK_ENDED: 'session.taskEnded',
      TIMED_OUT: 'session.timedOut',
      CANCELLED_BY_AGENT: 'session.cancelledByAgent',
      REPLACED: 'session.replaced',
      SERVICE_STOPPED: 'session.serviceStopped',
      ANSWER_REFUSED: 'session.answerRefused',
      ALREADY_ENDED: 'session.alreadyEnded'
    },
    SETTINGS: {
      SAVED: 'settings.saved',
      LOADED: 'settings.loaded',
      CLEARED: 'settings.cleared',
      SAVE_FAILED: 'settings.saveFailed',
      LOAD_FAILED: 'settings.loadFailed',
      CLEAR_FAILED: 'settings.clearFailed',
      INVALID_VALUE: 'settings.invalidValue',
      LOG_LEVEL_UPDATED: 'settings.logLevelUpdated',
      INVALID_LOG_LEVEL: 'settings.invalidLogLevel'
    },
    NOTIFICATION: {
      AUTOPLAY_BLOCKED: 'notification.autoplayBlocked',
      PERMISSION_DENIED: 'notification.permissionDenied',
      PERMISSION_GRANTED: 'notification.permissionGranted',
      TEST_SENT: 'notification.testSent',
      SOUND_ENABLED: 'notification.soundEnabled',
      SOUND_DISABLED: 'notification.soundDisabled'
    },
    FILE: {
      UPLOAD_SUCCESS: 'file.uploadSuccess',
      UPLOAD_FAILED: 'file.uploadFailed',
      SIZE_TOO_LARGE: 'file.sizeTooLarge',
      TYPE_NOT_SUPPORTED: 'file.typeNotSupported',
      PROCESSING: 'file.processing',
      REMOVED: 'file.removed'
    },
    PROMPT: {
      SAVED: 'prompt.saved',
      DELETED: 'prompt.deleted',
      APPLIED: 'prompt.applied',
      IMPORT_SUCCESS: 'prompt.importSuccess',
      IMPORT_FAILED: 'prompt.importFailed',
      EXPORT_SUCCESS: 'prompt.exportSuccess',
      VALIDATION_FAILED: 'prompt.validationFailed'
    },
    ERROR: {
      GENERIC: 'error.generic',
      NETWORK: 'error.network',
      SERVER: 'error.server',
      TIMEOUT: 'error.timeout',
      INVALID_INPUT: 'error.invalidInput',
      OPERATION_FAILED: 'error.operationFailed'
    },
    COMMAND: {
      EXECUTING: 'commandStatus.executing',
      COMPLETED: 'commandStatus.completed',
      FAILED: 'commandStatus.failed',
      OUTPUT_RECEIVED: 'commandStatus.outputReceived',
      INVALID_COMMAND: 'commandStatus.invalid',
      ERROR: 'commandStatus.error'
    },
    // What the backend says of the evaluating agent.
    AGENT: {
      SETUP_REQUIRED: 'agent.setupRequired',
      ALREADY_RUNNING: 'agent.alreadyRunning',
      NO_WAITING_SESSION: 'agent.noWaitingSession',
      CANNOT_START: 'agent.cannotStart',
      EXITED_WITH_CODE: 'agent.exitedWithCode',
      WROTE_NOTHING: 'agent.wroteNothing',
      NOT_JSON_OBJECT: 'agent.notJsonObject',
      FIELD_NOT_BOOLEAN: 'agent.fieldNotBoolean',
      FIELD_NOT_TEXT: 'agent.fieldNotText',
      OUTPUT_TOO_LONG: 'agent.outputTooLong',
      TIMED_OUT: 'agent.timedOut'
    }
  };

  var MessageSeverity = { INFO: 'info', SUCCESS: 'success', WARNING: 'warning', ERROR: 'error' };

  // English texts for notices raised before (or without) the localisation manager.
  var FALLBACK_TEXTS = {
    'system.connectionEstablished': 'WebSocket connection established',
    'system.connectionLost': 'WebSocket connection lost',
    'system.connectionReconnecting': 'Reconnecting...',
    'system.connectionReconnected': 'Reconnected',
    'system.connectionFailed': 'Connection failed',
    'system.websocketError': 'WebSocket error',
    'system.websocketReady': 'WebSocket ready',
    'system.memoryPressure': 'Memory pressure cleanup',
    'system.shutdown': 'System shutdown',
    'system.processKilled': 'Process killed',
    'system.heartbeatStopped': 'Heartbeat stopped',
    'session.noActiveSession': 'No active session',
    'session.created': 'New session created',
    'session.updated': 'Session updated',
    'session.expired': 'Session expired',
    'session.timeout': 'Session timed out',
    'session.cleaned': 'Session cleaned',
    'session.feedbackSubmitted': 'Feedback submitted successfully',
    'session.userMessageRecorded': 'User message recorded',
    'session.historySaved': 'Session history saved',
    'session.historySaveFailed': 'The session could not be saved in the history',
    'session.historyLoaded': 'Session history loaded',
    'settings.saved': 'Settings saved',
    'settings.loaded': 'Settings loaded',
    'settings.cleared': 'Settings cleared',
    'settings.saveFailed': 'Save failed',
    'settings.loadFailed': 'Load failed',
    'settings.clearFailed': 'Clear failed',
    'settings.setFailed': 'Set failed',
    'settings.logLevelUpdated': 'Log level updated',
    'settings.invalidLogLevel': 'Invalid log level',
    'error.generic': 'An error occurred',
    'error.userMessageFailed': 'Failed to add user message',
    'error.getSessionsFailed': 'Failed to get sessions',
    'error.getLogLevelFailed': 'Failed to get log level',
    'error.command': 'Command execution error',
    'error.resourceCleanup': 'Resource cleanup error',
    'error.processing': 'Processing error',
    'notification.autoplayBlocked': 'Browser blocked autoplay, click page to enable sound'
  };

  function getFallbackText(code, params) {
    var known = Object.prototype.hasOwnProperty.call(FALLBACK_TEXTS, code);
    var text = known ? FALLBACK_TEXTS[code] : 'System message';
    Object.keys(params || {}).forEach(function (name) {
      text = text.replace('{{' + name + '}}', function () { return String(params[name]); });
    });
    var host = window.location && window.location.hostname;
    if (host === 'localhost' || host === '127.0.0.1') {
      console.warn('⚠️ 使用備用訊息文字:', code, '→', text);
    }
    return text;
  }

  function createMessage(code, params, severity) {
    return {
      type: 'notification',
      code: code,
      params: params || {},
      severity: severity || MessageSeverity.INFO,
      timestamp: Date.now()
    };
  }

  Constants.MessageCodes = MessageCodes;
  Constants.MessageSeverity = MessageSeverity;
  Constants.FALLBACK_TEXTS = FALLBACK_TEXTS;
  Constants.getFallbackText = getFallbackText;
  Constants.createMessage = createMessage;
  Constants.createSuccessMessage = function (code, params) {
    return createMessage(code, params, MessageSeverity.SUCCESS);
  };
  Constants.createErrorMessage = function (code, params) {
    return createMessage(code, params, MessageSeverity.ERROR);
  };
  Constants.createWarningMessage = function (code, params) {
    return createMessage(code, params, MessageSeverity.WARNING);
  };
})(window);
