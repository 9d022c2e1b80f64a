import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';

let client;
let observers;
afterEach(() => client?.close());

// jsdom has no layout and no ResizeObserver: the element's rendered height is
// its inline height (or `natural`), and the test fires the observer itself.
function installResizeObserver(window) {
  observers = [];
  window.ResizeObserver = class {
    constructor(callback) { this.callback = callback; this.targets = new Set(); observers.push(this); }
    observe(element) { this.targets.add(element); this.callback([{ target: element }]); }
    unobserve(element) { this.targets.delete(element); }
    disconnect() { this.targets.clear(); }
  };
}

function start({ stored, minHeight = '150px', resizeObserver = true, natural = 150 } = {}) {
  client = loadClient({
    scripts: ['js/modules/textarea-height-manager.js'],
    beforeScripts: resizeObserver ? installResizeObserver : () => { observers = []; },
  });
  const { document } = client;
  document.body.innerHTML = '<textarea id="feedback"></textarea><input id="single">';
  const textarea = document.getElementById('feedback');
  textarea.style.minHeight = minHeight;
  Object.defineProperty(textarea, 'offsetHeight', { get: () => parseInt(textarea.style.height, 10) || natural });
  const values = { feedbackHeight: stored };
  const settings = { get: (key) => values[key], set: vi.fn((key, value) => { values[key] = value; }) };
  const manager = new client.window.Lumeno.TextareaHeightManager({ settingsManager: settings, debounceDelay: 500 });
  manager.initialize();
  return { manager, settings, textarea };
}

/** The user drags the handle: the height changes and the observer reports it. */
function resizeTo(textarea, height) {
  textarea.style.height = `${height}px`;
  observers.forEach((o) => { if (o.targets.has(textarea)) o.callback([{ target: textarea }]); });
}

describe('TextareaHeightManager on load', () => {
  it.each([
    { title: 'below the CSS minimum: the minimum', stored: 90, minHeight: '120px', applied: '120px' },
    { title: 'min-height auto counts as 150', stored: 90, minHeight: 'auto', applied: '150px' },
    { title: 'a zero minimum keeps the stored height', stored: 90, minHeight: '0px', applied: '90px' },
    { title: 'above the minimum: as stored', stored: 340, minHeight: '150px', applied: '340px' },
    { title: 'a height stored as text is ignored', stored: '340', applied: '' },
    { title: 'zero is ignored', stored: 0, applied: '' },
    { title: 'nothing stored', stored: undefined, applied: '' },
  ])('applies the stored height: $title', ({ stored, minHeight, applied }) => {
    const { manager, textarea, settings } = start({ stored, minHeight });
    expect(manager.registerTextarea('feedback', 'feedbackHeight')).toBe(true);
    expect(textarea.style.height).toBe(applied);
    client.clock.tick(1000);
    expect(settings.set).not.toHaveBeenCalled(); // the first observation is not a change
  });

  it('still applies the stored height without a size observer, and never saves', () => {
    const { manager, textarea, settings } = start({ stored: 300, resizeObserver: false });
    expect(client.consoleMessages.some((m) => m.level === 'warn')).toBe(true);
    expect(manager.registerTextarea('feedback', 'feedbackHeight')).toBe(true);
    expect(textarea.style.height).toBe('300px');
    textarea.style.height = '400px';
    client.clock.tick(1000);
    expect(settings.set).not.toHaveBeenCalled();
  });

  it.each([
    { title: 'an input element', id: 'single' },
    { title: 'a missing element', id: 'nowhere' },
  ])('refuses $title and observes nothing', ({ id }) => {
    const { manager } = start({ stored: 300 });
    expect(manager.registerTextarea(id, 'feedbackHeight')).toBe(false);
    expect(client.document.getElementById('single').style.height).toBe('');
    expect(observers[0].targets.size).toBe(0);
  });
});

describe('TextareaHeightManager saving', () => {
  it('saves once, 500 ms after a two-second drag settles', () => {
    const { manager, textarea, settings } = start({ stored: 200 });
    manager.registerTextarea('feedback', 'feedbackHeight');
    for (let step = 1; step <= 20; step++) {
      resizeTo(textarea, 200 + step * 5);
      client.clock.tick(100);
    }
    expect(settings.set).not.toHaveBeenCalled();
    client.clock.tick(399);
    expect(settings.set).not.toHaveBeenCalled();
    client.clock.tick(1);
    expect(settings.set.mock.calls).toEqual([['feedbackHeight', 300]]);
    client.clock.tick(5000);
    expect(settings.set).toHaveBeenCalledTimes(1);
  });

  it('does not save a drag that ends where the last saved height was', () => {
    const { manager, textarea, settings } = start({ stored: 200 });
    manager.registerTextarea('feedback', 'feedbackHeight');
    resizeTo(textarea, 260);
    client.clock.tick(100);
    resizeTo(textarea, 200);
    client.clock.tick(1000);
    expect(settings.set).not.toHaveBeenCalled();
    resizeTo(textarea, 260);
    client.clock.tick(500);
    resizeTo(textarea, 260); // a layout change that leaves the height alone
    client.clock.tick(500);
    expect(settings.set.mock.calls).toEqual([['feedbackHeight', 260]]);
  });

  it.each([
    { title: 'unregistering', end: (manager) => expect(manager.unregisterTextarea('feedback')).toBe(true) },
    { title: 'destroy', end: (manager) => manager.destroy() },
  ])('drops a pending save on $title', ({ end }) => {
    const { manager, textarea, settings } = start({ stored: 200 });
    manager.registerTextarea('feedback', 'feedbackHeight');
    resizeTo(textarea, 280);
    end(manager);
    resizeTo(textarea, 320);
    client.clock.tick(2000);
    expect(settings.set).not.toHaveBeenCalled();
    expect(manager.unregisterTextarea('feedback')).toBe(false);
  });
});
