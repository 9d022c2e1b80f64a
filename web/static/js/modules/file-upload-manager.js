(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var CLICK_INTERVAL = 500;
  var CHOOSER_DELAY = 50;
  var CHOOSER_SETTLE = 100;
  var DELEGATED_EVENTS = ['click', 'dragover', 'dragleave', 'drop', 'change'];

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function formatSize(bytes) {
    var utils = Lumeno.Utils;
    if (utils && typeof utils.formatFileSize === 'function') return utils.formatFileSize(bytes);
    return bytes + ' Bytes';
  }

  function closest(target, selector) {
    return target && typeof target.closest === 'function' ? target.closest(selector) : null;
  }

  function isImageType(type) {
    return typeof type === 'string' && type.indexOf('image/') === 0;
  }

  function noop() {}

  function FileUploadManager(options) {
    var opts = options || {};
    this.maxFileSize = opts.maxFileSize || 0;
    this.enableBase64Detail = !!opts.enableBase64Detail;
    this.acceptedTypes = opts.acceptedTypes || 'image/*';
    this.maxFiles = opts.maxFiles || 10;
    this.files = [];
    // Each attached record's preview address, and the file it was read from.
    this.previewUrls = new Map();
    this.previewSources = new WeakMap();
    // Images admitted and still being read: they count against the limit,
    // so two batches read at once cannot pass it together.
    this.reading = 0;
    this.isInitialized = false;
    this.lastClickTime = 0;
    this.isProcessingClick = false;
    this.onFileAdd = typeof opts.onFileAdd === 'function' ? opts.onFileAdd : noop;
    this.onFileRemove = typeof opts.onFileRemove === 'function' ? opts.onFileRemove : noop;
    this.onSettingsChange = typeof opts.onSettingsChange === 'function' ? opts.onSettingsChange : noop;
    this.handleEvent = this.handleEvent.bind(this);
    this.handlePaste = this.handlePaste.bind(this);
  }

  FileUploadManager.prototype.initialize = function () {
    if (this.isInitialized) {
      console.warn('⚠️ FileUploadManager 已初始化，跳過');
      return;
    }
    var document = window.document;
    var self = this;
    DELEGATED_EVENTS.forEach(function (name) {
      document.removeEventListener(name, self.handleEvent);
      document.addEventListener(name, self.handleEvent);
    });
    document.removeEventListener('paste', this.handlePaste);
    document.addEventListener('paste', this.handlePaste);
    this.isInitialized = true;
  };

  FileUploadManager.prototype.handleEvent = function (event) {
    var target = event.target;
    var removeButton = event.type === 'click' ? closest(target, '.image-remove-btn') : null;
    if (removeButton) {
      event.preventDefault();
      event.stopPropagation();
      this.removeFile(removeButton.getAttribute('data-index'));
      return;
    }
    if (event.type === 'change' && target && target.tagName === 'INPUT' && target.type === 'file') {
      if (target.files && target.files.length > 0) this.processFiles(target.files, target);
      return;
    }
    var area = closest(target, '.image-upload-area');
    if (!area) return;
    if (event.type === 'click') {
      if (target.tagName === 'INPUT' && target.type === 'file') return;
      if (closest(target, '.image-preview-item') || closest(target, '.image-remove-btn')) return;
      this.openFileChooser(event, area);
    } else if (event.type === 'dragover') {
      event.preventDefault();
      area.classList.add('dragover');
    } else if (event.type === 'dragleave') {
      event.preventDefault();
      if (!event.relatedTarget || !area.contains(event.relatedTarget)) area.classList.remove('dragover');
    } else if (event.type === 'drop') {
      event.preventDefault();
      area.classList.remove('dragover');
      var files = event.dataTransfer && event.dataTransfer.files;
      if (files && files.length > 0) this.processFiles(files);
    }
  };

  FileUploadManager.prototype.openFileChooser = function (event, area) {
    event.preventDefault();
    event.stopPropagation();
    var now = Date.now();
    var interval = now - this.lastClickTime;
    if (interval < CLICK_INTERVAL) {
      console.log('🖱️ 點擊間隔 ' + interval + 'ms，忽略重複點擊');
      return;
    }
    this.lastClickTime = now;
    if (this.isProcessingClick) return;
    var input = area.querySelector('input[type="file"]');
    if (!input) return;
    this.isProcessingClick = true;
    input.value = '';  // so that the same file can be chosen again
    var self = this;
    window.setTimeout(function () {
      try {
        input.click();
      } catch (error) {
        console.warn('⚠️ 無法開啟檔案選擇器:', error);
      }
      window.setTimeout(function () { self.isProcessingClick = false; }, CHOOSER_SETTLE);
    }, CHOOSER_DELAY);
  };

  FileUploadManager.prototype.handlePaste = function (event) {
    var data = event.clipboardData;
    var items = data && data.items;
    var images = [];
    for (var i = 0; items && i < items.length; i++) {
      var item = items[i];
      if (!item.type || item.type.indexOf('image') < 0 || typeof item.getAsFile !== 'function') continue;
      var file = item.getAsFile();
      if (file) images.push(file);
    }
    if (images.length > 0) {
      event.preventDefault();  // nothing else of this paste goes into a text field
      this.processFiles(images);
      return;
    }
    var shell = desktopShell();
    if (shell && !pasteHasContent(data)) {
      event.preventDefault();
      this.pasteFromDesktop(shell);
    }
  };

  // ---- pictures another program copied, in the desktop window ----------------
  // The desktop window's engine hands a paste no file for a picture another
  // program put on the clipboard (only for copied files): such a paste comes
  // empty, and the shell reads the picture for the page, answering with a
  // "clipboard-image" event that names the page's request.

  function desktopShell() {
    var shell = window.__BRENVAR__;
    var usable = shell && shell.core && typeof shell.core.invoke === 'function' &&
      shell.event && typeof shell.event.listen === 'function';
    return usable ? shell : null;
  }

  var TEXT_TYPES = ['text/plain', 'text/html', 'text/uri-list'];

  // Text, files or anything else the engine understood: such a paste is left
  // as it is. The desktop window's engine lists no types for text another
  // program copied, but reads the text itself.
  function pasteHasContent(data) {
    if (!data) return false;
    var listed = [data.types, data.items, data.files].some(function (list) { return !!(list && list.length > 0); });
    return listed || TEXT_TYPES.some(function (type) {
      try {
        return typeof data.getData === 'function' && !!data.getData(type);
      } catch (error) {
        return false;
      }
    });
  }

  function fileFromBase64(base64, type) {
    var binary = window.atob(base64);
    var bytes = new window.Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new window.File([bytes], 'image.' + type.slice('image/'.length), { type: type });
  }

  var clipboardRequests = 0;

  FileUploadManager.prototype.pasteFromDesktop = function (shell) {
    var self = this;
    var id = ++clipboardRequests;
    this.clipboardRequest = id;  // only the latest paste counts
    if (!this.clipboardListening) {
      this.clipboardListening = Promise.resolve(shell.event.listen('clipboard-image', function (event) {
        self.onDesktopClipboardImage((event && event.payload) || {});
      }));
      this.clipboardListening.then(function (unlisten) { self.stopClipboardListening = unlisten; },
        function () { self.clipboardListening = null; });
    }
    return this.clipboardListening.then(function () {
      return shell.core.invoke('clipboard:read_image', { id: id });
    }).then(null, function (error) {
      console.warn('⚠️ 無法讀取剪貼簿圖片:', error);
    });
  };

  FileUploadManager.prototype.onDesktopClipboardImage = function (payload) {
    if (payload.id !== this.clipboardRequest || !this.isInitialized) return;
    this.clipboardRequest = null;
    if (typeof payload.data !== 'string' || !isImageType(payload.type)) return;  // no picture: an empty paste
    this.processFiles([fileFromBase64(payload.data, payload.type)]);
  };

  // Whether one more image of `size` bytes may join the list, with `pending`
  // images accepted before it and not added yet; says why not to the user.
  // 'ok', 'size' or 'full'.
  FileUploadManager.prototype.admit = function (name, size, pending) {
    if (this.maxFileSize > 0 && size > this.maxFileSize) {
      Lumeno.Utils.showMessage(t('fileUpload.fileSizeExceeded', '圖片大小超過限制 ({limit}): {filename}',
        { limit: formatSize(this.maxFileSize), filename: name }), 'warning');
      return 'size';
    }
    return this.hasRoom(pending) ? 'ok' : 'full';
  };

  FileUploadManager.prototype.hasRoom = function (pending) {
    if (this.files.length + this.reading + pending < this.maxFiles) return true;
    Lumeno.Utils.showMessage(t('fileUpload.maxFilesExceeded', '最多只能上傳 {maxFiles} 個檔案', { maxFiles: this.maxFiles }), 'warning');
    return false;
  };

  // The first of `items` that fit beside the images attached; the count
  // message once when some do not.
  FileUploadManager.prototype.fitting = function (items) {
    var room = Math.max(0, this.maxFiles - this.files.length - this.reading);
    if (items.length <= room) return items.slice();
    this.hasRoom(room);
    return items.slice(0, room);
  };

  FileUploadManager.prototype.processFiles = function (files) {
    var accepted = [];
    for (var i = 0; i < files.length; i++) {
      var file = files[i];
      if (!isImageType(file.type)) {
        console.warn('⚠️ 略過非圖片檔案:', file.name, file.type);
        continue;
      }
      var verdict = this.admit(file.name, file.size, accepted.length);
      if (verdict === 'full') break;
      if (verdict === 'ok') accepted.push(file);
    }
    if (accepted.length > 0) return this.addFiles(accepted);
    return Promise.resolve(false);
  };

  function readAsBase64(file) {
    return new Promise(function (resolve, reject) {
      var reader = new window.FileReader();
      reader.onload = function () {
        var url = String(reader.result);
        resolve(url.slice(url.indexOf(',') + 1));
      };
      reader.onerror = function () { reject(reader.error || new Error('read failed')); };
      reader.readAsDataURL(file);
    });
  }

  // A batch joins the list whole or not at all.
  FileUploadManager.prototype.addFiles = function (files) {
    var self = this;
    this.reading += files.length;
    var settled = function () { self.reading -= files.length; };
    return Promise.all(files.map(readAsBase64)).then(function (contents) {
      settled();
      var records = files.map(function (file, i) {
        var record = { name: file.name, size: file.size, type: file.type, data: contents[i], timestamp: Date.now() };
        Lumeno.Utils.markMadeAsBase64(record);
        self.previewSources.set(record, file);
        return record;
      });
      records.forEach(function (record) {
        self.files.push(record);
        self.onFileAdd(record);
      });
      self.updateAllPreviews();
      return true;
    }, function (error) {
      settled();
      console.error('❌ 檔案處理失敗:', error);
      Lumeno.Utils.showMessage(t('fileUpload.processingFailed', '檔案處理失敗，請重試'), 'error');
      return false;
    });
  };

  // A record read elsewhere (a file dropped on the desktop window) passes the
  // same checks as a chosen file. Returns whether it was added.
  FileUploadManager.prototype.addRecord = function (record) {
    if (!record || !isImageType(record.type)) return false;
    if (this.admit(record.name, record.size, 0) !== 'ok') return false;
    this.files.push(record);
    this.onFileAdd(record);
    this.updateAllPreviews();
    return true;
  };

  FileUploadManager.prototype.removeFile = function (indexText) {
    var index = parseInt(indexText, 10);
    if (isNaN(index) || index < 0 || index >= this.files.length) return;
    var record = this.files.splice(index, 1)[0];
    this.updateAllPreviews();
    this.onFileRemove(record, index);
  };

  FileUploadManager.prototype.createPreview = function (record, index) {
    var document = window.document;
    var size = formatSize(record.size);
    var item = document.createElement('div');
    item.className = 'image-preview-item';

    var img = document.createElement('img');
    img.src = this.previewUrl(record);
    img.alt = record.name;
    img.title = record.name + ' (' + size + ')';

    var info = document.createElement('div');
    info.className = 'image-info';
    var name = document.createElement('div');
    name.className = 'image-name';
    name.textContent = record.name;
    var sizeLine = document.createElement('div');
    sizeLine.className = 'image-size';
    sizeLine.textContent = size;
    info.appendChild(name);
    info.appendChild(sizeLine);

    var remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'image-remove-btn';
    remove.textContent = '×';
    remove.title = t('fileUpload.removeImage', '移除圖片');
    remove.setAttribute('data-index', String(index));
    remove.setAttribute('aria-label', t('fileUpload.removeImageNamed', '移除圖片 {name}', { name: record.name }));

    item.appendChild(img);
    item.appendChild(info);
    item.appendChild(remove);
    return item;
  };

  // The address a preview shows `record` at. A data: address of a picture
  // is megabytes long, and the engine copies, parses and reports every such
  // address to the window's own process (about a second of its time for ten
  // 5 MB pictures), again at every redraw of the list; an object address is
  // short and made once a record.
  FileUploadManager.prototype.previewUrl = function (record) {
    var known = this.previewUrls.get(record);
    if (known) return known;
    var URL = window.URL;
    var dataUrl = function () { return 'data:' + record.type + ';base64,' + record.data; };
    if (!URL || typeof URL.createObjectURL !== 'function') return dataUrl();
    var source = this.previewSources.get(record);
    try {
      if (!source) source = fileFromBase64(record.data, record.type);
    } catch (error) {
      return dataUrl();  // not Base64: the preview shows as broken, as the picture is
    }
    var url = URL.createObjectURL(source);
    this.previewUrls.set(record, url);
    return url;
  };

  // Object addresses of records no longer attached are given back.
  FileUploadManager.prototype.releasePreviews = function () {
    var attached = this.files;
    var URL = window.URL;
    this.previewUrls.forEach(function (url, record) {
      if (attached.indexOf(record) !== -1) return;
      this.previewUrls.delete(record);
      if (URL && typeof URL.revokeObjectURL === 'function') URL.revokeObjectURL(url);
    }, this);
  };

  FileUploadManager.prototype.updateAllPreviews = function () {
    var document = window.document;
    var self = this;
    var containers = document.querySelectorAll('.image-preview-container');
    this.releasePreviews();
    Array.prototype.forEach.call(containers, function (container) {
      container.innerHTML = '';
      self.files.forEach(function (record, index) {
        container.appendChild(self.createPreview(record, index));
      });
    });
    var count = this.files.length;
    Array.prototype.forEach.call(document.querySelectorAll('.image-count'), function (counter) {
      counter.textContent = count > 0 ? '(' + count + ')' : '';
    });
    Array.prototype.forEach.call(document.querySelectorAll('.image-upload-area'), function (area) {
      area.classList.toggle('has-images', count > 0);
    });
    console.log('🖼️ 已更新 ' + containers.length + ' 個預覽容器');
  };

  FileUploadManager.prototype.updateSettings = function (settings) {
    var values = settings || {};
    this.maxFileSize = values.imageSizeLimit || 0;
    this.enableBase64Detail = values.enableBase64Detail || false;
  };

  FileUploadManager.prototype.getFiles = function () {
    return this.files.slice();
  };

  FileUploadManager.prototype.clearFiles = function () {
    this.files = [];
    this.updateAllPreviews();
  };

  FileUploadManager.prototype.cleanup = function () {
    var document = window.document;
    var self = this;
    DELEGATED_EVENTS.forEach(function (name) { document.removeEventListener(name, self.handleEvent); });
    document.removeEventListener('paste', this.handlePaste);
    if (typeof this.stopClipboardListening === 'function') this.stopClipboardListening();
    this.stopClipboardListening = null;
    this.clipboardListening = null;
    this.clipboardRequest = null;
    this.clearFiles();
    this.isInitialized = false;
  };

  Lumeno.FileUploadManager = FileUploadManager;
})(window);
