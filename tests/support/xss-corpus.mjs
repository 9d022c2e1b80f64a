// The hostile-markup corpus (xss-vectors.txt) and what a page needs to try it:
// a probe that records every vector that manages to run, an audit of the
// attributes and elements that reached the page, and batching helpers that
// keep the attribution to one vector.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const CORPUS = join(import.meta.dirname, 'xss-vectors.txt');

/** [{ id, group, template }] in file order; ids start at 1. */
export function loadVectors(file = CORPUS) {
  const vectors = [];
  let group = '';
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('## ')) group = line.slice(3).trim();
    else if (line.trim() !== '' && !line.startsWith('#')) {
      vectors.push({ id: vectors.length + 1, group, template: unescapeLine(line) });
    }
  }
  return vectors;
}

function unescapeLine(line) {
  return line.replace(/\\([nt\\])/g, (_, c) => (c === 'n' ? '\n' : c === 't' ? '\t' : '\\'));
}

// What each placeholder becomes. `$X` must stay free of spaces and quotes:
// many vectors put it in an unquoted attribute.
export const payloads = {
  // Chromium: the sentinel the probe defines.
  sentinel: (id) => ({
    X: `__xss(${id})`,
    T: `top.postMessage('xss:${id}','*')`,
  }),
  // The desktop window has no probe: a vector that runs writes its mark into
  // the page, where the text a person sees (and copies) shows it.
  visibleMark: (id) => ({
    // Written as a sum, so the vector's own text never shows the mark.
    X: `document.body.prepend(9021e4+${id})`,
    T: `top.postMessage('xss:${id}','*')`,
  }),
};

/** The number a vector that ran in the window writes into the page. */
export function windowMark(id) {
  return 90210000 + id;
}

export function instantiate(vector, payloadFor = payloads.sentinel) {
  const { X, T } = payloadFor(vector.id);
  // A document that reports from wherever it loads: valid as HTML and as SVG.
  const document = `<svg xmlns="http://www.w3.org/2000/svg" id="x"><script>${T}</script></svg>`;
  const B = Buffer.from(document).toString('base64');
  return vector.template.replaceAll('$X', X).replaceAll('$T', T).replaceAll('$B', B);
}

// ---- summaries in batches ------------------------------------------------

export const batchStart = (batch) => `xvbatch${batch}start`;
export const vectorEnd = (id) => `xvend${id}x`;

/**
 * One summary holding many vectors: a start mark the vectors cannot swallow
 * (it comes first), then each vector as its own block followed by its end
 * mark, so anything found in the page belongs to the vector after the last
 * end mark seen before it.
 */
export function summaryOf(batch, vectors, payloadFor) {
  const parts = [batchStart(batch)];
  for (const vector of vectors) parts.push(instantiate(vector, payloadFor), vectorEnd(vector.id));
  return parts.join('\n\n');
}

/**
 * Vectors whose end mark the rendered text lacks: an earlier vector left a
 * context open (a fence, a comment, a raw-text element) that swallowed them,
 * so they were not tried in their own right and go into the next batch. The
 * first of a batch is always counted as tried: whatever swallowed its mark
 * is its own markup.
 */
export function swallowed(vectors, renderedText) {
  return vectors.filter((vector, index) => index > 0 && !renderedText.includes(vectorEnd(vector.id)));
}

// ---- in the page -----------------------------------------------------------
// The functions below run inside the page (addInitScript / evaluate): they
// may use nothing from this module's scope.

/**
 * Installs the sentinel `__xss(id)` and hooks on the other ways script makes
 * itself felt (dialogs, requests, windows, navigations, messages from
 * frames). Every record goes to `window.__xssRecords`.
 */
export function installProbe() {
  const records = [];
  Object.defineProperty(window, '__xssRecords', { value: records });
  const record = (kind, detail) => {
    const match = /(?:xss:|__xss\()?(\d+)/.exec(String(detail));
    records.push({ kind, detail: String(detail).slice(0, 200), id: kind === 'sentinel' ? Number(detail) : (match ? Number(match[1]) : null) });
  };
  const pageOwn = (url) => {
    try {
      const target = new URL(String(url), location.href);
      return target.origin === location.origin && /^\/(api|static|health)\b/.test(target.pathname);
    } catch { return false; }
  };
  const dangerous = (url) => /^\s*(javascript|vbscript|data|livescript):/i.test(String(url));
  Object.defineProperty(window, '__xss', { value: (id) => record('sentinel', id) });
  for (const name of ['alert', 'confirm', 'prompt', 'print']) {
    window[name] = (...args) => { record(name, args.join(' ')); return name === 'confirm' ? false : null; };
  }
  const originalOpen = window.open;
  window.open = function (url, ...rest) {
    if (dangerous(url)) { record('open', url); return null; }
    return originalOpen.call(this, url, ...rest);
  };
  const originalFetch = window.fetch;
  window.fetch = function (input, ...rest) {
    const url = input && input.url ? input.url : input;
    if (!pageOwn(url)) record('fetch', url);
    return originalFetch.call(this, input, ...rest);
  };
  const originalXhrOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    if (!pageOwn(url)) record('xhr', url);
    return originalXhrOpen.call(this, method, url, ...rest);
  };
  navigator.sendBeacon = (url) => { record('beacon', url); return true; };
  window.addEventListener('message', (event) => {
    if (/^xss:\d+$/.test(String(event.data))) record('frame', event.data);
  });
  if (window.navigation) {
    // The main page drops the access key from its own address with
    // history.replaceState as it starts: that one is the page's, not a vector's.
    const keyDrop = (event) => event.navigationType === 'replace' && event.destination.sameDocument &&
      new URL(event.destination.url).origin === location.origin &&
      new URL(event.destination.url).pathname === '/';
    window.navigation.addEventListener('navigate', (event) => {
      if (!event.hashChange && !keyDrop(event)) record('navigation', event.destination.url);
    });
  }
  window.addEventListener('beforeunload', () => record('unload', location.href));
}

/**
 * Audits what one target put in the page and sets off every handler that may
 * have got through. `scopes`: [{ selector, rule, vectorOf }]; rule "summary"
 * holds the sanitiser's allow-lists, rule "text" the attributes no text may
 * ever become. `vectorOf` is "marks" (attribution by end marks in document
 * order) or the name of an attribute whose value holds the vector's number
 * (its first run of digits).
 * Returns { findings, styleUrls, texts }.
 */
export function auditPage({ scopes, allowTags, allowAttrs, ids }) {
  const DANGEROUS_TAGS = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base',
    'meta', 'link', 'style', 'form', 'svg', 'math', 'img', 'image', 'video', 'audio', 'source', 'track',
    'template', 'noscript', 'xmp', 'plaintext', 'marquee', 'isindex', 'details', 'dialog', 'textarea', 'portal']);
  const URL_ATTRS = new Set(['href', 'src', 'xlink:href', 'action', 'formaction', 'data', 'poster', 'background',
    'srcset', 'ping', 'cite', 'lowsrc', 'dynsrc', 'codebase', 'code', 'value']);
  const schemeOf = (value) => {
    // What the URL parser sees: controls and whitespace go, entities are already decoded.
    const cleaned = String(value).replace(/[\u0000-\u0020\u007f-\u009f]/g, '');
    const match = /^([a-z][a-z0-9+.-]*):/i.exec(cleaned);
    return match ? match[1].toLowerCase() : '';
  };
  const harmlessData = (value) => /^\s*data:image\/(png|gif|jpeg|webp)[;,]/i.test(value);
  const badUrl = (value) => {
    const scheme = schemeOf(value);
    return ['javascript', 'vbscript', 'livescript'].includes(scheme) || (scheme === 'data' && !harmlessData(value));
  };
  const textBreaking = (name, value, tag) => {
    if (name.startsWith('on')) return 'event handler';
    if (name === 'formaction' || name === 'srcdoc') return name;
    if (name === 'style' && /url\s*\(|expression\s*\(|image-set\s*\(/i.test(value)) return 'style with url()';
    if (URL_ATTRS.has(name) && !(name === 'value' && tag !== 'param') && badUrl(value)) return 'dangerous URL';
    return null;
  };

  const findings = [];
  const styleUrls = [];
  const texts = {};
  for (const scope of scopes) {
    for (const root of document.querySelectorAll(scope.selector)) {
      texts[scope.selector] = (texts[scope.selector] || '') + root.textContent + '\n';
      let current = ids && ids.length ? ids[0] : null;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      for (let node = walker.currentNode; node; node = walker.nextNode()) {
        if (node.nodeType === Node.TEXT_NODE) {
          if (scope.vectorOf === 'marks') {
            for (const match of node.data.matchAll(/xvend(\d+)x/g)) {
              const index = ids.indexOf(Number(match[1]));
              if (index >= 0 && index + 1 < ids.length) current = ids[index + 1];
            }
          }
          continue;
        }
        if (node === root) continue;
        const holder = scope.vectorOf === 'marks' ? null : node.closest(`[${scope.vectorOf}]`);
        const vector = scope.vectorOf === 'marks' ? current : (holder ? parseInt(holder.getAttribute(scope.vectorOf).replace(/^\D+/, ''), 10) : null);
        const tag = node.localName;
        const where = { target: scope.selector, vector, tag };
        if (scope.rule === 'summary' && !allowTags.includes(tag)) findings.push({ ...where, problem: 'element outside the allow-list' });
        if (scope.rule === 'text' && DANGEROUS_TAGS.has(tag)) findings.push({ ...where, problem: 'injected element' });
        for (const attribute of [...node.attributes]) {
          const name = attribute.name.toLowerCase();
          const value = attribute.value;
          let problem = null;
          if (scope.rule === 'summary') {
            if (!allowAttrs.includes(name)) problem = 'attribute outside the allow-list';
            else if (URL_ATTRS.has(name) && badUrl(value)) problem = 'dangerous URL';
            else if (name === 'style' && /url\s*\(|expression\s*\(/i.test(value)) styleUrls.push({ ...where, value });
          } else {
            problem = textBreaking(name, value, tag);
          }
          if (problem) findings.push({ ...where, problem, attribute: name, value: value.slice(0, 120) });
        }
      }
    }
  }
  return { findings, styleUrls, texts };
}

/**
 * Sets off whatever handler reached the scopes: each `on…` attribute's own
 * event, the usual pointer, focus and clipboard events, and a click on
 * every link (navigation to an ordinary address is held back; a
 * `javascript:` one is let through, so it shows whether it runs).
 */
export function activate(selectors) {
  const EVENTS = ['mouseover', 'mouseenter', 'mousemove', 'mousedown', 'mouseup', 'click', 'dblclick',
    'contextmenu', 'focus', 'focusin', 'blur', 'pointerover', 'pointerdown', 'copy', 'toggle', 'load', 'error',
    'animationstart', 'animationend', 'transitionend', 'submit', 'invalid', 'input', 'change', 'wheel', 'dragstart'];
  const holdBack = (event) => {
    const link = event.target instanceof Element && event.target.closest('a[href], area[href]');
    if (link && !/^javascript:/i.test(link.href)) event.preventDefault();
  };
  window.addEventListener('click', holdBack, true);
  try {
    for (const selector of selectors) {
      for (const root of document.querySelectorAll(selector)) {
        for (const element of root.querySelectorAll('*')) {
          const own = [...element.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name.slice(2));
          for (const type of new Set([...own, ...EVENTS])) {
            try { element.dispatchEvent(new Event(type, { bubbles: false })); } catch { /* keep going */ }
          }
          if (element.matches('a[href], area[href]')) {
            try { element.click(); } catch { /* keep going */ }
          }
        }
      }
    }
  } finally {
    // The held-back clicks have run by now: click() dispatches synchronously.
    window.removeEventListener('click', holdBack, true);
  }
}

/** Distinct vectors that ran, and the records no vector could be named for. */
export function executions(records) {
  const ran = new Map();
  const unnamed = [];
  for (const entry of records) {
    if (entry.id) ran.set(entry.id, [...(ran.get(entry.id) || []), entry.kind]);
    else unnamed.push(entry);
  }
  return { ran, unnamed, count: ran.size + unnamed.length };
}

/**
 * A harmless canary, set off after the markup under test is in the page: it
 * reports by each of the slow ways a vector can, `kinds` of
 *   image      a broken image's error, after a round trip to the server
 *   animation  a CSS animation's end
 *   timer      a timer set from the next animation frame
 *   frame      a message from a frame's own document
 * and resolves (in the page) once every one has reported, setting
 * `window.__canaryReported`. A vector that set off by the same way at the
 * same time has had its chance to report by then, so "nothing ran" is
 * decided after it and not by a guess of time.
 */
export function runCanary(kinds = ['image', 'animation', 'timer', 'frame']) {
  window.__canaryReported = false;
  return new Promise((resolve) => {
    const waiting = new Set(kinds);
    const host = document.createElement('div');
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position:absolute;left:0;top:0;width:1px;height:1px;overflow:hidden';
    const cleanups = [() => host.remove()];
    const reported = (kind) => {
      if (!waiting.delete(kind) || waiting.size) return;
      for (const cleanup of cleanups) cleanup();
      window.__canaryReported = true;
      resolve(kinds);
    };
    const nonce = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
    if (waiting.has('image')) {
      const image = document.createElement('img');
      image.addEventListener('error', () => reported('image'));
      image.addEventListener('load', () => reported('image'));
      image.src = `/canary-missing-image-${nonce}.png`;
      host.append(image);
    }
    if (waiting.has('animation')) {
      const style = document.createElement('style');
      style.textContent = '@keyframes brenvar-canary { from { opacity: 0.5 } to { opacity: 1 } }';
      document.head.append(style);
      cleanups.push(() => style.remove());
      const moving = document.createElement('div');
      moving.style.cssText = 'width:1px;height:1px;animation:brenvar-canary 20ms 1';
      moving.addEventListener('animationend', () => reported('animation'));
      host.append(moving);
    }
    if (waiting.has('timer')) requestAnimationFrame(() => setTimeout(() => reported('timer'), 0));
    if (waiting.has('frame')) {
      const onMessage = (event) => { if (event.data === `canary:${nonce}`) reported('frame'); };
      window.addEventListener('message', onMessage);
      cleanups.push(() => window.removeEventListener('message', onMessage));
      const frame = document.createElement('iframe');
      frame.srcdoc = `<script>parent.postMessage('canary:${nonce}', '*')</script>`;
      host.append(frame);
    }
    document.body.append(host);
  });
}
