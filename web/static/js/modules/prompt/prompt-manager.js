// The library of saved prompts: records kept inside the settings record under
// `promptSettings`, usage tracking, and the one prompt marked for auto-submit.
// It has no view; the views follow it through two callback lists.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Prompt = Lumeno.Prompt || {};

  var SETTINGS_KEY = 'promptSettings';

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function defaultBlock() {
    return { prompts: [], lastUsedPromptId: null, promptCounter: 0 };
  }

  function trimmed(value) {
    return typeof value === 'string' ? value.trim() : '';
  }

  function fail(key, fallback) {
    throw new Error(t(key, fallback));
  }

  function time(value) {
    var ms = value ? Date.parse(value) : NaN;
    return isNaN(ms) ? 0 : ms;
  }

  // Negative when a belongs before b; zero keeps the stored order.
  function byUsage(a, b) {
    var aAuto = a.isAutoSubmit === true;
    var bAuto = b.isAutoSubmit === true;
    if (aAuto !== bAuto) return aAuto ? -1 : 1;
    var aUsed = !!a.lastUsedAt;
    var bUsed = !!b.lastUsedAt;
    if (!aUsed && !bUsed) return time(b.createdAt) - time(a.createdAt);
    if (aUsed !== bUsed) return aUsed ? -1 : 1;
    return time(b.lastUsedAt) - time(a.lastUsedAt);
  }

  function PromptManager(options) {
    var opts = options || {};
    this.settingsManager = opts.settingsManager || null;
    this.settings = defaultBlock();
    this.promptsChangeCallbacks = [];
    this.lastUsedChangeCallbacks = [];
    this.addPromptsChangeCallback(opts.onPromptsChange);
    this.addLastUsedChangeCallback(opts.onLastUsedChange);
  }

  var proto = PromptManager.prototype;

  proto.init = function () {
    if (this.settingsManager) this.loadFromSettings();
    return this;
  };

  proto.loadFromSettings = function () {
    var manager = this.settingsManager;
    var stored = manager && typeof manager.get === 'function' ? manager.get(SETTINGS_KEY, null) : null;
    var block = defaultBlock();
    if (stored && typeof stored === 'object') {
      // The list is shared with the settings record, so it stays the one copy.
      if (Array.isArray(stored.prompts)) block.prompts = stored.prompts;
      if (typeof stored.lastUsedPromptId === 'string' && stored.lastUsedPromptId !== '') {
        block.lastUsedPromptId = stored.lastUsedPromptId;
      }
      if (typeof stored.promptCounter === 'number') block.promptCounter = stored.promptCounter;
    }
    this.settings = block;
  };

  proto.save = function () {
    var manager = this.settingsManager;
    if (!manager || typeof manager.set !== 'function') {
      console.warn('⚠️ 沒有設定管理器，提示詞只保留在此頁面');
      return false;
    }
    try {
      manager.set(SETTINGS_KEY, this.settings);
      return true;
    } catch (error) {
      console.error('❌ 儲存提示詞失敗:', error);
      return false;
    }
  };

  proto.addPromptsChangeCallback = function (fn) {
    if (typeof fn === 'function') this.promptsChangeCallbacks.push(fn);
  };

  proto.addLastUsedChangeCallback = function (fn) {
    if (typeof fn === 'function') this.lastUsedChangeCallbacks.push(fn);
  };

  function fire(list, arg, label) {
    list.forEach(function (fn) {
      try {
        fn(arg);
      } catch (error) {
        console.error(label, error);
      }
    });
  }

  proto.notifyPromptsChange = function () {
    fire(this.promptsChangeCallbacks, this.settings.prompts, '❌ 提示詞變更回調執行失敗:');
  };

  proto.notifyLastUsedChange = function (prompt) {
    fire(this.lastUsedChangeCallbacks, prompt, '❌ 最近使用變更回調執行失敗:');
  };

  proto.indexOf = function (id) {
    var prompts = this.settings.prompts;
    for (var i = 0; i < prompts.length; i++) {
      if (prompts[i] && prompts[i].id === id) return i;
    }
    return -1;
  };

  proto.requirePrompt = function (id) {
    var index = this.indexOf(id);
    if (index < 0) fail('prompts.errors.notFound', '找不到指定的提示詞');
    return this.settings.prompts[index];
  };

  // Blank-only names and contents are refused here too, not only by the dialog.
  function checkFields(name, content) {
    if (!name || !content) fail('prompts.errors.emptyFields', '提示詞名稱和內容不能為空');
  }

  proto.nameTaken = function (name, exceptId) {
    return this.settings.prompts.some(function (prompt) {
      return prompt && prompt.name === name && prompt.id !== exceptId;
    });
  };

  proto.addPrompt = function (name, content) {
    var cleanName = trimmed(name);
    var cleanContent = trimmed(content);
    checkFields(cleanName, cleanContent);
    if (this.nameTaken(cleanName, null)) fail('prompts.errors.duplicateName', '提示詞名稱已存在');
    var now = new Date();
    this.settings.promptCounter += 1;
    var prompt = {
      id: 'prompt_' + this.settings.promptCounter + '_' + now.getTime(),
      name: cleanName,
      content: cleanContent,
      createdAt: now.toISOString(),
      lastUsedAt: null,
      isAutoSubmit: false
    };
    this.settings.prompts.push(prompt);
    this.save();
    this.notifyPromptsChange();
    return prompt;
  };

  proto.updatePrompt = function (id, name, content) {
    var cleanName = trimmed(name);
    var cleanContent = trimmed(content);
    checkFields(cleanName, cleanContent);
    var prompt = this.requirePrompt(id);
    if (this.nameTaken(cleanName, id)) fail('prompts.errors.duplicateName', '提示詞名稱已存在');
    prompt.name = cleanName;
    prompt.content = cleanContent;
    this.save();
    this.notifyPromptsChange();
    return prompt;
  };

  proto.deletePrompt = function (id) {
    var prompt = this.requirePrompt(id);
    this.settings.prompts.splice(this.indexOf(id), 1);
    if (this.settings.lastUsedPromptId === id) this.settings.lastUsedPromptId = null;
    this.save();
    this.notifyPromptsChange();
    return prompt;
  };

  proto.usePrompt = function (id) {
    var prompt = this.requirePrompt(id);
    prompt.lastUsedAt = new Date().toISOString();
    this.settings.lastUsedPromptId = id;
    this.save();
    this.notifyLastUsedChange(prompt);
    return prompt;
  };

  // An unknown id changes nothing, so a stale choice cannot wipe the current mark.
  proto.setAutoSubmitPrompt = function (id) {
    var target = this.requirePrompt(id);
    this.settings.prompts.forEach(function (prompt) {
      if (prompt) prompt.isAutoSubmit = prompt === target;
    });
    this.save();
    this.notifyPromptsChange();
    return target;
  };

  proto.clearAutoSubmitPrompt = function () {
    this.settings.prompts.forEach(function (prompt) {
      if (prompt) prompt.isAutoSubmit = false;
    });
    this.save();
    this.notifyPromptsChange();
  };

  proto.resetAllPrompts = function () {
    this.settings = defaultBlock();
    this.save();
    this.notifyPromptsChange();
  };

  proto.getAllPrompts = function () {
    return this.settings.prompts.slice();
  };

  proto.getPromptById = function (id) {
    var index = this.indexOf(id);
    return index < 0 ? null : this.settings.prompts[index];
  };

  proto.getPromptByName = function (name) {
    var prompts = this.settings.prompts;
    for (var i = 0; i < prompts.length; i++) {
      if (prompts[i] && prompts[i].name === name) return prompts[i];
    }
    return null;
  };

  proto.getLastUsedPrompt = function () {
    var id = this.settings.lastUsedPromptId;
    return id ? this.getPromptById(id) : null;
  };

  proto.getAutoSubmitPrompt = function () {
    var prompts = this.settings.prompts;
    for (var i = 0; i < prompts.length; i++) {
      if (prompts[i] && prompts[i].isAutoSubmit === true) return prompts[i];
    }
    return null;
  };

  proto.getPromptsSortedByUsage = function () {
    // Array sort is stable, so prompts that compare equal keep their stored order.
    return this.settings.prompts.slice().sort(byUsage);
  };

  proto.getStatistics = function () {
    var prompts = this.settings.prompts;
    var used = prompts.filter(function (prompt) { return prompt && !!prompt.lastUsedAt; }).length;
    return { total: prompts.length, used: used, unused: prompts.length - used, lastUsed: this.getLastUsedPrompt() };
  };

  Lumeno.Prompt.PromptManager = PromptManager;
})(window);
