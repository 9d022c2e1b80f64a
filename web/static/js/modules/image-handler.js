(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  function ImageHandler(options) {
    var opts = options || {};
    this.imageSizeLimit = opts.imageSizeLimit || 0;
    this.enableBase64Detail = !!opts.enableBase64Detail;
    this.layoutMode = opts.layoutMode || 'combined-vertical';
    this.onSettingsChange = typeof opts.onSettingsChange === 'function' ? opts.onSettingsChange : function () {};
    this.sizeLimitSelect = null;
    this.base64Checkbox = null;
    this.sizeLimitHandler = null;
    this.base64Handler = null;

    var self = this;
    if (!Lumeno.FileUploadManager) {
      console.warn('⚠️ FileUploadManager 未載入，圖片附件停用');
      this.fileUploadManager = null;
      return;
    }
    this.fileUploadManager = new Lumeno.FileUploadManager({
      maxFileSize: this.imageSizeLimit,
      enableBase64Detail: this.enableBase64Detail,
      onFileAdd: function (record) { console.log('🖼️ 已加入圖片:', record.name); },
      onFileRemove: function (record, index) { console.log('🗑️ 已移除圖片:', record.name, index); },
      onSettingsChange: function () { self.onSettingsChange(); },
    });
  }

  ImageHandler.prototype.init = function () {
    this.bindSettingsControls();
    if (this.fileUploadManager) this.fileUploadManager.initialize();
  };

  ImageHandler.prototype.reinitialize = function (layoutMode) {
    if (layoutMode) this.layoutMode = layoutMode;
    this.bindSettingsControls();
  };

  ImageHandler.prototype.bindSettingsControls = function () {
    this.unbindSettingsControls();
    var document = window.document;
    var self = this;
    this.sizeLimitSelect = document.getElementById('settingsImageSizeLimit');
    this.base64Checkbox = document.getElementById('settingsEnableBase64Detail');
    if (this.sizeLimitSelect) {
      this.sizeLimitHandler = function (event) {
        self.imageSizeLimit = parseInt(event.target.value, 10) || 0;
        self.onSettingsChange();
      };
      this.sizeLimitSelect.addEventListener('change', this.sizeLimitHandler);
    }
    if (this.base64Checkbox) {
      this.base64Handler = function (event) {
        self.enableBase64Detail = !!event.target.checked;
        self.onSettingsChange();
      };
      this.base64Checkbox.addEventListener('change', this.base64Handler);
    }
  };

  ImageHandler.prototype.unbindSettingsControls = function () {
    if (this.sizeLimitSelect && this.sizeLimitHandler) this.sizeLimitSelect.removeEventListener('change', this.sizeLimitHandler);
    if (this.base64Checkbox && this.base64Handler) this.base64Checkbox.removeEventListener('change', this.base64Handler);
    this.sizeLimitHandler = null;
    this.base64Handler = null;
  };

  ImageHandler.prototype.updateSettings = function (settings) {
    var values = settings || {};
    this.imageSizeLimit = values.imageSizeLimit || 0;
    this.enableBase64Detail = values.enableBase64Detail || false;
    if (this.fileUploadManager) {
      this.fileUploadManager.updateSettings({ imageSizeLimit: this.imageSizeLimit, enableBase64Detail: this.enableBase64Detail });
    }
    if (this.sizeLimitSelect) this.sizeLimitSelect.value = String(this.imageSizeLimit);
    if (this.base64Checkbox) this.base64Checkbox.checked = !!this.enableBase64Detail;
  };

  ImageHandler.prototype.getImages = function () {
    return this.fileUploadManager ? this.fileUploadManager.getFiles() : [];
  };

  ImageHandler.prototype.clearImages = function () {
    if (this.fileUploadManager) this.fileUploadManager.clearFiles();
  };

  ImageHandler.prototype.cleanup = function () {
    this.unbindSettingsControls();
    if (this.fileUploadManager) this.fileUploadManager.cleanup();
  };

  Lumeno.ImageHandler = ImageHandler;
})(window);
