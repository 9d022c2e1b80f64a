(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  Lumeno.Utils = Lumeno.Utils || {};

  // Every helper tolerates a missing element, so callers need no checks of their own.
  var DOMUtils = {
    safeQuerySelector: function (selector) {
      try {
        return window.document.querySelector(selector);
      } catch (error) {
        console.warn('⚠️ 無效的選擇器:', selector, error);
        return null;
      }
    },

    safeQuerySelectorAll: function (selector) {
      try {
        return window.document.querySelectorAll(selector);
      } catch (error) {
        console.warn('⚠️ 無效的選擇器:', selector, error);
        return [];
      }
    },

    safeSetTextContent: function (element, text) {
      if (!element) return false;
      element.textContent = text == null ? '' : text;
      return true;
    },

    safeAddClass: function (element, className) {
      if (!element || !className) return false;
      element.classList.add(className);
      return true;
    },

    safeRemoveClass: function (element, className) {
      if (!element || !className) return false;
      element.classList.remove(className);
      return true;
    },

    safeToggleClass: function (element, className, force) {
      if (!element || !className) return false;
      if (typeof force === 'boolean') element.classList.toggle(className, force);
      else element.classList.toggle(className);
      return true;
    },

    hasClass: function (element, className) {
      return !!element && !!className && element.classList.contains(className);
    },

    createElement: function (tagName, options) {
      var opts = options || {};
      var element = window.document.createElement(tagName);
      if (opts.className) element.className = opts.className;
      if (opts.id) element.id = opts.id;
      if (opts.textContent != null) element.textContent = opts.textContent;
      if (opts.innerHTML != null) element.innerHTML = opts.innerHTML;
      Object.keys(opts.attributes || {}).forEach(function (name) {
        element.setAttribute(name, opts.attributes[name]);
      });
      Object.keys(opts.styles || {}).forEach(function (property) {
        element.style[property] = opts.styles[property];
      });
      return element;
    },

    safeRemoveElement: function (element) {
      if (!element || !element.parentNode) return false;
      element.parentNode.removeChild(element);
      return true;
    },

    clearElement: function (element) {
      if (!element) return false;
      while (element.firstChild) element.removeChild(element.firstChild);
      return true;
    },

    showElement: function (element) {
      if (!element) return false;
      element.style.display = '';
      return true;
    },

    hideElement: function (element) {
      if (!element) return false;
      element.style.display = 'none';
      return true;
    },

    addEventListener: function (element, eventName, handler, options) {
      if (!element || typeof handler !== 'function') return false;
      element.addEventListener(eventName, handler, options);
      return true;
    },

    removeEventListener: function (element, eventName, handler, options) {
      if (!element || typeof handler !== 'function') return false;
      element.removeEventListener(eventName, handler, options);
      return true;
    },

    // Trailing mode runs the last call of a burst once the burst has been quiet
    // for `delay`; leading mode runs the first call and drops the rest of the burst.
    debounce: function (func, delay, immediate) {
      var timer = null;
      return function () {
        var context = this;
        var args = arguments;
        var runNow = immediate && !timer;
        if (timer) window.clearTimeout(timer);
        timer = window.setTimeout(function () {
          timer = null;
          if (!immediate) func.apply(context, args);
        }, delay);
        if (runNow) func.apply(context, args);
      };
    },

    throttle: function (func, limit) {
      var blocked = false;
      return function () {
        if (blocked) return;
        blocked = true;
        func.apply(this, arguments);
        window.setTimeout(function () { blocked = false; }, limit);
      };
    }
  };

  Lumeno.DOMUtils = DOMUtils;
  Lumeno.Utils.DOM = DOMUtils;
})(window);
