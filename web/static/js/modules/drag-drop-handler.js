(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};

  var DRAG_CLASS = 'drag-over-files';
  var PANEL_ID = 'dragDropDebugPanel';
  var PANEL_FADE_MS = 6000;

  function t(key, fallback, params) { return Lumeno.Utils.translate(key, fallback, params); }

  function isFunction(value) {
    return typeof value === 'function';
  }

  // The diagnostic trail is for developers: only when the page's log level is DEBUG or finer.
  function diagnosing() {
    var logger = Lumeno.logger;
    return !!logger && isFunction(logger.shouldLog) && !!Lumeno.LogLevel && logger.shouldLog(Lumeno.LogLevel.DEBUG);
  }

  function errorText(error) {
    return (error && (error.message || String(error))) || '未知错误';
  }

  function DragDropHandler(options) {
    var opts = options || {};
    this.textareaId = opts.textareaId || 'combinedFeedbackText';
    this.textarea = null;
    this.isInitialized = false;
    this.isDragOver = false;
    this.nativeAvailable = false;
    this.nativeDropRegistered = false;
    this.unlistenDragOver = null;
    this.unlistenDragLeave = null;
    this.unlistenDrop = null;
    this.debugTimer = null;
    this.onTextareaDragOver = this.onTextareaDragOver.bind(this);
    this.onTextareaDragLeave = this.onTextareaDragLeave.bind(this);
    this.onTextareaDrop = this.onTextareaDrop.bind(this);
    this.onDocumentDragOver = this.onDocumentDragOver.bind(this);
    this.onDocumentDragLeave = this.onDocumentDragLeave.bind(this);
    this.onDocumentDrop = this.onDocumentDrop.bind(this);
  }

  DragDropHandler.IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp', '.svg',
    '.tiff', '.tif', '.ico', '.heic', '.heif', '.avif'];

  DragDropHandler.isImagePath = function (path) {
    var lower = String(path).toLowerCase();
    return DragDropHandler.IMAGE_EXTENSIONS.some(function (ext) {
      return lower.length >= ext.length && lower.lastIndexOf(ext) === lower.length - ext.length;
    });
  };

  function bridge() {
    return window.__BRENVAR__;
  }

  function probeShell() {
    var shell = bridge();
    var probes = {
      bridge: !!shell,
      event: !!(shell && shell.event),
      listen: !!(shell && shell.event && isFunction(shell.event.listen)),
      webview: !!(shell && shell.webview),
      getCurrentWebview: !!(shell && shell.webview && isFunction(shell.webview.getCurrentWebview)),
    };
    var diagnosis = Object.keys(probes).map(function (name) {
      return name + '=' + (probes[name] ? 'YES' : 'NO');
    }).join(', ');
    var members;
    if (!shell) {
      members = 'shell bridge: unavailable';
    } else {
      try {
        members = 'shell bridge members: ' + Object.keys(shell).join(', ');
      } catch (error) {
        members = 'shell bridge members: listing failed (' + errorText(error) + ')';
      }
    }
    return { native: probes.bridge && probes.listen, bridge: probes.bridge, diagnosis: diagnosis, members: members };
  }

  DragDropHandler.prototype.initialize = function () {
    if (this.isInitialized) {
      if (diagnosing()) console.log('[DragDrop] 已初始化，跳过');
      return;
    }
    var document = window.document;
    this.textarea = document.getElementById(this.textareaId);
    if (!this.textarea) {
      console.error('[DragDrop] text area not found: #' + this.textareaId);
      return;
    }
    var probe = probeShell();
    this.nativeAvailable = probe.native;
    if (diagnosing()) console.log('[DragDrop] ' + probe.diagnosis + '\n[DragDrop] ' + probe.members);
    this.log('=== 拖拽模块初始化 ===');
    this.log('环境诊断: ' + probe.diagnosis);
    this.log(probe.members);
    if (probe.native) this.log('the shell can listen to events: registering the native drop listener');
    else if (probe.bridge) this.log('the shell bridge exists but offers no listen function');
    else this.log('no shell bridge: only browser drag-and-drop is used, which may not give full paths');

    if (probe.native) this.registerNativeListeners();

    this.textarea.addEventListener('dragover', this.onTextareaDragOver);
    this.textarea.addEventListener('dragleave', this.onTextareaDragLeave);
    this.textarea.addEventListener('drop', this.onTextareaDrop);
    document.addEventListener('dragover', this.onDocumentDragOver);
    document.addEventListener('drop', this.onDocumentDrop);
    document.addEventListener('dragleave', this.onDocumentDragLeave);
    this.isInitialized = true;

    var hint = t('dragDrop.textareaHint', '支援拖曳檔案/資料夾到此輸入框');
    var title = this.textarea.title || '';
    if (title.indexOf(hint) < 0) this.textarea.title = (title ? title + ' | ' : '') + hint;
    this.debug(t('dragDrop.debugReady', '就緒') + ': ' + probe.diagnosis);
  };

  DragDropHandler.prototype.registerNativeListeners = function () {
    var self = this;
    var listen = bridge().event.listen;
    this.log('registering the native drag listeners');
    settle(listen('drag-over', function () { self.onNativeDragOver(); }), function (unlisten) {
      self.unlistenDragOver = unlisten;
      self.log('native drag-over listener registered');
    }, function (error) {
      self.log('native drag-over listener failed: ' + errorText(error));
    });
    settle(listen('drag-leave', function () { self.setDragOver(false); }), function (unlisten) {
      self.unlistenDragLeave = unlisten;
    }, function (error) {
      self.log('native drag-leave listener failed: ' + errorText(error));
    });
    settle(listen('drag-drop', function (event) { self.onNativeDrop(event && event.payload); }), function (unlisten) {
      self.unlistenDrop = unlisten;
      self.nativeDropRegistered = true;
      self.log('native drop listener ready');
      self.debug('native drop listener ready');
    }, function (error) {
      self.log('native drop listener failed: ' + errorText(error));
    });
  };

  // A listen call may throw as well as reject.
  function settle(promiseOrValue, onOk, onError) {
    Promise.resolve().then(function () { return promiseOrValue; }).then(onOk, onError);
  }

  DragDropHandler.prototype.uploadManager = function () {
    var app = Lumeno.app;
    var handler = app && app.imageHandler;
    var manager = handler && handler.fileUploadManager;
    return manager && isFunction(manager.addRecord) && isFunction(manager.fitting) ? manager : null;
  };

  DragDropHandler.prototype.setDragOver = function (over) {
    this.isDragOver = over;
    if (!this.textarea) return;
    if (over) this.textarea.classList.add(DRAG_CLASS);
    else this.textarea.classList.remove(DRAG_CLASS);
  };

  DragDropHandler.prototype.onNativeDragOver = function () {
    if (this.isDragOver) return;
    this.setDragOver(true);
    this.log('native drag-over');
  };

  DragDropHandler.prototype.onNativeDrop = function (payload) {
    var text = JSON.stringify(payload === undefined ? null : payload) || '';
    this.log('native drop', text.slice(0, 300));
    this.debug('native drop: ' + text.slice(0, 300));
    this.setDragOver(false);
    if (!payload) {
      this.log('payload 为空');
      return;
    }
    var paths = Array.isArray(payload) ? payload : payload.paths;
    if (!Array.isArray(paths) || paths.length === 0) {
      this.log('无路径数据, payload keys: ' + (typeof payload === 'object' ? Object.keys(payload).join(',') : ''));
      return;
    }
    this.log('获取到 ' + paths.length + ' 个路径', paths.join(', '));
    this.classifyPaths(paths);
  };

  DragDropHandler.prototype.classifyPaths = function (paths) {
    var images = [];
    var others = [];
    var self = this;
    paths.forEach(function (path) {
      var image = DragDropHandler.isImagePath(path);
      self.log('分类: ' + path + ' → ' + (image ? '图片' : '文件'));
      (image ? images : others).push(path);
    });
    this.log('分类结果: 图片=' + images.length + ', 文件=' + others.length);
    if (others.length > 0) this.insertPathsWithNotice(others);
    if (images.length > 0) {
      this.log('检测到 ' + images.length + ' 个图片文件，正在上传...');
      this.readImages(images);
    }
  };

  DragDropHandler.prototype.insertPathsWithNotice = function (paths) {
    this.insertPaths(paths);
    Lumeno.Utils.showMessage(t('dragDrop.pathsInserted', '已插入 {count} 個檔案/資料夾路徑', { count: paths.length }), 'success');
  };

  DragDropHandler.prototype.readImages = function (paths) {
    var manager = this.uploadManager();
    if (!manager) {
      this.log('FileUploadManager 不可用，将图片路径插入到输入框');
      this.insertPathsWithNotice(paths);
      return;
    }
    // Dropped images meet the same limits as chosen ones.
    paths = manager.fitting(paths);
    var self = this;
    var added = 0;
    var failed = 0;
    var refused = 0;
    var finish = function () {
      if (added + failed + refused !== paths.length) return;
      if (added > 0) Lumeno.Utils.showMessage(t('dragDrop.imagesAdded', '已新增 {count} 張圖片', { count: added }), 'success');
      if (failed > 0) {
        self.debug(failed + ' 张图片读取失败');
        Lumeno.Utils.showMessage(t('dragDrop.imagesFailed', '{count} 張圖片無法讀取', { count: failed }), 'error');
      }
    };
    paths.forEach(function (path) {
      window.fetch('/api/read-local-file', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path: path }),
      }).then(function (response) {
        return response.json();
      }).then(function (answer) {
        if (!answer || typeof answer !== 'object' || answer.error) {
          self.log('图片读取失败: ' + path + ' - ' + (answer && answer.error));
          failed++;
        } else if (manager.addRecord({ name: answer.name, size: answer.size, type: answer.type, data: answer.data, timestamp: Date.now() })) {
          self.log('图片已添加: ' + answer.name);
          added++;
        } else {
          // The upload manager has told the user why (size or count).
          refused++;
        }
        finish();
      }, function (error) {
        self.log('图片读取异常: ' + path + ' - ' + errorText(error));
        failed++;
        finish();
      });
    });
  };

  DragDropHandler.prototype.insertPaths = function (paths) {
    var area = this.textarea;
    if (!area) return;
    var insertion = paths.join('\n');
    var value = area.value;
    var start = area.selectionStart || 0;
    var end = area.selectionEnd || 0;
    var before = value.slice(0, start);
    var after = value.slice(end);
    if (before !== '' && before.charAt(before.length - 1) !== '\n') insertion = '\n' + insertion;
    if (after !== '' && after.charAt(0) !== '\n') insertion += '\n';
    area.value = before + insertion + after;
    var caret = before.length + insertion.length;
    area.setSelectionRange(caret, caret);
    area.focus();
    area.dispatchEvent(new window.Event('input', { bubbles: true }));
  };

  DragDropHandler.prototype.onTextareaDragOver = function (event) {
    event.preventDefault();
    event.stopPropagation();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    if (this.isDragOver) return;
    this.setDragOver(true);
    this.debug('dragover 检测到! 边框应变蓝');
  };

  DragDropHandler.prototype.onTextareaDragLeave = function (event) {
    if (event.relatedTarget && this.textarea.contains(event.relatedTarget)) return;
    this.setDragOver(false);
  };

  DragDropHandler.prototype.onTextareaDrop = function (event) {
    event.preventDefault();
    event.stopPropagation();
    this.setDragOver(false);
    if (this.nativeDropRegistered) return;
    this.log('text area drop without the native drop listener: taking the browser fallback');
    this.debug('HTML5 textarea drop 事件触发');
    this.handleBrowserDrop(event);
  };

  function carriesFiles(event) {
    var types = event.dataTransfer && event.dataTransfer.types;
    if (!types) return false;
    var list = Array.prototype.slice.call(types);
    return list.indexOf('Files') >= 0 || list.indexOf('application/x-moz-file') >= 0;
  }

  DragDropHandler.prototype.onDocumentDragOver = function (event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  };

  DragDropHandler.prototype.onDocumentDragLeave = function (event) {
    var to = event.relatedTarget;
    if (!to || to === window.document.documentElement) this.setDragOver(false);
  };

  DragDropHandler.prototype.onDocumentDrop = function (event) {
    if (this.nativeDropRegistered) {
      event.preventDefault();
      return;
    }
    var target = event.target;
    var onUploadArea = target && isFunction(target.closest) && target.closest('.image-upload-area');
    // An upload area attaches what is dropped on it; its names are no text.
    if (target !== this.textarea && !onUploadArea) {
      event.preventDefault();
      this.handleBrowserDrop(event);
    }
    this.setDragOver(false);
  };

  DragDropHandler.prototype.handleBrowserDrop = function (event) {
    var files = event.dataTransfer && event.dataTransfer.files;
    if (!files || files.length === 0) return;
    var list = Array.prototype.slice.call(files);
    var paths = list.map(function (file) {
      return file.path || file.webkitRelativePath || file.name;
    }).filter(function (path) { return !!path; });
    if (paths.length === 0) {
      this.log('HTML5: 文件数=' + list.length + ' 但无路径可用', list.map(function (file) {
        return 'name=' + file.name + ',path=' + (file.path || 'N/A') + ',size=' + file.size;
      }).join(' | '));
      this.debug('HTML5: 文件数=' + list.length + ' 但无路径');
      return;
    }
    this.log('HTML5: 插入 ' + paths.length + ' 个路径', paths.join(', '));
    this.debug('HTML5: 插入 ' + paths.length + ' 个路径: ' + paths.join(', '));
    this.insertPathsWithNotice(paths);
  };

  DragDropHandler.prototype.log = function (message, details) {
    if (!diagnosing()) return;
    var entry = { module: 'DragDrop', level: 'INFO', message: message };
    if (details !== undefined && details !== null) {
      entry.details = typeof details === 'string' ? details : JSON.stringify(details);
    }
    if (!isFunction(window.fetch)) return;
    try {
      Promise.resolve(window.fetch('/api/frontend-log', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(entry),
      })).catch(function () {});
    } catch (error) { /* delivery of diagnostics never matters */ }
  };

  DragDropHandler.prototype.debug = function (text, details) {
    if (!diagnosing()) return;
    console.log('[DragDrop] ' + text);
    this.log(text, details);
    var document = window.document;
    if (!document.body) return;
    var panel = document.getElementById(PANEL_ID);
    if (!panel) {
      panel = document.createElement('div');
      panel.id = PANEL_ID;
      // Bottom left: the bottom right holds the submit button.
      panel.style.cssText = [
        'position: fixed', 'bottom: 10px', 'left: 10px', 'z-index: 99999',
        'background: rgba(0, 0, 0, 0.85)', 'color: #0f0', 'font-family: monospace', 'font-size: 12px',
        'padding: 8px 14px', 'border-radius: 6px', 'max-width: 420px', 'white-space: pre-wrap',
        'pointer-events: none', 'transition: opacity 0.3s',
      ].join('; ');
      document.body.appendChild(panel);
    }
    panel.textContent = '[DragDrop] ' + text;
    panel.style.opacity = '1';
    if (this.debugTimer) window.clearTimeout(this.debugTimer);
    this.debugTimer = window.setTimeout(function () { panel.style.opacity = '0'; }, PANEL_FADE_MS);
  };

  DragDropHandler.prototype.cleanup = function () {
    var document = window.document;
    if (this.textarea) {
      this.textarea.removeEventListener('dragover', this.onTextareaDragOver);
      this.textarea.removeEventListener('dragleave', this.onTextareaDragLeave);
      this.textarea.removeEventListener('drop', this.onTextareaDrop);
      this.textarea.classList.remove(DRAG_CLASS);
    }
    document.removeEventListener('dragover', this.onDocumentDragOver);
    document.removeEventListener('drop', this.onDocumentDrop);
    document.removeEventListener('dragleave', this.onDocumentDragLeave);
    [this.unlistenDragOver, this.unlistenDragLeave, this.unlistenDrop].forEach(function (unlisten) {
      if (!isFunction(unlisten)) return;
      try {
        Promise.resolve(unlisten()).catch(function () {});
      } catch (error) { /* the window is going anyway */ }
    });
    this.unlistenDragOver = this.unlistenDragLeave = this.unlistenDrop = null;
    if (this.debugTimer) window.clearTimeout(this.debugTimer);
    this.debugTimer = null;
    this.isInitialized = false;
    this.isDragOver = false;
    this.nativeDropRegistered = false;
  };

  Lumeno.DragDropHandler = DragDropHandler;
})(window);
