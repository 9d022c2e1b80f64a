// The sound card of the settings tab: switch, volume, choice and preview,
// upload under a name, and the list of the user's own sounds.
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var BUILT_IN_KEYS = {
    'default-beep': 'audio.notification.defaultBeep',
    'notification-ding': 'audio.notification.notificationDing',
    'soft-chime': 'audio.notification.softChime',
  };
  var LOCALISED_ATTRIBUTES = [
    { attribute: 'data-i18n', apply: function (el, value) { el.textContent = value; } },
    { attribute: 'data-i18n-placeholder', apply: function (el, value) { el.placeholder = value; } },
    { attribute: 'data-i18n-title', apply: function (el, value) { el.title = value; } },
    { attribute: 'data-i18n-aria-label', apply: function (el, value) { el.setAttribute('aria-label', value); } },
  ];

  function escapeHtml(value) {
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  // "name.mp3" -> "name"; an extension is what follows the last dot when it
  // holds no slash.
  function baseName(fileName) {
    var name = String(fileName || '');
    var dot = name.lastIndexOf('.');
    if (dot < 0 || /[./\\]/.test(name.slice(dot + 1))) return name;
    return name.slice(0, dot);
  }

  function AudioSettingsUI(options) {
    options = options || {};
    this.container = options.container || null;
    this.audioManager = options.audioManager || null;
    this.t = typeof options.t === 'function' ? options.t
      : function (key, fallback) { return fallback !== undefined ? fallback : key; };
    this.controls = {};
  }

  // A translation, or the fallback when the lookup only echoes the key.
  AudioSettingsUI.prototype.text = function (key, fallback) {
    var value = this.t(key, fallback);
    return value === key || value == null || value === '' ? (fallback !== undefined ? fallback : key) : value;
  };

  AudioSettingsUI.prototype.initialize = function () {
    if (!this.container || !this.audioManager) {
      console.error('❌ 音效設定介面缺少容器或音效管理器');
      return;
    }
    var self = this;
    this.buildCard();
    this.bindEvents();
    this.audioManager.onSettingsChange = function () { self.refreshUI(); };
    this.refreshUI();
    this.updateTranslations();
  };

  AudioSettingsUI.prototype.buildCard = function () {
    this.container.innerHTML = [
      '<div class="settings-card audio-settings-card">',
      '  <div class="settings-card-header">',
      '    <h3 class="settings-card-title" data-i18n="audio.notification.title">🔊 音效通知設定</h3>',
      '  </div>',
      '  <div class="settings-card-body">',
      '    <p class="audio-management-description" data-i18n="audio.notification.description">設定會話更新時的音效通知</p>',
      '    <div class="setting-item audio-setting-row">',
      '      <div class="setting-info">',
      '        <div class="setting-label" data-i18n="audio.notification.enabled"></div>',
      '        <div class="setting-description" data-i18n="audio.notification.enabledDesc"></div>',
      '      </div>',
      '      <button type="button" id="audioNotificationEnabled" class="toggle-btn" data-i18n-aria-label="aria.toggleAudioNotification">',
      '        <span class="toggle-slider"></span>',
      '      </button>',
      '    </div>',
      '    <div class="audio-setting-block">',
      '      <label class="audio-setting-label" for="audioVolumeSlider" data-i18n="audio.notification.volume">音量</label>',
      '      <div class="audio-volume-row">',
      '        <input type="range" id="audioVolumeSlider" class="audio-volume-slider" min="0" max="100" value="50">',
      '        <span id="audioVolumeValue" class="audio-volume-value">50%</span>',
      '      </div>',
      '    </div>',
      '    <div class="audio-setting-block">',
      '      <label class="audio-setting-label" for="audioSelect" data-i18n="audio.notification.selectAudio">選擇音效</label>',
      '      <div class="audio-select-row">',
      '        <select id="audioSelect" class="audio-select"></select>',
      '        <button type="button" id="audioTestButton" class="btn btn-secondary audio-test-btn" data-i18n="audio.notification.testPlay">測試播放</button>',
      '      </div>',
      '    </div>',
      '    <div class="audio-setting-block">',
      '      <label class="audio-setting-label" data-i18n="audio.notification.uploadCustom">上傳自訂音效</label>',
      '      <div class="audio-upload-row">',
      '        <input type="file" id="audioUploadInput" accept="audio/mp3,audio/wav,audio/ogg" hidden>',
      '        <button type="button" id="audioUploadButton" class="btn btn-secondary audio-upload-btn">',
      '          <span class="audio-upload-icon">📁</span> <span class="audio-upload-text" data-i18n="audio.notification.chooseFile">選擇檔案</span>',
      '        </button>',
      '        <span class="audio-upload-hint" data-i18n="audio.notification.supportedFormats">支援 MP3、WAV、OGG 格式</span>',
      '      </div>',
      '    </div>',
      '    <div class="audio-setting-block">',
      '      <label class="audio-setting-label" data-i18n="audio.notification.customAudios">自訂音效</label>',
      '      <div id="audioCustomList" class="audio-custom-list"></div>',
      '    </div>',
      '  </div>',
      '</div>',
    ].join('\n');
    var find = this.container.querySelector.bind(this.container);
    this.controls = {
      toggle: find('#audioNotificationEnabled'),
      slider: find('#audioVolumeSlider'),
      volumeValue: find('#audioVolumeValue'),
      select: find('#audioSelect'),
      testButton: find('#audioTestButton'),
      uploadInput: find('#audioUploadInput'),
      uploadButton: find('#audioUploadButton'),
      customList: find('#audioCustomList'),
    };
  };

  AudioSettingsUI.prototype.bindEvents = function () {
    var self = this;
    var c = this.controls;
    c.toggle.addEventListener('click', function () { self.handleToggle(); });
    // The read-out follows every step; the volume is saved once the slider
    // settles, since each save sends the whole settings record.
    c.slider.addEventListener('input', function () {
      c.volumeValue.textContent = parseInt(c.slider.value, 10) + '%';
    });
    c.slider.addEventListener('change', function () { self.handleVolumeSettled(); });
    c.select.addEventListener('change', function () { self.handleSelect(); });
    c.testButton.addEventListener('click', function () { self.handleTestPlay(); });
    c.uploadButton.addEventListener('click', function () {
      // Emptied first: after a refused or cancelled upload the same file
      // would otherwise raise no change event when chosen again.
      c.uploadInput.value = '';
      c.uploadInput.click();
    });
    c.uploadInput.addEventListener('change', function () {
      var file = c.uploadInput.files && c.uploadInput.files[0];
      if (file) self.handleFileChosen(file);
    });
    c.customList.addEventListener('click', function (event) {
      var button = event.target.closest('button');
      var item = button && button.closest('.audio-custom-item');
      if (!item) return;
      var id = item.getAttribute('data-audio-id');
      if (button.classList.contains('audio-play-btn')) self.playCustom(id);
      else if (button.classList.contains('audio-delete-btn')) self.deleteCustom(id);
    });
  };

  // ---- rendering ----------------------------------------------------------

  AudioSettingsUI.prototype.refreshUI = function () {
    var settings = this.audioManager.getSettings();
    var c = this.controls;
    if (!c.toggle) return;
    c.toggle.classList.toggle('active', settings.enabled);
    c.slider.value = String(settings.volume);
    c.volumeValue.textContent = settings.volume + '%';
    this.renderSelect();
    this.renderCustomList();
    this.updateControlState();
  };

  AudioSettingsUI.prototype.updateControlState = function () {
    var off = !this.audioManager.getSettings().enabled;
    var c = this.controls;
    [c.slider, c.select, c.testButton, c.uploadButton].forEach(function (control) { control.disabled = off; });
  };

  AudioSettingsUI.prototype.builtInLabel = function (sound) {
    var key = BUILT_IN_KEYS[sound.id];
    var name = key ? this.text(key, sound.name) : sound.name;
    return name + ' (' + this.text('audio.notification.default', '預設') + ')';
  };

  AudioSettingsUI.prototype.renderSelect = function () {
    var self = this;
    var select = this.controls.select;
    var selected = this.audioManager.getSettings().selectedAudioId;
    var document = window.document;
    select.textContent = '';
    this.audioManager.getAllAudios().forEach(function (sound) {
      var option = document.createElement('option');
      option.value = sound.id;
      if (sound.isDefault) {
        option.textContent = self.builtInLabel(sound);
        option.setAttribute('data-audio-id', sound.id);
        option.setAttribute('data-is-default', 'true');
        if (BUILT_IN_KEYS[sound.id]) option.setAttribute('data-translation-key', BUILT_IN_KEYS[sound.id]);
      } else {
        option.textContent = sound.name;
      }
      option.selected = sound.id === selected;
      select.appendChild(option);
    });
  };

  AudioSettingsUI.prototype.renderCustomList = function () {
    var self = this;
    var list = this.controls.customList;
    var custom = this.audioManager.getSettings().customAudios;
    if (custom.length === 0) {
      list.innerHTML = '<div class="audio-empty-state"><div class="audio-empty-icon">🎵</div>' +
        '<div data-i18n="audio.notification.noCustomAudios">' +
        escapeHtml(this.text('audio.notification.noCustomAudios', '尚未上傳任何自訂音效')) + '</div></div>';
      return;
    }
    list.innerHTML = custom.map(function (sound) {
      var created = sound.createdAt ? new Date(sound.createdAt).toLocaleDateString(Lumeno.Utils.pageLocale()) : '';
      return '<div class="audio-custom-item" data-audio-id="' + escapeHtml(sound.id) + '">' +
        '<div class="audio-custom-info">' +
        '<div class="audio-custom-name">' + escapeHtml(sound.name) + '</div>' +
        '<div class="audio-custom-meta">' + escapeHtml(self.text('audio.notification.created', '建立於') + ': ' + created +
          ' | ' + self.text('audio.notification.format', '格式') + ': ' + sound.mimeType) + '</div>' +
        '</div>' +
        '<div class="audio-custom-actions">' +
        '<button type="button" class="audio-play-btn" title="' + escapeHtml(self.text('audio.notification.play', '播放')) + '">▶️</button>' +
        '<button type="button" class="audio-delete-btn" title="' + escapeHtml(self.text('audio.notification.delete', '刪除')) + '">🗑️</button>' +
        '</div></div>';
    }).join('');
  };

  // ---- handlers -----------------------------------------------------------

  AudioSettingsUI.prototype.handleToggle = function () {
    var enabled = !this.controls.toggle.classList.contains('active');
    try {
      this.audioManager.setEnabled(enabled);
      this.updateControlState();
      Lumeno.Utils.showMessage(this.text('audio.notification.enabledChanged', '音效通知設定已更新'), 'success');
    } catch (error) {
      Lumeno.Utils.showMessage(error.message, 'error');
      this.controls.toggle.classList.toggle('active', this.audioManager.getSettings().enabled);
    }
  };

  AudioSettingsUI.prototype.handleVolumeSettled = function () {
    var volume = parseInt(this.controls.slider.value, 10);
    try {
      this.audioManager.setVolume(volume);
      this.controls.volumeValue.textContent = volume + '%';
    } catch (error) {
      Lumeno.Utils.showMessage(error.message, 'error');
    }
  };

  AudioSettingsUI.prototype.handleSelect = function () {
    try {
      this.audioManager.setSelectedAudio(this.controls.select.value);
      Lumeno.Utils.showMessage(this.text('audio.notification.audioSelected', '音效已選擇'), 'success');
    } catch (error) {
      Lumeno.Utils.showMessage(error.message, 'error');
      this.controls.select.value = this.audioManager.getSettings().selectedAudioId;
    }
  };

  AudioSettingsUI.prototype.handleTestPlay = function () {
    var sound = this.audioManager.getAudioById(this.controls.select.value);
    if (!sound) {
      Lumeno.Utils.showMessage(this.text('audio.notification.audioNotFound', '找不到選擇的音效'), 'error');
      return;
    }
    this.audioManager.playAudio(sound).then(null, function (error) { console.warn('⚠️ 測試播放失敗:', error); });
    Lumeno.Utils.showMessage(this.text('audio.notification.testPlaying', '正在播放測試音效'), 'success');
  };

  AudioSettingsUI.prototype.playCustom = function (id) {
    var sound = this.audioManager.getAudioById(id);
    if (!sound) return;
    this.audioManager.playAudio(sound).then(null, function (error) { console.warn('⚠️ 播放音效失敗:', error); });
  };

  AudioSettingsUI.prototype.deleteCustom = function (id) {
    var sound = this.audioManager.getAudioById(id);
    if (!sound) return;
    var question = this.text('audio.notification.deleteConfirm', '確定要刪除音效 "{name}" 嗎？').replace('{name}', sound.name);
    if (!window.confirm(question)) return;
    try {
      this.audioManager.removeCustomAudio(id);
      Lumeno.Utils.showMessage(this.text('audio.notification.deleteSuccess', '音效已刪除'), 'success');
      this.renderSelect();
      this.renderCustomList();
    } catch (error) {
      Lumeno.Utils.showMessage(error.message, 'error');
    }
  };

  // ---- upload -------------------------------------------------------------

  AudioSettingsUI.prototype.handleFileChosen = function (file) {
    var self = this;
    var defaultName = baseName(file.name);
    this.askName(defaultName, function (name) { self.upload(name, file); });
  };

  AudioSettingsUI.prototype.askName = function (defaultName, onConfirm) {
    var document = window.document;
    var old = document.getElementById('audioNameModalOverlay');
    if (old) old.remove();
    var overlay = document.createElement('div');
    overlay.id = 'audioNameModalOverlay';
    overlay.className = 'audio-name-modal-overlay';
    overlay.innerHTML =
      '<div class="audio-name-modal" role="dialog" aria-modal="true" aria-labelledby="audioNameModalTitle">' +
      '<div class="audio-name-modal-header"><h3 id="audioNameModalTitle">' + escapeHtml(this.text('audio.notification.enterAudioName', '輸入音效名稱')) + '</h3>' +
      '<button type="button" id="audioNameModalClose" class="audio-name-modal-close">×</button></div>' +
      '<div class="audio-name-modal-body"><label for="audioNameInput">' + escapeHtml(this.text('audio.notification.audioName', '音效名稱:')) + '</label>' +
      '<input type="text" id="audioNameInput" maxlength="50" value="' + escapeHtml(defaultName) + '" placeholder="' +
      escapeHtml(this.text('audio.notification.audioNamePlaceholder', '請輸入音效名稱...')) + '">' +
      '<div class="audio-name-modal-hint">' + escapeHtml(this.text('audio.notification.audioNameHint', '留空將使用預設檔案名稱')) + '</div></div>' +
      '<div class="audio-name-modal-footer">' +
      '<button type="button" id="audioNameModalCancel" class="btn btn-secondary">' + escapeHtml(this.text('audio.notification.cancel', '取消')) + '</button>' +
      '<button type="button" id="audioNameModalConfirm" class="btn btn-primary">' + escapeHtml(this.text('audio.notification.confirm', '確定')) + '</button></div></div>';
    document.body.appendChild(overlay);
    var input = overlay.querySelector('#audioNameInput');
    var close = function () { overlay.remove(); };
    var confirm = function () {
      var name = input.value.trim() || defaultName;
      close();
      onConfirm(name);
    };
    overlay.querySelector('#audioNameModalConfirm').addEventListener('click', confirm);
    overlay.querySelector('#audioNameModalCancel').addEventListener('click', close);
    overlay.querySelector('#audioNameModalClose').addEventListener('click', close);
    overlay.addEventListener('click', function (event) { if (event.target === overlay) close(); });
    input.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') { event.preventDefault(); confirm(); }
      else if (event.key === 'Escape') { event.preventDefault(); close(); }
    });
    window.setTimeout(function () { input.focus(); input.select(); }, 100);
  };

  AudioSettingsUI.prototype.setUploadBusy = function (busy) {
    var button = this.controls.uploadButton;
    button.disabled = busy;
    var label = busy ? this.text('audio.notification.uploading', '上傳中...') : this.text('audio.notification.chooseFile', '選擇檔案');
    button.innerHTML = '<span class="audio-upload-icon">' + (busy ? '⏳' : '📁') + '</span> <span class="audio-upload-text"' +
      (busy ? '' : ' data-i18n="audio.notification.chooseFile"') + '>' + escapeHtml(label) + '</span>';
  };

  AudioSettingsUI.prototype.upload = function (name, file) {
    var self = this;
    var trimmed = String(name || '').trim();
    if (!trimmed) {
      Lumeno.Utils.showMessage(this.text('audio.notification.nameRequired', '音效名稱不能為空'), 'error');
      return Promise.resolve();
    }
    this.setUploadBusy(true);
    return this.audioManager.addCustomAudio(trimmed, file).then(function () {
      Lumeno.Utils.showMessage(self.text('audio.notification.uploadSuccess', '音效上傳成功: ') + trimmed, 'success');
      self.renderSelect();
      self.renderCustomList();
      self.controls.uploadInput.value = '';
    }, function (error) {
      Lumeno.Utils.showMessage(error.message, 'error');
    }).then(function () {
      self.setUploadBusy(false);
      self.updateControlState();
    });
  };

  // ---- translations -------------------------------------------------------

  AudioSettingsUI.prototype.updateTranslations = function () {
    var self = this;
    if (!this.container) return;
    var container = this.container;
    LOCALISED_ATTRIBUTES.forEach(function (entry) {
      container.querySelectorAll('[' + entry.attribute + ']').forEach(function (element) {
        var key = element.getAttribute(entry.attribute);
        var value = self.t(key);
        if (value && value !== key) entry.apply(element, value);
      });
    });
    if (!this.controls.select) return;
    this.controls.select.querySelectorAll('option[data-is-default="true"]').forEach(function (option) {
      var sound = self.audioManager.getAudioById(option.getAttribute('data-audio-id'));
      if (sound) option.textContent = self.builtInLabel(sound);
    });
  };

  Lumeno.AudioSettingsUI = AudioSettingsUI;
})(window);
