// The real main page with the session modules loaded, a backend whose every
// answer the test gives by hand, and a settings stub.
import { loadClient } from './load-client.mjs';

export const SESSION_SCRIPTS = [
  'js/modules/utils.js', 'js/modules/utils/dom-utils.js', 'js/modules/utils/status-utils.js',
  'js/modules/utils/time-utils.js', 'js/vendor/marked.min.js', 'js/vendor/purify.min.js',
  'js/modules/session/session-data-manager.js', 'js/modules/session/session-ui-renderer.js',
  'js/modules/session/session-details-modal.js', 'js/modules/session-manager.js',
];

/** Each request waits in `requests` until the test calls answer(json, status) or fail(). */
export function manualBackend(window) {
  const requests = [];
  window.fetch = (url, init = {}) => new Promise((resolve, reject) => {
    requests.push({
      url,
      method: init.method ?? 'GET',
      body: init.body ? JSON.parse(init.body) : undefined,
      answer(json = { status: 'success' }, status = 200) {
        resolve({ ok: status >= 200 && status < 300, status, json: async () => structuredClone(json) });
      },
      fail(error = new Error('network down')) { reject(error); },
    });
  });
  return {
    requests,
    pending(prefix) { return requests.filter((r) => r.url.startsWith(prefix) && !r.done); },
    /** Answers the oldest unanswered request to `prefix`. */
    take(prefix) {
      const request = requests.find((r) => r.url.startsWith(prefix) && !r.done);
      if (!request) throw new Error(`no request to ${prefix}`);
      request.done = true;
      return request;
    },
  };
}

export function settingsStub(values = {}) {
  const settings = {
    userMessageRecordingEnabled: true, userMessagePrivacyLevel: 'full', sessionHistoryRetentionHours: 72, ...values,
  };
  return { values: settings, get: (key) => settings[key] };
}

export function loadSessions(options = {}) {
  const client = loadClient({ scripts: SESSION_SCRIPTS, now: options.now ?? NOW, beforeScripts: options.beforeScripts });
  delete client.window.i18nManager;
  const backend = manualBackend(client.window);
  return { ...client, backend, Lumeno: client.window.Lumeno };
}

/** Lets promise callbacks run; fake timers do not drive them. */
export async function settle(clock, rounds = 8) {
  for (let i = 0; i < rounds; i++) await clock.tickAsync(0);
}

export const NOW = Date.UTC(2026, 0, 1, 12, 0, 0);
export const NOW_S = NOW / 1000;
