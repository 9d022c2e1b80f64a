import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadClient } from './support/load-client.mjs';

describe('DOMUtils', () => {
  let client;
  let DOM;
  beforeEach(() => {
    client = loadClient({ scripts: ['js/modules/utils.js', 'js/modules/utils/dom-utils.js'] });
    client.document.body.innerHTML = '<div id="box" class="a"><span>1</span><span>2</span></div>';
    DOM = client.window.Lumeno.DOMUtils;
  });
  afterEach(() => client.close());

  it('is reachable under both names', () => {
    expect(client.window.Lumeno.Utils.DOM).toBe(DOM);
  });

  it.each([
    ['safeSetTextContent', ['x']],
    ['safeAddClass', ['x']],
    ['safeRemoveClass', ['x']],
    ['safeToggleClass', ['x']],
    ['hasClass', ['x']],
    ['safeRemoveElement', []],
    ['clearElement', []],
    ['showElement', []],
    ['hideElement', []],
    ['addEventListener', ['click', () => {}]],
    ['removeEventListener', ['click', () => {}]],
  ])('%s does nothing and answers false for a missing element', (name, args) => {
    expect(DOM[name](null, ...args)).toBe(false);
  });

  it('applies the helpers to a real element', () => {
    const box = client.document.getElementById('box');
    expect(DOM.safeAddClass(box, 'b')).toBe(true);
    expect(DOM.hasClass(box, 'b')).toBe(true);
    DOM.safeToggleClass(box, 'a');
    expect(box.className).toBe('b');
    DOM.hideElement(box);
    expect(box.style.display).toBe('none');
    DOM.showElement(box);
    expect(box.style.display).toBe('');
    expect(DOM.safeSetTextContent(box, undefined)).toBe(true);
    expect(box.textContent).toBe('');
  });

  it('clears children and detaches elements', () => {
    const box = client.document.getElementById('box');
    DOM.clearElement(box);
    expect(box.childNodes).toHaveLength(0);
    DOM.safeRemoveElement(box);
    expect(client.document.getElementById('box')).toBeNull();
  });

  it('refuses a handler that is not a function', () => {
    expect(DOM.addEventListener(client.document.body, 'click', 'nope')).toBe(false);
  });

  it('queries safely', () => {
    expect(DOM.safeQuerySelectorAll('span')).toHaveLength(2);
    expect(DOM.safeQuerySelectorAll('[[')).toHaveLength(0);
    expect(DOM.safeQuerySelector('[[')).toBeNull();
    expect(client.consoleMessages.filter((m) => m.level === 'warn')).toHaveLength(2);
  });

  it('createElement applies every option', () => {
    const el = DOM.createElement('button', {
      className: 'btn primary', id: 'go', textContent: 'Go',
      attributes: { 'data-x': '1', type: 'button' }, styles: { color: 'red' },
    });
    expect(el.outerHTML).toBe('<button class="btn primary" id="go" data-x="1" type="button" style="color: red;">Go</button>');
  });

  describe('debounce', () => {
    it('runs once, with the last call\'s arguments and receiver, after a quiet delay', () => {
      const calls = [];
      const debounced = DOM.debounce(function (value) { calls.push([this.name, value]); }, 50);
      const first = { name: 'first', run: debounced };
      const last = { name: 'last', run: debounced };
      first.run(1);
      client.clock.tick(40);
      last.run(2);
      client.clock.tick(49);
      expect(calls).toEqual([]);
      client.clock.tick(1);
      expect(calls).toEqual([['last', 2]]);
    });

    it('in leading mode runs the first call and drops the rest of the burst', () => {
      const calls = [];
      const debounced = DOM.debounce((v) => calls.push(v), 100, true);
      debounced('a');
      client.clock.tick(60);
      debounced('b');
      client.clock.tick(60);
      debounced('c'); // still within 100 ms of the previous call
      expect(calls).toEqual(['a']);
      client.clock.tick(100);
      debounced('d');
      expect(calls).toEqual(['a', 'd']);
    });
  });

  it('throttle runs the first call and drops the calls of the next limit', () => {
    const calls = [];
    const throttled = DOM.throttle((v) => calls.push(v), 100);
    throttled(1);
    throttled(2);
    client.clock.tick(99);
    throttled(3);
    client.clock.tick(1);
    throttled(4);
    expect(calls).toEqual([1, 4]);
  });
});
