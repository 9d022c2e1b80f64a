// The one prompt dialog: add, edit, or pick a prompt to insert. It reports
// through callbacks and never changes the library itself. Built from elements
// and text nodes, so a prompt's name or content is never read as markup.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Prompt = Lumeno.Prompt || {};

  var MODAL_ID = 'promptModal';
  var FADE_MS = 300;
  var FOCUS_DELAY_MS = 100;
  var NAME_MAX_LENGTH = 100;
  var PREVIEW_LENGTH = 100;

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function el(tag, className, text) {
    var element = window.document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined && text !== null) element.textContent = String(text);
    return element;
  }

  function button(className, text) {
    var element = el('button', className, text);
    element.type = 'button';
    return element;
  }

  function preview(text, length) {
    var value = String(text || '');
    return value.length > length ? value.slice(0, length) + '...' : value;
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }

  // Local date and hh:mm; a value that is no date is shown as stored.
  function formatDate(value) {
    var date = new Date(value);
    if (!value || isNaN(date.getTime())) return String(value || '');
    return date.toLocaleDateString(Lumeno.Utils.pageLocale()) + ' ' + pad(date.getHours()) + ':' + pad(date.getMinutes());
  }

  function PromptModal(options) {
    var opts = options || {};
    this.enableEscapeClose = opts.enableEscapeClose !== false;
    this.enableBackdropClose = opts.enableBackdropClose !== false;
    this.currentModal = null;
    this.escapeHandler = null;
    this.onSave = null;
    this.onSelect = null;
    this.onCancel = null;
    this.fading = [];
  }

  var proto = PromptModal.prototype;

  proto.showAddModal = function () {
    this.open('add', t('prompts.modal.addTitle', '新增提示詞'), this.buildForm('add', null));
  };

  proto.showEditModal = function (prompt) {
    if (!prompt) {
      console.error('❌ 沒有要編輯的提示詞');
      return;
    }
    this.open('edit', t('prompts.modal.editTitle', '編輯提示詞'), this.buildForm('edit', prompt));
  };

  proto.showSelectModal = function (prompts) {
    if (!Array.isArray(prompts)) {
      console.error('❌ 沒有可選擇的提示詞清單');
      return;
    }
    this.open('select', t('prompts.select.title', '選擇常用提示詞'), this.buildList(prompts));
  };

  proto.open = function (type, title, parts) {
    if (this.currentModal) this.closeModal();
    this.retireFading();
    var document = window.document;
    var overlay = el('div', 'modal-overlay');
    overlay.id = MODAL_ID;
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.setAttribute('aria-labelledby', MODAL_ID + 'Title');
    var box = el('div', 'modal-container' + (type === 'select' ? ' modal-large' : ''));
    var header = el('div', 'modal-header');
    header.appendChild(el('h3', 'modal-title', title)).id = MODAL_ID + 'Title';
    var close = button('modal-close-btn', '×');
    close.setAttribute('aria-label', t('prompts.modal.close', '關閉'));
    header.appendChild(close);
    var body = el('div', 'modal-body');
    body.appendChild(parts.body);
    var footer = el('div', 'modal-footer');
    var cancel = button('btn btn-secondary modal-cancel-btn', t('prompts.modal.cancel', '取消'));
    footer.appendChild(cancel);
    if (parts.save) footer.appendChild(parts.save);
    box.appendChild(header);
    box.appendChild(body);
    box.appendChild(footer);
    overlay.appendChild(box);
    document.body.appendChild(overlay);
    this.currentModal = overlay;

    var self = this;
    var closeModal = function () { self.closeModal(); };
    close.addEventListener('click', closeModal);
    cancel.addEventListener('click', closeModal);
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay && self.enableBackdropClose) self.closeModal();
    });
    if (this.enableEscapeClose) {
      this.escapeHandler = function (event) {
        if (event.key === 'Escape') self.closeModal();
      };
      document.addEventListener('keydown', this.escapeHandler);
    }
    if (parts.bind) parts.bind(this);

    window.requestAnimationFrame(function () { overlay.classList.add('show'); });
    // The selection dialog has no field: its first prompt takes the focus, so
    // the keyboard can choose with Enter.
    window.setTimeout(function () {
      var field = overlay.querySelector('input, textarea') || overlay.querySelector('.prompt-item');
      if (field && overlay.parentNode) field.focus();
    }, FOCUS_DELAY_MS);
  };

  proto.buildForm = function (type, prompt) {
    var form = el('form', 'prompt-form');
    form.id = 'promptForm';
    // Our own check shows the message in the chosen language; the browser's would not.
    form.noValidate = true;

    var nameGroup = el('div', 'input-group');
    var nameLabel = el('label', 'input-label', t('prompts.modal.nameLabel', '提示詞名稱'));
    nameLabel.htmlFor = 'promptName';
    var name = el('input', 'text-input');
    name.type = 'text';
    name.id = 'promptName';
    name.required = true;
    name.maxLength = NAME_MAX_LENGTH;
    name.placeholder = t('prompts.modal.namePlaceholder', '請輸入提示詞名稱...');
    name.value = prompt ? String(prompt.name || '') : '';
    nameGroup.appendChild(nameLabel);
    nameGroup.appendChild(name);

    var contentGroup = el('div', 'input-group');
    var contentLabel = el('label', 'input-label', t('prompts.modal.contentLabel', '提示詞內容'));
    contentLabel.htmlFor = 'promptContent';
    var content = el('textarea', 'text-input');
    content.id = 'promptContent';
    content.required = true;
    content.rows = 8;
    content.placeholder = t('prompts.modal.contentPlaceholder', '請輸入提示詞內容...');
    content.value = prompt ? String(prompt.content || '') : '';
    contentGroup.appendChild(contentLabel);
    contentGroup.appendChild(content);

    form.appendChild(nameGroup);
    form.appendChild(contentGroup);

    var save = el('button', 'btn btn-primary modal-save-btn', t('prompts.modal.save', '儲存'));
    save.type = 'submit';
    save.setAttribute('form', form.id);

    var self = this;
    return {
      body: form,
      save: save,
      bind: function () {
        form.addEventListener('submit', function (event) {
          event.preventDefault();
          self.submit(type, prompt, name.value, content.value);
        });
      }
    };
  };

  proto.submit = function (type, prompt, name, content) {
    var data = { name: String(name).trim(), content: String(content).trim() };
    if (!data.name || !data.content) {
      Lumeno.Utils.showMessage(t('prompts.modal.emptyFields', '請填寫所有必填欄位'), 'error');
      return;
    }
    if (type === 'edit') data.id = prompt.id;
    if (typeof this.onSave !== 'function') return;
    try {
      this.onSave(data, type);
    } catch (error) {
      Lumeno.Utils.showMessage(error && error.message ? error.message : String(error), 'error');
      return;
    }
    this.closeModal();
  };

  proto.buildList = function (prompts) {
    var self = this;
    if (prompts.length === 0) {
      return { body: el('div', 'empty-state', t('prompts.select.empty', '尚無常用提示詞')) };
    }
    var list = el('div', 'prompt-list');
    prompts.forEach(function (prompt) {
      var item = el('div', 'prompt-item');
      item.setAttribute('data-prompt-id', prompt.id);
      item.tabIndex = 0;
      var head = el('div', 'prompt-item-header');
      head.appendChild(el('span', 'prompt-item-name', prompt.name));
      head.appendChild(el('span', 'prompt-item-date', formatDate(prompt.createdAt)));
      item.appendChild(head);
      item.appendChild(el('div', 'prompt-item-content', preview(prompt.content, PREVIEW_LENGTH)));
      if (prompt.lastUsedAt) {
        item.appendChild(el('div', 'prompt-item-used',
          t('prompts.select.lastUsed', '最近使用：') + formatDate(prompt.lastUsedAt)));
      }
      list.appendChild(item);
    });
    return {
      body: list,
      bind: function () {
        list.addEventListener('click', function (event) {
          var item = event.target.closest('.prompt-item');
          if (item) self.select(item.getAttribute('data-prompt-id'));
        });
        list.addEventListener('keydown', function (event) {
          var item = event.target.closest('.prompt-item');
          if (item && event.key === 'Enter') self.select(item.getAttribute('data-prompt-id'));
        });
      }
    };
  };

  proto.select = function (id) {
    if (typeof this.onSelect === 'function') {
      try {
        this.onSelect(id);
      } catch (error) {
        console.error('❌ 選擇提示詞失敗:', error);
      }
    }
    this.closeModal();
  };

  proto.closeModal = function () {
    var overlay = this.currentModal;
    if (!overlay) return;
    if (this.escapeHandler) window.document.removeEventListener('keydown', this.escapeHandler);
    this.escapeHandler = null;
    this.currentModal = null;
    overlay.classList.add('hide');
    var self = this;
    var entry = { overlay: overlay, timer: 0 };
    entry.timer = window.setTimeout(function () { self.remove(entry); }, FADE_MS);
    this.fading.push(entry);
    if (typeof this.onCancel === 'function') this.onCancel();
  };

  proto.remove = function (entry) {
    window.clearTimeout(entry.timer);
    if (entry.overlay.parentNode) entry.overlay.parentNode.removeChild(entry.overlay);
    this.fading = this.fading.filter(function (other) { return other !== entry; });
  };

  // A dialog still fading out goes at once, so it never covers the new one.
  proto.retireFading = function () {
    this.fading.slice().forEach(this.remove, this);
  };

  Lumeno.Prompt.PromptModal = PromptModal;
})(window);
