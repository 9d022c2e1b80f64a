// The saved-prompt library on its own: ids, checks, sorting by use, the
// auto-submit mark and persistence inside the settings record.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';

const SCRIPTS = ['js/modules/utils.js', 'js/modules/prompt/prompt-manager.js'];
const T0 = Date.UTC(2026, 0, 1);

let client;
afterEach(() => client?.close());

/** A settings manager reduced to its record: get, set, and the saves it was asked for. */
function settingsStore(record = {}) {
  return {
    record,
    saves: [],
    get(key, fallback) { return key in this.record ? this.record[key] : fallback; },
    set(key, value) {
      this.record[key] = value;
      this.saves.push(JSON.parse(JSON.stringify(value)));
      return this;
    },
  };
}

function library(record) {
  client = loadClient({ scripts: SCRIPTS });
  const settings = settingsStore(record);
  const manager = new client.window.Lumeno.Prompt.PromptManager({ settingsManager: settings }).init();
  return { manager, settings, clock: client.clock };
}

const at = (minutes) => new Date(T0 + minutes * 60000).toISOString();
const record = (id, fields = {}) => ({ id, name: id, content: `${id} text`, createdAt: at(0), lastUsedAt: null, isAutoSubmit: false, ...fields });

describe('adding and changing prompts', () => {
  it('numbers ids with a counter that only grows, and stores trimmed fields', () => {
    const { manager, settings, clock } = library();
    const first = manager.addPrompt('  Review ', '\n  Please review.  ');
    expect(first).toEqual({
      id: `prompt_1_${T0}`, name: 'Review', content: 'Please review.',
      createdAt: '2026-01-01T00:00:00.000Z', lastUsedAt: null, isAutoSubmit: false,
    });
    manager.deletePrompt(first.id);
    clock.tick(5);
    expect(manager.addPrompt('Next', 'x').id).toBe(`prompt_2_${T0 + 5}`);
    // The settings record holds the manager's own block, so any later save carries it.
    expect(settings.record.promptSettings).toBe(manager.settings);
    expect(settings.record.promptSettings.promptCounter).toBe(2);
  });

  it.each([
    { title: 'an empty name', call: (m) => m.addPrompt('', 'text'), error: '提示詞名稱和內容不能為空' },
    // Blanks alone used to pass the check and store an empty prompt.
    { title: 'a name of blanks', call: (m) => m.addPrompt('   ', 'text'), error: '提示詞名稱和內容不能為空' },
    { title: 'a content of blanks', call: (m) => m.addPrompt('Name', ' \n\t '), error: '提示詞名稱和內容不能為空' },
    { title: 'an existing name', call: (m) => m.addPrompt('Alpha', 'text'), error: '提示詞名稱已存在' },
    { title: 'an existing name with blanks around it', call: (m) => m.addPrompt(' Alpha ', 'text'), error: '提示詞名稱已存在' },
    { title: 'an update to blanks', call: (m) => m.updatePrompt('a', 'Alpha', '   '), error: '提示詞名稱和內容不能為空' },
    { title: 'an update of an unknown id', call: (m) => m.updatePrompt('nope', 'X', 'y'), error: '找不到指定的提示詞' },
    { title: 'a rename to another prompt\'s name', call: (m) => m.updatePrompt('b', 'Alpha', 'y'), error: '提示詞名稱已存在' },
    { title: 'a delete of an unknown id', call: (m) => m.deletePrompt('nope'), error: '找不到指定的提示詞' },
    { title: 'a use of an unknown id', call: (m) => m.usePrompt('nope'), error: '找不到指定的提示詞' },
  ])('refuses $title and changes nothing', ({ call, error }) => {
    const prompts = [record('a', { name: 'Alpha' }), record('b', { name: 'Beta' })];
    const { manager, settings } = library({ promptSettings: { prompts, lastUsedPromptId: null, promptCounter: 2 } });
    const before = JSON.stringify(manager.settings);
    const changed = vi.fn();
    manager.addPromptsChangeCallback(changed);
    expect(() => call(manager)).toThrow(error);
    expect(JSON.stringify(manager.settings)).toBe(before);
    expect(settings.saves).toEqual([]);
    expect(changed).not.toHaveBeenCalled();
  });

  it.each([
    { title: 'a name that differs only in case', call: (m) => m.addPrompt('alpha', 'text') },
    { title: 'a rename to its own name', call: (m) => m.updatePrompt('a', 'Alpha', 'new text') },
  ])('accepts $title', ({ call }) => {
    const { manager } = library({ promptSettings: { prompts: [record('a', { name: 'Alpha' })], promptCounter: 1 } });
    expect(() => call(manager)).not.toThrow();
  });

  it('forgets the last-used prompt when it is deleted', () => {
    const { manager } = library({ promptSettings: { prompts: [record('a'), record('b')], lastUsedPromptId: 'a', promptCounter: 2 } });
    expect(manager.getLastUsedPrompt().id).toBe('a');
    manager.deletePrompt('a');
    expect(manager.getLastUsedPrompt()).toBeNull();
    expect(manager.getStatistics()).toEqual({ total: 1, used: 0, unused: 1, lastUsed: null });
  });
});

describe('sorting by use', () => {
  it.each([
    {
      title: 'marked first, then used by recency, then unused by creation, newest first',
      prompts: [
        record('A', { createdAt: at(0) }),
        record('B', { createdAt: at(10) }),
        record('C', { createdAt: at(1), lastUsedAt: at(-1440) }),
        record('D', { createdAt: at(2), lastUsedAt: at(60), isAutoSubmit: true }),
      ],
      order: ['D', 'C', 'B', 'A'],
    },
    {
      title: 'a marked prompt never used still comes first',
      prompts: [record('A', { lastUsedAt: at(5) }), record('B', { isAutoSubmit: true })],
      order: ['B', 'A'],
    },
    {
      title: 'unused prompts created at the same time keep their stored order',
      prompts: [record('A'), record('B'), record('C')],
      order: ['A', 'B', 'C'],
    },
    {
      title: 'prompts used at the same time keep their stored order',
      prompts: [record('A', { lastUsedAt: at(3) }), record('B', { lastUsedAt: at(3) }), record('C', { lastUsedAt: at(9) })],
      order: ['C', 'A', 'B'],
    },
    {
      title: 'a record stored without the mark field counts as unmarked',
      prompts: [{ id: 'A', name: 'A', content: 'a', createdAt: at(0), lastUsedAt: null }, record('B', { createdAt: at(-5) })],
      order: ['A', 'B'],
    },
  ])('$title', ({ prompts, order }) => {
    const { manager } = library({ promptSettings: { prompts, promptCounter: prompts.length } });
    expect(manager.getPromptsSortedByUsage().map((p) => p.id)).toEqual(order);
    expect(manager.getAllPrompts().map((p) => p.id)).toEqual(prompts.map((p) => p.id));
  });

  it('moves a prompt to the front of the used ones when it is used', () => {
    const { manager, clock } = library({ promptSettings: { prompts: [record('A', { lastUsedAt: at(-1) }), record('B', { lastUsedAt: at(-2) })] } });
    const lastUsed = vi.fn();
    manager.addLastUsedChangeCallback(lastUsed);
    clock.tick(1000);
    manager.usePrompt('B');
    expect(manager.getPromptsSortedByUsage().map((p) => p.id)).toEqual(['B', 'A']);
    expect(manager.getPromptById('B').lastUsedAt).toBe('2026-01-01T00:00:01.000Z');
    expect(lastUsed).toHaveBeenCalledWith(manager.getPromptById('B'));
  });
});

describe('the auto-submit mark', () => {
  let ctx;
  beforeEach(() => {
    ctx = library({ promptSettings: { prompts: [record('A', { isAutoSubmit: true }), record('B'), record('C')], promptCounter: 3 } });
  });
  const marked = () => ctx.manager.getAllPrompts().filter((p) => p.isAutoSubmit).map((p) => p.id);

  it('moves to the prompt marked last, so one prompt at most carries it', () => {
    expect(ctx.manager.setAutoSubmitPrompt('B').id).toBe('B');
    expect(marked()).toEqual(['B']);
    expect(ctx.manager.getAutoSubmitPrompt().id).toBe('B');
    expect(ctx.settings.record.promptSettings.prompts.find((p) => p.id === 'B').isAutoSubmit).toBe(true);
  });

  // Marking an unknown id used to clear every mark before failing.
  it('refuses an unknown id without touching the current mark', () => {
    expect(() => ctx.manager.setAutoSubmitPrompt('gone')).toThrow('找不到指定的提示詞');
    expect(marked()).toEqual(['A']);
    expect(ctx.settings.saves).toEqual([]);
  });

  it('is cleared from every prompt by clearing, and saved', () => {
    ctx.manager.getPromptById('C').isAutoSubmit = true;
    ctx.manager.clearAutoSubmitPrompt();
    expect(marked()).toEqual([]);
    expect(ctx.manager.getAutoSubmitPrompt()).toBeNull();
    expect(ctx.settings.saves.at(-1).prompts.every((p) => p.isAutoSubmit === false)).toBe(true);
  });
});

describe('persistence and callbacks', () => {
  it('loads the stored block, sharing its list with the settings record', () => {
    const stored = { prompts: [record('A')], lastUsedPromptId: '', promptCounter: 'seven' };
    const { manager } = library({ promptSettings: stored });
    expect(manager.settings.prompts).toBe(stored.prompts);
    expect(manager.settings.lastUsedPromptId).toBeNull();
    expect(manager.settings.promptCounter).toBe(0);
  });

  it('starts empty without a stored block, and keeps changes in memory without a settings manager', () => {
    client = loadClient({ scripts: SCRIPTS });
    const manager = new client.window.Lumeno.Prompt.PromptManager({}).init();
    expect(manager.getAllPrompts()).toEqual([]);
    manager.addPrompt('Only here', 'text');
    expect(manager.getPromptByName('Only here').content).toBe('text');
  });

  it('runs every callback even when one throws, in registration order', () => {
    const calls = [];
    client = loadClient({ scripts: SCRIPTS });
    const manager = new client.window.Lumeno.Prompt.PromptManager({
      settingsManager: settingsStore(),
      onPromptsChange: () => { calls.push('first'); throw new Error('view broke'); },
    }).init();
    manager.addPromptsChangeCallback(() => calls.push('second'));
    manager.addPromptsChangeCallback('not a function');
    manager.addPrompt('A', 'a');
    expect(calls).toEqual(['first', 'second']);
  });

  it('starts again from nothing on reset', () => {
    const { manager, settings } = library({ promptSettings: { prompts: [record('A')], lastUsedPromptId: 'A', promptCounter: 4 } });
    manager.resetAllPrompts();
    expect(settings.record.promptSettings).toEqual({ prompts: [], lastUsedPromptId: null, promptCounter: 0 });
    expect(manager.addPrompt('A', 'a').id).toBe(`prompt_1_${T0}`);
  });
});
