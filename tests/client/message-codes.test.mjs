import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadClient } from './support/load-client.mjs';

describe('message codes', () => {
  let client;
  let Constants;
  beforeEach(() => {
    client = loadClient({ scripts: ['js/modules/utils.js', 'js/modules/constants/message-codes.js'] });
    Constants = client.window.Lumeno.Constants;
  });
  afterEach(() => client.close());

  it('keys every code under the group its localisation key belongs to', () => {
    const { MessageCodes } = Constants;
    expect(Object.keys(MessageCodes)).toEqual(['SYSTEM', 'SESSION', 'SETTINGS', 'NOTIFICATION', 'FILE', 'PROMPT', 'ERROR', 'COMMAND', 'AGENT']);
    expect(MessageCodes.SESSION.FEEDBACK_SUBMITTED).toBe('session.feedbackSubmitted');
    expect(MessageCodes.COMMAND.INVALID_COMMAND).toBe('commandStatus.invalid');
    for (const group of Object.values(MessageCodes)) {
      for (const key of Object.values(group)) expect(key).toMatch(/^[a-zA-Z]+\.[a-zA-Z]+$/);
    }
  });

  it.each([
    ['createMessage', ['session.created'], { params: {}, severity: 'info' }],
    ['createMessage', ['session.created', { n: 1 }, 'warning'], { params: { n: 1 }, severity: 'warning' }],
    ['createSuccessMessage', ['settings.saved', { a: 1 }], { params: { a: 1 }, severity: 'success' }],
    ['createErrorMessage', ['error.generic'], { params: {}, severity: 'error' }],
    ['createWarningMessage', ['error.timeout'], { params: {}, severity: 'warning' }],
  ])('%s(%j) builds a notification message', (builder, args, expected) => {
    client.clock.tick(42);
    expect(Constants[builder](...args)).toEqual({
      type: 'notification', code: args[0], timestamp: Date.UTC(2026, 0, 1) + 42, ...expected,
    });
  });

  it('has English fallbacks, "System message" otherwise, and fills the first double-brace placeholder', () => {
    expect(Constants.getFallbackText('session.feedbackSubmitted')).toBe('Feedback submitted successfully');
    expect(Constants.getFallbackText('not.there')).toBe('System message');
    Constants.FALLBACK_TEXTS['test.twice'] = 'Got {{n}} of {{n}}';
    expect(Constants.getFallbackText('test.twice', { n: 3 })).toBe('Got 3 of {{n}}');
  });

  it('warns about a fallback only on a local backend address', () => {
    Constants.getFallbackText('session.created');
    expect(client.consoleMessages.filter((m) => m.level === 'warn')).toHaveLength(1);
    client.close();
    client = loadClient({ scripts: ['js/modules/constants/message-codes.js'], url: 'http://example.test/' });
    client.window.Lumeno.Constants.getFallbackText('session.created');
    expect(client.consoleMessages.filter((m) => m.level === 'warn')).toHaveLength(0);
  });
});
