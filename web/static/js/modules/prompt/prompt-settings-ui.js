// The prompt section of the settings tab: the list of saved prompts with edit,
// delete and the auto-submit mark, and the auto-submit prompt select kept in
// step with that mark. Names and contents only ever enter the page as text.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Prompt = Lumeno.Prompt || {};

  var PREVIEW_LENGTH = 80;

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function el(tag, className, text) {
    var element = window.document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined && text !== null) element.textContent = String(text);
    return element;
  }

  // A text that the localisation manager keeps in the current language.
  function localised(tag, className, key, fallback) {
    var element = el(tag, className, t(key, fallback));
    element.setAttribute('data-i18n', key);
    return element;
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }

  function formatDate(value) {
    var date = new Date(value);
    if (!value || isNaN(date.getTime())) return String(value || '');
    return date.toLocaleDateString(Lumeno.Utils.pageLocale()) + ' ' + pad(date.getHours()) + ':' + pad(date.getMinutes());
  }

  function messageOf(error) {
    return error && error.message ? error.message : String(error);
  }

  function PromptSettingsUI(options) {
    var opts = options || {};
    this.promptManager = opts.promptManager || null;
    this.promptModal = opts.promptModal || null;
    this.settingsManager = opts.settingsManager || null;
    this.container = null;
    this.promptList = null;
    this.addButton = null;
    this.isInitialized = false;
  }

  var proto = PromptSettingsUI.prototype;

  proto.init = function (containerSelector) {
    var container = window.document.querySelector(containerSelector);
    if (!container) {
      console.error('❌ 找不到提示詞設定容器:', containerSelector);
      return false;
    }
    this.container = container;
    this.build();
    this.bind();
    this.refreshPromptList();
    this.isInitialized = true;
    return true;
  };

  proto.build = function () {
    var section = el('div', 'prompt-management-section');
    var header = el('div', 'prompt-management-header');
    header.appendChild(localised('h2', 'section-title', 'prompts.management.title', '📝 常用提示詞管理'));
    this.addButton = localised('button', 'btn btn-primary prompt-add-btn', 'prompts.management.addNew', '新增提示詞');
    this.addButton.type = 'button';
    this.addButton.id = 'promptAddBtn';
    header.appendChild(this.addButton);
    section.appendChild(header);
    section.appendChild(localised('p', 'prompt-management-description', 'prompts.management.description',
      '管理您的常用提示詞模板，可在回饋輸入時快速選用'));
    this.promptList = el('div', 'prompt-settings-list');
    this.promptList.id = 'promptSettingsList';
    section.appendChild(this.promptList);
    this.container.appendChild(section);
  };

  proto.bind = function () {
    var self = this;
    this.addButton.addEventListener('click', function () {
      if (self.promptModal) self.promptModal.showAddModal();
    });
    if (this.promptModal) {
      this.promptModal.onSave = function (data, type) { self.handleSave(data, type); };
    }
    if (this.promptManager && typeof this.promptManager.addPromptsChangeCallback === 'function') {
      this.promptManager.addPromptsChangeCallback(function () { self.refreshPromptList(); });
    }
  };

  proto.refreshPromptList = function () {
    if (!this.promptList) return;
    var list = this.promptList;
    while (list.firstChild) list.removeChild(list.firstChild);
    var prompts = this.promptManager ? this.promptManager.getAllPrompts() : [];
    if (prompts.length === 0) {
      var empty = el('div', 'empty-state');
      empty.appendChild(el('div', 'empty-state-icon', '📝'));
      empty.appendChild(localised('p', null, 'prompts.management.emptyState', '尚未建立任何常用提示詞'));
      empty.appendChild(localised('p', 'empty-state-hint', 'prompts.management.emptyHint',
        '點擊上方「新增提示詞」按鈕開始建立您的第一個提示詞模板'));
      list.appendChild(empty);
    } else {
      prompts.forEach(function (prompt) { list.appendChild(this.renderItem(prompt)); }, this);
    }
    var i18n = window.i18nManager;
    if (i18n && typeof i18n.translateWithin === 'function') i18n.translateWithin(list);
    this.updateAutoSubmitSelect();
  };

  proto.renderItem = function (prompt) {
    var marked = prompt.isAutoSubmit === true;
    var item = el('div', 'prompt-settings-item' + (marked ? ' auto-submit-prompt' : ''));
    item.setAttribute('data-prompt-id', prompt.id);

    var info = el('div', 'prompt-settings-info');
    var name = el('div', 'prompt-settings-name');
    if (marked) {
      var badge = el('span', 'auto-submit-badge', '⏰');
      badge.title = t('prompts.management.autoSubmitBadge', '自動提交提示詞');
      badge.setAttribute('data-i18n-title', 'prompts.management.autoSubmitBadge');
      name.appendChild(badge);
    }
    name.appendChild(el('span', 'prompt-settings-name-text', prompt.name));
    info.appendChild(name);
    var content = String(prompt.content || '');
    info.appendChild(el('div', 'prompt-settings-content',
      content.length > PREVIEW_LENGTH ? content.slice(0, PREVIEW_LENGTH) + '...' : content));

    var meta = el('div', 'prompt-settings-meta');
    meta.appendChild(localised('span', null, 'prompts.management.created', '建立於'));
    meta.appendChild(window.document.createTextNode(': ' + formatDate(prompt.createdAt)));
    if (prompt.lastUsedAt) {
      meta.appendChild(window.document.createTextNode(' | '));
      meta.appendChild(localised('span', null, 'prompts.management.lastUsed', '最近使用'));
      meta.appendChild(window.document.createTextNode(': ' + formatDate(prompt.lastUsedAt)));
    }
    if (marked) {
      meta.appendChild(window.document.createTextNode(' | '));
      meta.appendChild(localised('span', 'auto-submit-status', 'prompts.management.autoSubmit', '自動提交'));
    }
    info.appendChild(meta);
    item.appendChild(info);

    var actions = el('div', 'prompt-settings-actions');
    var toggleKey = marked ? 'prompts.management.cancelAutoSubmit' : 'prompts.management.setAutoSubmit';
    var toggleTitle = marked ? '取消自動提交' : '設定為自動提交';
    var toggle = this.actionButton('auto-submit-btn' + (marked ? ' active' : ''), prompt.id,
      t(toggleKey, marked ? '⏸️' : '⏰'), this.toggleAutoSubmit);
    toggle.title = t(toggleKey, toggleTitle);
    toggle.setAttribute('data-i18n', toggleKey);
    toggle.setAttribute('data-i18n-title', toggleKey);
    actions.appendChild(toggle);
    var edit = this.actionButton('edit-btn', prompt.id, t('prompts.management.edit', '編輯'), this.editPrompt);
    edit.setAttribute('data-i18n', 'prompts.management.edit');
    actions.appendChild(edit);
    var remove = this.actionButton('delete-btn delete', prompt.id, t('prompts.management.delete', '刪除'), this.deletePrompt);
    remove.setAttribute('data-i18n', 'prompts.management.delete');
    actions.appendChild(remove);
    item.appendChild(actions);
    return item;
  };

  proto.actionButton = function (className, id, text, handler) {
    var self = this;
    var element = el('button', 'prompt-action-btn ' + className, text);
    element.type = 'button';
    element.setAttribute('data-prompt-id', id);
    element.addEventListener('click', function (event) {
      event.stopPropagation();
      handler.call(self, id);
    });
    return element;
  };

  proto.findPrompt = function (id) {
    var prompt = this.promptManager ? this.promptManager.getPromptById(id) : null;
    if (!prompt) Lumeno.Utils.showMessage(t('prompts.management.notFound', '找不到指定的提示詞'), 'error');
    return prompt;
  };

  proto.editPrompt = function (id) {
    var prompt = this.findPrompt(id);
    if (prompt && this.promptModal) this.promptModal.showEditModal(prompt);
  };

  proto.deletePrompt = function (id) {
    var prompt = this.findPrompt(id);
    if (!prompt) return;
    var question = t('prompts.management.confirmDelete', '確定要刪除此提示詞嗎？') + '\n\n' + prompt.name;
    if (!window.confirm(question)) return;
    var settings = this.settingsManager;
    var storedId = settings && typeof settings.get === 'function' ? settings.get('autoSubmitPromptId') : null;
    var wasAutoSubmit = prompt.isAutoSubmit === true || (!!storedId && storedId === id);
    try {
      this.promptManager.deletePrompt(id);
      Lumeno.Utils.showMessage(t('prompts.management.deleteSuccess', '提示詞已刪除'), 'success');
    } catch (error) {
      Lumeno.Utils.showMessage(messageOf(error), 'error');
      return;
    }
    if (wasAutoSubmit) this.turnOffAutoSubmit();
  };

  // Auto-submit has nothing left to send: the setting, the switch, the
  // status button and a running countdown all say it is off.
  proto.turnOffAutoSubmit = function () {
    var settings = this.settingsManager;
    this.setSetting('autoSubmitPromptId', null);
    this.setSetting('autoSubmitEnabled', false);
    this.updateAutoSubmitSelect();
    if (settings && typeof settings.applyAutoSubmitSettingsToUI === 'function') settings.applyAutoSubmitSettingsToUI();
    if (settings && typeof settings.triggerAutoSubmitStateChange === 'function') settings.triggerAutoSubmitStateChange(false);
    Lumeno.Utils.showMessage(t('prompts.management.autoSubmitPromptDeleted', '已刪除自動提交使用的提示詞，自動提交已關閉'), 'warning');
  };

  // The dialog's save: library errors go back to the dialog, which keeps the input.
  proto.handleSave = function (data, type) {
    if (type === 'edit') {
      this.promptManager.updatePrompt(data.id, data.name, data.content);
      Lumeno.Utils.showMessage(t('prompts.management.updateSuccess', '提示詞已更新'), 'success');
    } else {
      this.promptManager.addPrompt(data.name, data.content);
      Lumeno.Utils.showMessage(t('prompts.management.addSuccess', '提示詞已新增'), 'success');
    }
    this.updateAutoSubmitSelect();
  };

  proto.setSetting = function (key, value) {
    var settings = this.settingsManager;
    if (settings && typeof settings.set === 'function') settings.set(key, value);
  };

  proto.toggleAutoSubmit = function (id) {
    var prompt = this.findPrompt(id);
    if (!prompt) return;
    var settings = this.settingsManager;
    try {
      var nowMarked = prompt.isAutoSubmit !== true;
      if (nowMarked) {
        this.promptManager.setAutoSubmitPrompt(id);
        Lumeno.Utils.showMessage(t('prompts.management.autoSubmitSet', '已設定為自動提交提示詞：') + prompt.name, 'success');
        this.setSetting('autoSubmitPromptId', id);
        this.setSetting('autoSubmitEnabled', true);
      } else {
        this.promptManager.clearAutoSubmitPrompt();
        Lumeno.Utils.showMessage(t('prompts.management.autoSubmitCancelled', '已取消自動提交設定'), 'success');
        this.setSetting('autoSubmitPromptId', null);
        this.setSetting('autoSubmitEnabled', false);
      }
      this.updateAutoSubmitSelect();
      if (settings && typeof settings.applyAutoSubmitSettingsToUI === 'function') settings.applyAutoSubmitSettingsToUI();
      if (settings && typeof settings.triggerAutoSubmitStateChange === 'function') {
        settings.triggerAutoSubmitStateChange(nowMarked);
      }
    } catch (error) {
      Lumeno.Utils.showMessage(messageOf(error), 'error');
    }
  };

  // The marks on the records decide which prompt auto-submit uses; the setting follows.
  proto.updateAutoSubmitSelect = function () {
    var select = window.document.getElementById('autoSubmitPromptSelect');
    if (!select || !this.promptManager) return;
    while (select.options.length > 1) select.remove(1);
    var marked = null;
    this.promptManager.getAllPrompts().forEach(function (prompt) {
      var option = el('option', null, prompt.name);
      option.value = prompt.id;
      if (prompt.isAutoSubmit === true) {
        option.selected = true;
        if (!marked) marked = prompt;
      }
      select.appendChild(option);
    });
    if (!marked) select.selectedIndex = 0;
    var settings = this.settingsManager;
    if (!settings || typeof settings.get !== 'function') return;
    var storedId = settings.get('autoSubmitPromptId');
    var wantedId = marked ? marked.id : null;
    if (storedId !== wantedId) this.setSetting('autoSubmitPromptId', wantedId);
  };

  Lumeno.Prompt.PromptSettingsUI = PromptSettingsUI;
})(window);
