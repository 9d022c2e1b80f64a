// Notification sounds: three built-in tones synthesised as WAV, the user's own
// sounds kept in the settings record, and playback within the webview's
// autoplay rule (a refused sound waits for the first interaction).
(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var SAMPLE_RATE = 44100;
  var BUILT_IN = [
    { id: 'default-beep', name: '經典提示音', frequency: 440, duration: 0.3, amplitude: 0.5 },
    { id: 'notification-ding', name: '通知鈴聲', frequency: 800, duration: 0.4, amplitude: 0.4 },
    { id: 'soft-chime', name: '輕柔鐘聲', frequency: 523, duration: 0.5, amplitude: 0.3 },
  ];
  var DEFAULT_ID = 'default-beep';
  // The Linux desktop's type registry names WAV files "audio/x-wav", and the
  // engine hands that name to the page.
  var ACCEPTED_TYPES = ['audio/mp3', 'audio/wav', 'audio/x-wav', 'audio/ogg', 'audio/mpeg'];
  var INTERACTION_EVENTS = ['click', 'keydown', 'touchstart'];
  var QUEUE_LIMIT = 3;
  // Every change saves the whole settings record, sounds included, and the
  // backend refuses bodies over 32 MB: these caps keep the record small.
  var MAX_SOUND_BYTES = 1024 * 1024;
  var MAX_TOTAL_SOUND_BYTES = 4 * 1024 * 1024;

  function noop() {}

  function text(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function writeText(view, offset, value) {
    for (var i = 0; i < value.length; i++) view.setUint8(offset + i, value.charCodeAt(i));
  }

  function bytesToBase64(bytes) {
    var binary = '';
    var CHUNK = 0x8000;
    for (var i = 0; i < bytes.length; i += CHUNK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
    }
    return window.btoa(binary);
  }

  // A 16-bit mono PCM WAV of a sine tone that fades linearly to half level.
  function synthesiseTone(frequency, duration, amplitude) {
    var samples = Math.floor(SAMPLE_RATE * duration);
    var buffer = new ArrayBuffer(44 + samples * 2);
    var view = new DataView(buffer);
    writeText(view, 0, 'RIFF');
    view.setUint32(4, 36 + samples * 2, true);
    writeText(view, 8, 'WAVE');
    writeText(view, 12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, SAMPLE_RATE, true);
    view.setUint32(28, SAMPLE_RATE * 2, true);
    view.setUint16(32, 2, true);
    view.setUint16(34, 16, true);
    writeText(view, 36, 'data');
    view.setUint32(40, samples * 2, true);
    for (var i = 0; i < samples; i++) {
      var t = i / SAMPLE_RATE;
      var fade = Math.max(0, 1 - 0.5 * t / duration);
      var value = Math.floor(Math.sin(2 * Math.PI * frequency * t) * amplitude * fade * 32767);
      view.setInt16(44 + i * 2, Math.max(-32768, Math.min(32767, value)), true);
    }
    return bytesToBase64(new Uint8Array(buffer));
  }

  // Bytes of a sound kept as Base64.
  function decodedSize(data) {
    var length = String(data || '').length;
    var padding = /==$/.test(data) ? 2 : /=$/.test(data) ? 1 : 0;
    return Math.max(0, Math.floor(length / 4) * 3 - padding);
  }

  function megabytes(bytes) {
    return String(Math.round(bytes / (1024 * 1024)));
  }

  function newAudioId() {
    return 'audio_' + Date.now() + '_' + Math.random().toString(36).slice(2, 11).padEnd(9, '0');
  }

  // A built-in sound whose tone is synthesised when it is first played or
  // listed, not while the page starts.
  function builtInSound(sound) {
    var data = null;
    var entry = { id: sound.id, name: sound.name, mimeType: 'audio/wav', isDefault: true };
    Object.defineProperty(entry, 'data', {
      enumerable: true,
      get: function () {
        if (data === null) data = synthesiseTone(sound.frequency, sound.duration, sound.amplitude);
        return data;
      },
    });
    return entry;
  }

  function AudioManager(options) {
    options = options || {};
    this.settingsManager = options.settingsManager || null;
    this.onSettingsChange = typeof options.onSettingsChange === 'function' ? options.onSettingsChange : noop;

    this.enabled = false;
    this.volume = 50;
    this.selectedAudioId = DEFAULT_ID;
    this.customAudios = [];

    this.currentAudio = null;
    this.userHasInteracted = false;
    this.autoplayBlocked = false;
    this.pendingQueue = [];
    this.interactionListenersInstalled = false;
    this.autoplayNoticeShown = false;
    this.startupNotificationPlayed = false;
    this.interactionHandler = this.handleFirstInteraction.bind(this);

    this.defaultAudios = BUILT_IN.map(builtInSound);
  }

  AudioManager.MAX_SOUND_BYTES = MAX_SOUND_BYTES;
  AudioManager.MAX_TOTAL_SOUND_BYTES = MAX_TOTAL_SOUND_BYTES;
  AudioManager.synthesiseTone = synthesiseTone;

  AudioManager.prototype.initialize = function () {
    this.loadSettings();
    this.installInteractionDetection();
  };

  AudioManager.prototype.loadSettings = function () {
    var settings = this.settingsManager;
    if (!settings || typeof settings.get !== 'function') {
      console.warn('⚠️ 音效管理器沒有設定管理器，使用預設音效設定');
      return;
    }
    try {
      this.enabled = !!settings.get('audioNotificationEnabled', false);
      this.volume = settings.get('audioNotificationVolume', 50);
      this.selectedAudioId = settings.get('selectedAudioId', DEFAULT_ID);
      var custom = settings.get('customAudios', []);
      this.customAudios = Array.isArray(custom) ? custom : [];
    } catch (error) {
      console.error('❌ 載入音效設定失敗:', error);
    }
  };

  AudioManager.prototype.saveSettings = function () {
    var settings = this.settingsManager;
    if (!settings || typeof settings.set !== 'function') {
      console.warn('⚠️ 音效管理器沒有設定管理器，音效設定不會保存');
      return;
    }
    try {
      settings.set('audioNotificationEnabled', this.enabled);
      settings.set('audioNotificationVolume', this.volume);
      settings.set('selectedAudioId', this.selectedAudioId);
      settings.set('customAudios', this.customAudios);
      this.onSettingsChange(this.getSettings());
    } catch (error) {
      console.error('❌ 保存音效設定失敗:', error);
    }
  };

  AudioManager.prototype.getSettings = function () {
    return JSON.parse(JSON.stringify({
      enabled: this.enabled, volume: this.volume,
      selectedAudioId: this.selectedAudioId, customAudios: this.customAudios,
    }));
  };

  AudioManager.prototype.getAudioById = function (id) {
    var all = this.getAllAudios();
    for (var i = 0; i < all.length; i++) {
      if (all[i].id === id) return all[i];
    }
    return null;
  };

  AudioManager.prototype.getAllAudios = function () {
    return this.defaultAudios.concat(this.customAudios);
  };

  AudioManager.prototype.setVolume = function (volume) {
    if (typeof volume !== 'number' || isNaN(volume) || volume < 0 || volume > 100) {
      throw new Error(text('audio.errors.volumeRange', '音量必須在 0-100 之間'));
    }
    this.volume = volume;
    this.saveSettings();
  };

  AudioManager.prototype.setEnabled = function (enabled) {
    this.enabled = !!enabled;
    this.saveSettings();
  };

  AudioManager.prototype.setSelectedAudio = function (id) {
    if (!this.getAudioById(id)) throw new Error(text('audio.errors.notFound', '找不到指定的音效'));
    this.selectedAudioId = id;
    this.saveSettings();
  };

  // Null when the file fits; otherwise the text that says why it does not.
  AudioManager.prototype.sizeProblem = function (file) {
    var size = Number(file.size) || 0;
    if (size > MAX_SOUND_BYTES) {
      return text('audio.notification.fileTooLarge', '音效檔案過大（上限 {limit} MB），請選擇較短或壓縮過的檔案')
        .split('{limit}').join(megabytes(MAX_SOUND_BYTES));
    }
    var total = this.customAudios.reduce(function (sum, sound) { return sum + decodedSize(sound.data); }, 0);
    if (total + size > MAX_TOTAL_SOUND_BYTES) {
      return text('audio.notification.storageFull', '自訂音效總大小超過上限（{limit} MB），請先刪除不用的音效')
        .split('{limit}').join(megabytes(MAX_TOTAL_SOUND_BYTES));
    }
    return null;
  };

  AudioManager.prototype.addCustomAudio = function (name, file) {
    var self = this;
    return new Promise(function (resolve, reject) {
      if (!name || !file) return reject(new Error(text('audio.errors.nameAndFileRequired', '音效名稱和檔案不能為空')));
      if (ACCEPTED_TYPES.indexOf(file.type) < 0) return reject(new Error(text('audio.errors.unsupportedType', '不支援的音效檔案格式')));
      var trimmed = String(name).trim();
      var taken = self.getAllAudios().some(function (sound) { return sound.name === trimmed; });
      if (taken) return reject(new Error(text('audio.errors.nameTaken', '音效名稱已存在')));
      var tooLarge = self.sizeProblem(file);
      if (tooLarge) return reject(new Error(tooLarge));

      var reader = new window.FileReader();
      reader.onload = function () {
        var result = String(reader.result || '');
        var record = {
          id: newAudioId(),
          name: trimmed,
          data: result.slice(result.indexOf(',') + 1),
          mimeType: file.type,
          createdAt: new Date().toISOString(),
          isDefault: false,
        };
        self.customAudios.push(record);
        self.saveSettings();
        resolve(record);
      };
      reader.onerror = function () { reject(new Error(text('audio.errors.readFailed', '檔案讀取失敗'))); };
      reader.readAsDataURL(file);
    });
  };

  AudioManager.prototype.removeCustomAudio = function (id) {
    var index = -1;
    for (var i = 0; i < this.customAudios.length; i++) {
      if (this.customAudios[i].id === id) index = i;
    }
    if (index < 0) throw new Error(text('audio.errors.notFound', '找不到指定的音效'));
    var removed = this.customAudios.splice(index, 1)[0];
    if (this.selectedAudioId === id) this.selectedAudioId = DEFAULT_ID;
    this.saveSettings();
    return removed;
  };

  // ---- playback ---------------------------------------------------------

  AudioManager.prototype.playNotification = function () {
    if (!this.enabled) {
      console.log('🔇 音效通知已關閉');
      return Promise.resolve();
    }
    var sound = this.getAudioById(this.selectedAudioId);
    if (!sound) {
      console.warn('⚠️ 找不到選擇的音效 ' + this.selectedAudioId + '，改用預設音效');
      sound = this.getAudioById(DEFAULT_ID);
    }
    return this.playWithAutoplayRule(sound);
  };

  AudioManager.prototype.playStartupNotification = function () {
    if (this.startupNotificationPlayed) return Promise.resolve();
    this.startupNotificationPlayed = true;
    return this.playNotification();
  };

  AudioManager.prototype.playWithAutoplayRule = function (sound) {
    var self = this;
    if (this.autoplayBlocked && !this.userHasInteracted) {
      this.enqueue(sound);
      return Promise.resolve();
    }
    return this.playAudio(sound).then(function () {
      self.playQueue();
    }, function (error) {
      if (error && error.name === 'NotAllowedError') {
        self.autoplayBlocked = true;
        self.enqueue(sound);
        self.showAutoplayNotice();
      } else {
        console.warn('⚠️ 播放音效失敗:', error);
      }
    });
  };

  // An element that is merely dropped keeps its media player and its copy
  // of the sound until the engine happens to collect it, which a page that
  // allocates little may never do: the window grew with every session's
  // sound. Emptying the source and loading tears the player down now.
  function releaseAudio(audio) {
    audio.pause();
    if (typeof audio.removeAttribute === 'function') audio.removeAttribute('src');
    if (typeof audio.load === 'function') audio.load();
  }

  AudioManager.prototype.playAudio = function (sound) {
    try {
      if (this.currentAudio) {
        releaseAudio(this.currentAudio);
        this.currentAudio = null;
      }
      var self = this;
      var audio = new window.Audio('data:' + sound.mimeType + ';base64,' + sound.data);
      audio.volume = this.volume / 100;
      if (typeof audio.addEventListener === 'function') {
        audio.addEventListener('ended', function () {
          if (self.currentAudio !== audio) return;
          self.currentAudio = null;
          releaseAudio(audio);
        }, { once: true });
      }
      this.currentAudio = audio;
      return Promise.resolve(audio.play());
    } catch (error) {
      return Promise.reject(error);
    }
  };

  AudioManager.prototype.enqueue = function (sound) {
    if (this.pendingQueue.length >= QUEUE_LIMIT) this.pendingQueue.shift();
    this.pendingQueue.push({ audio: sound, queuedAt: Date.now() });
  };

  // Only the newest waiting sound is worth hearing.
  AudioManager.prototype.playQueue = function () {
    if (this.pendingQueue.length === 0) return;
    var newest = this.pendingQueue[this.pendingQueue.length - 1];
    this.pendingQueue = [];
    this.playAudio(newest.audio).then(null, function (error) {
      console.warn('⚠️ 播放排隊的音效失敗:', error);
    });
  };

  AudioManager.prototype.installInteractionDetection = function () {
    if (this.interactionListenersInstalled) return;
    var handler = this.interactionHandler;
    INTERACTION_EVENTS.forEach(function (type) {
      window.document.addEventListener(type, handler, true);
    });
    this.interactionListenersInstalled = true;
  };

  AudioManager.prototype.handleFirstInteraction = function () {
    this.userHasInteracted = true;
    this.playQueue();
    var handler = this.interactionHandler;
    INTERACTION_EVENTS.forEach(function (type) {
      window.document.removeEventListener(type, handler, true);
    });
    this.interactionListenersInstalled = false;
  };

  AudioManager.prototype.showAutoplayNotice = function () {
    if (this.autoplayNoticeShown) return;
    this.autoplayNoticeShown = true;
    var message = text('notification.autoplayBlocked', '瀏覽器阻止音效自動播放，請點擊頁面以啟用音效通知');
    Lumeno.Utils.showMessage(message, 'info');
  };

  Lumeno.AudioManager = AudioManager;
})(window);
