// The two buttons beside a feedback field: "常用提示" picks a saved prompt in the
// dialog, "上次提示" inserts the last one used. Both insert at the caret and
// follow the library's state in their enabled state and tooltips.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Prompt = Lumeno.Prompt || {};

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function isTextField(element) {
    return element.tagName === 'TEXTAREA' || element.tagName === 'INPUT';
  }

  function PromptInputButtons(options) {
    var opts = options || {};
    this.promptManager = opts.promptManager || null;
    this.promptModal = opts.promptModal || null;
    this.containers = [];
    this.selectButtons = [];
    this.lastUsedButtons = [];
    this.currentContainerIndex = 0;
    this.isInitialized = false;
  }

  var proto = PromptInputButtons.prototype;

  proto.init = function (containerSelectors) {
    var selectors = Array.isArray(containerSelectors) ? containerSelectors : [containerSelectors];
    selectors.forEach(function (selector) {
      var container = window.document.querySelector(selector);
      if (!container) {
        console.warn('⚠️ 找不到提示詞按鈕的輸入框:', selector);
        return;
      }
      this.containers.push(container);
      this.bindButtonsFor(container, this.containers.length - 1);
    }, this);
    if (this.containers.length === 0) {
      console.error('❌ 沒有可插入提示詞的輸入框');
      return false;
    }
    this.bindEvents();
    this.updateButtonTexts();
    this.updateButtonStates();
    this.isInitialized = true;
    return true;
  };

  proto.bindButtonsFor = function (container, index) {
    var group = container.closest('.input-group') || container;
    var holder = group.querySelector('.prompt-input-buttons');
    var select = holder && holder.querySelector('.select-prompt-btn');
    var last = holder && holder.querySelector('.last-prompt-btn');
    if (!select || !last) {
      console.warn('⚠️ 輸入框旁缺少提示詞按鈕:', container.id || container.tagName);
      return;
    }
    select.setAttribute('data-container-index', String(index));
    last.setAttribute('data-container-index', String(index));
    this.selectButtons.push(select);
    this.lastUsedButtons.push(last);
  };

  proto.bindEvents = function () {
    var self = this;
    function indexOf(button) { return parseInt(button.getAttribute('data-container-index'), 10) || 0; }
    this.selectButtons.forEach(function (button) {
      button.addEventListener('click', function () { self.handleSelectPrompt(indexOf(button)); });
    });
    this.lastUsedButtons.forEach(function (button) {
      button.addEventListener('click', function () { self.handleUseLastPrompt(indexOf(button)); });
    });
    var refresh = function () {
      self.updateButtonStates();
      self.updateButtonTexts();
    };
    if (this.promptManager) {
      this.promptManager.addPromptsChangeCallback(refresh);
      this.promptManager.addLastUsedChangeCallback(refresh);
    }
    if (this.promptModal) {
      this.promptModal.onSelect = function (promptId) { self.handlePromptSelected(promptId); };
    }
  };

  proto.handleSelectPrompt = function (index) {
    var prompts = this.promptManager ? this.promptManager.getPromptsSortedByUsage() : [];
    if (prompts.length === 0) {
      Lumeno.Utils.showMessage(t('prompts.buttons.noPrompts', '尚無常用提示詞，請先在設定中新增'), 'error');
      return;
    }
    this.currentContainerIndex = index;
    if (this.promptModal) this.promptModal.showSelectModal(prompts);
  };

  proto.handlePromptSelected = function (promptId) {
    var prompt = this.promptManager ? this.promptManager.getPromptById(promptId) : null;
    if (!prompt) {
      Lumeno.Utils.showMessage(t('prompts.buttons.promptNotFound', '找不到指定的提示詞'), 'error');
      return;
    }
    this.applyPrompt(prompt, this.currentContainerIndex,
      t('prompts.buttons.promptApplied', '已套用提示詞：') + prompt.name);
  };

  proto.handleUseLastPrompt = function (index) {
    var prompt = this.promptManager ? this.promptManager.getLastUsedPrompt() : null;
    if (!prompt) {
      Lumeno.Utils.showMessage(t('prompts.buttons.noLastPrompt', '尚無最近使用的提示詞'), 'error');
      return;
    }
    this.applyPrompt(prompt, index, t('prompts.buttons.lastPromptApplied', '已套用上次使用的提示詞'));
  };

  proto.applyPrompt = function (prompt, index, successText) {
    if (!this.insertPromptContent(prompt.content, index)) return;
    try {
      this.promptManager.usePrompt(prompt.id);
    } catch (error) {
      console.warn('⚠️ 記錄提示詞使用失敗:', error);
    }
    Lumeno.Utils.showMessage(successText, 'success');
  };

  proto.fieldAt = function (index) {
    var container = this.containers[index];
    if (!container) {
      console.error('❌ 無效的輸入框索引:', index);
      return null;
    }
    var field = isTextField(container) ? container
      : container.querySelector('textarea') || container.querySelector('input[type="text"], input:not([type])');
    if (!field) console.error('❌ 輸入框內找不到文字欄位');
    return field;
  };

  // Inserts at the caret; a selection is kept after the inserted text.
  proto.insertPromptContent = function (content, index) {
    var field = this.fieldAt(index);
    if (!field) return false;
    var text = field.value;
    var value;
    var caret;
    if (text.trim() === '') {
      value = content;
      caret = content.length;
    } else {
      var start = typeof field.selectionStart === 'number' ? field.selectionStart : text.length;
      var before = text.slice(0, start);
      var after = text.slice(start);
      var separator = before === '' || before.charAt(before.length - 1) === '\n' ? '' : '\n\n';
      value = before + separator + content + after;
      caret = before.length + separator.length + content.length;
    }
    field.value = value;
    field.focus();
    if (typeof field.setSelectionRange === 'function') field.setSelectionRange(caret, caret);
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
    return true;
  };

  proto.updateButtonStates = function () {
    var manager = this.promptManager;
    var count = manager ? manager.getAllPrompts().length : 0;
    var last = manager ? manager.getLastUsedPrompt() : null;
    var selectTitle = count === 0
      ? t('prompts.buttons.selectPromptTooltipEmpty', '尚無常用提示詞')
      : t('prompts.buttons.selectPromptTooltipAvailable', '選擇常用提示詞 ({count} 個可用)', { count: count });
    var lastTitle = !last
      ? t('prompts.buttons.lastPromptTooltipEmpty', '尚無最近使用的提示詞')
      : t('prompts.buttons.lastPromptTooltipAvailable', '使用上次提示詞：{name}', { name: last.name });
    this.selectButtons.forEach(function (button) {
      button.disabled = count === 0;
      button.title = selectTitle;
    });
    this.lastUsedButtons.forEach(function (button) {
      button.disabled = !last;
      button.title = lastTitle;
    });
  };

  proto.updateButtonTexts = function () {
    function label(buttons, text) {
      buttons.forEach(function (button) {
        var span = button.querySelector('.button-text');
        if (span) span.textContent = text;
      });
    }
    label(this.selectButtons, t('prompts.buttons.selectPrompt', '常用提示'));
    label(this.lastUsedButtons, t('prompts.buttons.useLastPrompt', '上次提示'));
  };

  Lumeno.Prompt.PromptInputButtons = PromptInputButtons;
})(window);
