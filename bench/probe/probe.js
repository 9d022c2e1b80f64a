// Runs at document start in every page of a window the benchmark watches
// (the real window and the bare one). It reports, through the preloaded
// handler, the first frame that shows each summary mark with the answer box
// ready for typing, every Ctrl+Enter, and the outcome of the commands the
// benchmark sends it. Times are wall-clock milliseconds (timeOrigin + now).
(function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brenvarProbe;
  if (!handler) return;
  var now = function () { return performance.timeOrigin + performance.now(); };
  var report;
  report = function (kind, fields) {
    var message = { kind: kind, at: now() };
    for (var name in fields) message[name] = fields[name];
    handler.postMessage(JSON.stringify(message));
  };
  // Milestones of each page, for finding where the time goes.
  report('page', { origin: performance.timeOrigin, url: location.protocol + '//' + location.host + location.pathname.slice(0, 3) });
  document.addEventListener('DOMContentLoaded', function () { report('dom-ready', {}); });
  window.addEventListener('load', function () { report('load', {}); });
  var MARK = /BMK(\d+)X/;
  var reported = {};

  function visible(element) {
    return element && element.getClientRects().length > 0;
  }
  function shownMark() {
    var boxes = document.querySelectorAll('.ai-summary-content');
    for (var i = 0; i < boxes.length; i += 1) {
      if (!visible(boxes[i])) continue;
      var found = MARK.exec(boxes[i].textContent);
      if (found) return found[1];
    }
    return null;
  }
  function readyForTyping() {
    var box = document.getElementById('combinedFeedbackText');
    if (!box || box.disabled || box.readOnly || !visible(box)) return false;
    var app = window.feedbackApp;
    return !app || app.isInitialized === true;
  }
  // The page's own timings up to the first summary shown, for the cold
  // call's breakdown (after the figure is taken, so they cost it nothing).
  var timingsSent = false;
  function reportTimings() {
    if (timingsSent || !performance.getEntriesByType) return;
    timingsSent = true;
    var round = function (value) { return Math.round(value); };
    var navigation = performance.getEntriesByType('navigation')[0];
    var steps = [];
    if (navigation) {
      ['fetchStart', 'requestStart', 'responseStart', 'responseEnd', 'domInteractive',
        'domContentLoadedEventStart', 'domContentLoadedEventEnd', 'loadEventStart'].forEach(function (name) {
        steps.push(name + ' ' + round(navigation[name]));
      });
    }
    performance.getEntriesByType('resource').forEach(function (entry) {
      steps.push(entry.name.replace(/^[a-z]+:\/\/[^/]+/, '') + ' ' + round(entry.startTime) + '-' + round(entry.responseEnd));
    });
    performance.getEntriesByType('paint').concat(performance.getEntriesByType('mark')).forEach(function (entry) {
      steps.push(entry.name + ' ' + round(entry.startTime));
    });
    if (initializedAt !== null) steps.push('initialized ' + round(initializedAt));
    steps.push('frames ' + frameTimes.join(' '));
    steps.push('shown seen ' + round(shownAt) + ', reported ' + round(shownReportedAt));
    report('timings', { origin: performance.timeOrigin, steps: steps });
  }
  var initializedAt = null;
  var frameTimes = [];
  var shownAt = 0;
  var shownReportedAt = 0;

  // A mark counts once it is in a frame: seen in an animation frame, then
  // reported after that frame's rendering, in the task that follows it.
  function watchFrames() {
    if (initializedAt === null && window.feedbackApp && window.feedbackApp.isInitialized) initializedAt = performance.now();
    if (!timingsSent && frameTimes.length < 100) frameTimes.push(Math.round(performance.now()));
    var mark = shownMark();
    if (mark !== null && !reported[mark] && readyForTyping()) {
      reported[mark] = true;
      var seenAt = performance.now();
      setTimeout(function () {
        shownAt = seenAt;
        shownReportedAt = performance.now();
        report('shown', { mark: mark });
        reportTimings();
      }, 0);
    }
    requestAnimationFrame(watchFrames);
  }
  requestAnimationFrame(watchFrames);

  // When the answer leaves the page, for the answer's breakdown.
  var send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    var result = send.apply(this, arguments);
    if (typeof data === 'string' && data.indexOf('"submit_feedback"') >= 0) report('answer-sent', {});
    return result;
  };

  window.addEventListener('keydown', function (event) {
    if (event.key === 'Enter' && event.ctrlKey) report('submit-key', {});
  }, true);

  // The longest the main thread stayed busy, seen by a 10 ms heartbeat.
  // With `split`, each stall over 50 ms is also told apart: the script time
  // of the animation frames and of the socket's messages within it, and
  // the rest (style, layout and paint after the frames, the collector, the
  // wait for a core).
  function stallMeter(split) {
    var started = performance.now();
    var last = started;
    var longest = 0;
    var over = 0;
    var spent = { frames: 0, frameCount: 0, longestFrame: 0, messages: 0, messageCount: 0, longestMessage: 0 };
    var stalls = [];
    var undo = split ? timeScripts(spent) : function () {};
    var timer = setInterval(function () {
      var at = performance.now();
      var gap = at - last - 10;
      if (gap > longest) longest = gap;
      if (gap > 100) over += 1;
      if (gap > 50 && stalls.length < 200) {
        stalls.push({ atMs: Math.round(last - started), gapMs: Math.round(gap), framesMs: Math.round(spent.frames),
          frames: spent.frameCount, longestFrameMs: Math.round(spent.longestFrame),
          messagesMs: Math.round(spent.messages), messages: spent.messageCount, longestMessageMs: Math.round(spent.longestMessage) });
      }
      for (var name in spent) spent[name] = 0;
      last = at;
    }, 10);
    return function () {
      clearInterval(timer);
      undo();
      var result = { longestStallMs: longest, stallsOver100: over };
      if (split) result.stalls = stalls;
      return result;
    };
  }

  // Times every animation frame callback and every message the page's
  // socket hands it, into `spent`; returns what puts them back.
  function timeScripts(spent) {
    var frame = window.requestAnimationFrame;
    window.requestAnimationFrame = function (callback) {
      return frame.call(window, function (stamp) {
        var began = performance.now();
        try { callback(stamp); } finally {
          var took = performance.now() - began;
          spent.frames += took;
          spent.frameCount += 1;
          if (took > spent.longestFrame) spent.longestFrame = took;
        }
      });
    };
    var manager = window.feedbackApp && window.feedbackApp.webSocketManager;
    var socket = manager && manager.websocket;
    var handle = socket && socket.onmessage;
    if (handle) {
      socket.onmessage = function (event) {
        var began = performance.now();
        try { handle.call(this, event); } finally {
          var took = performance.now() - began;
          spent.messages += took;
          spent.messageCount += 1;
          if (took > spent.longestMessage) spent.longestMessage = took;
        }
      };
    }
    return function () {
      window.requestAnimationFrame = frame;
      if (handle) socket.onmessage = handle;
    };
  }

  function noisyPng(bytes) {
    // Noise does not compress: four bytes a pixel (the encoder keeps alpha).
    var side = Math.ceil(Math.sqrt(bytes / 4));
    var canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    var context = canvas.getContext('2d');
    var pixels = context.createImageData(side, side);
    var data = new Uint32Array(pixels.data.buffer);
    var seed = 2463534242;
    for (var i = 0; i < data.length; i += 1) {
      seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
      data[i] = (seed | 0xff000000) >>> 0;
    }
    context.putImageData(pixels, 0, 0);
    return new Promise(function (resolve) { canvas.toBlob(resolve, 'image/png'); });
  }

  var operations = {
    fill: function (command) {
      var box = document.getElementById('combinedFeedbackText');
      box.focus();
      box.value = command.text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      report('filled', {});
    },
    // Through the window's own image input when the client has one; until
    // then the controller is handed the pictures as its image handler would.
    images: function (command) {
      var made = [];
      for (var i = 0; i < command.count; i += 1) made.push(noisyPng(command.bytes));
      return Promise.all(made).then(function (blobs) {
        var sizes = blobs.map(function (blob) { return blob.size; });
        var app = window.feedbackApp;
        var handler = app && app.imageHandler;
        if (handler && typeof handler.getImages === 'function') {
          var transfer = new DataTransfer();
          blobs.forEach(function (blob, index) {
            transfer.items.add(new File([blob], 'bench-' + index + '.png', { type: 'image/png' }));
          });
          var input = document.querySelector('.image-file-input');
          input.files = transfer.files;
          input.dispatchEvent(new Event('change', { bubbles: true }));
          var wait = function () {
            if ((handler.getImages() || []).length >= command.count) report('attached', { sizes: sizes, through: 'input' });
            else setTimeout(wait, 20);
          };
          return wait();
        }
        return Promise.all(blobs.map(function (blob, index) {
          return new Promise(function (resolve) {
            var reader = new FileReader();
            reader.onload = function () {
              var text = String(reader.result);
              resolve({ name: 'bench-' + index + '.png', type: 'image/png', size: blob.size, data: text.slice(text.indexOf(',') + 1) });
            };
            reader.readAsDataURL(blob);
          });
        })).then(function (images) {
          app.imageHandler = { getImages: function () { return images; }, clearImages: function () { images = []; } };
          report('attached', { sizes: sizes, through: 'stand-in' });
        });
      });
    },
    command: function (command) {
      var output = document.getElementById('commandOutput');
      var input = document.getElementById('commandInput');
      var stop = stallMeter(command.split === true);
      var started = now();
      input.value = command.command;
      document.getElementById('runCommandBtn').click();
      // textContent would copy the whole transcript every 50 ms (so would
      // that of each block, 50 MB of garbage a check): summing the lengths
      // of its text nodes costs the page next to nothing.
      var textLength = function (parent) {
        var length = 0;
        for (var node = parent.firstChild; node; node = node.nextSibling) length += node.nodeType === 3 ? node.length : textLength(node);
        return length;
      };
      var shown = function () { return textLength(output); };
      var check = function () {
        if (shown() >= command.expect) {
          requestAnimationFrame(function () {
            setTimeout(function () {
              report('command-done', Object.assign({ ms: now() - started, length: shown() }, stop()));
            }, 0);
          });
        } else {
          setTimeout(check, 50);
        }
      };
      check();
    },
    textnode: function (command) {
      var stop = stallMeter();
      var text = new Array(Math.floor(command.bytes / 50) + 1).join('0123456789012345678901234567890123456789012345678\n');
      var started = now();
      var node = document.createTextNode('');
      var holder = document.createElement('pre');
      holder.appendChild(node);
      document.body.appendChild(holder);
      node.data = text;
      requestAnimationFrame(function () {
        setTimeout(function () {
          report('textnode-done', Object.assign({ ms: now() - started, length: node.data.length }, stop()));
        }, 0);
      });
    },
    summary: function () {
      var boxes = document.querySelectorAll('.ai-summary-content');
      for (var i = 0; i < boxes.length; i += 1) {
        if (visible(boxes[i])) return report('summary-html', { html: boxes[i].innerHTML });
      }
      report('summary-html', { html: '' });
    },
  };

  // Asked for only once the page has shown a summary, every 25 ms.
  var polling = false;
  function nextCommand() {
    handler.postMessage('next').then(function (text) {
      if (!text) return setTimeout(nextCommand, 25);
      var command = JSON.parse(text);
      try {
        Promise.resolve(operations[command.op](command)).catch(function (error) {
          report('error', { op: command.op, message: String(error) });
        });
      } catch (error) {
        report('error', { op: command.op, message: String(error) });
      }
      setTimeout(nextCommand, 25);
    }, function (error) { report('error', { op: 'next', message: String(error) }); });
  }
  var firstReport = report;
  report = function (kind, fields) {
    firstReport(kind, fields);
    if (!polling) {
      polling = true;
      nextCommand();
    }
  };
})();
