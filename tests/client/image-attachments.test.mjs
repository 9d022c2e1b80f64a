// Attached images on the real main page: chosen, pasted and dropped images
// meet the same limits, previews follow the list in every container, and
// files dropped on the desktop window become attachments or path lines.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';
import { flush, notices, translationDocument } from './support/feedback-app.mjs';

let client;
afterEach(() => client?.close());

const FOLDER = '/home/dev/shots';
const bytesOf = (size) => 'x'.repeat(size);

/**
 * The page with an image handler as the controller makes it, a drag-and-drop
 * handler on a fake shell bridge (`native`: its drop listener registered) and
 * a backend that reads each dropped path from `disk` ({ path: { size } | { error } }).
 */
async function start({ sizeLimit = 0, native = true, disk = {}, language = 'zh-TW', invoke, url } = {}) {
  const listeners = {};
  const logged = [];
  client = loadClient({
    url,
    beforeScripts(window) {
      if (!native) return;
      window.__BRENVAR__ = {
        event: { listen: (name, handler) => { listeners[name] = handler; return Promise.resolve(vi.fn()); } },
        webview: { getCurrentWebview: () => ({ label: 'main' }) },
        ...(invoke ? { core: { invoke } } : {}),
      };
    },
  });
  const { window, document, clock } = client;
  window.i18nManager.translations = { [language]: translationDocument(language) };
  window.i18nManager.currentLanguage = language;
  const reads = [];
  window.fetch = (url, init = {}) => {
    if (url === '/api/frontend-log') logged.push(JSON.parse(init.body));
    if (url !== '/api/read-local-file') return Promise.resolve({ ok: true, json: async () => ({}) });
    const { path } = JSON.parse(init.body);
    reads.push(path);
    const file = disk[path];
    if (file instanceof Error) return Promise.reject(file);
    const name = path.split('/').pop();
    const answer = !file || file.error ? { error: file?.error ?? 'cannot open the file' }
      : { name, size: file.size, type: 'image/png', data: Buffer.from(bytesOf(file.size)).toString('base64') };
    return Promise.resolve({ ok: !answer.error, status: answer.error ? 400 : 200, json: async () => answer });
  };
  const { Lumeno } = window;
  const images = new Lumeno.ImageHandler({ imageSizeLimit: sizeLimit });
  Lumeno.app = { imageHandler: images };
  const dragDrop = new Lumeno.DragDropHandler({ textareaId: 'combinedFeedbackText' });
  dragDrop.initialize();
  images.init();
  await flush(clock);
  const textarea = document.getElementById('combinedFeedbackText');
  return {
    window, document, clock, images, dragDrop, reads, textarea, logged,
    upload: images.fileUploadManager,
    nativeDrop: (paths) => listeners['drag-drop']({ event: 'drag-drop', payload: { paths } }),
    shellEvent: (name, payload) => listeners[name]({ event: name, payload }),
    names: () => images.getImages().map((record) => record.name),
    warnings: () => notices(document).filter((n) => n.type !== 'success'),
  };
}

function file(window, { name, size = 10, type = 'image/png' }) {
  return new window.File([bytesOf(size)], name, { type });
}

// The three ways in, each given the same list of { name, size, type }.
const CHANNELS = {
  async choose(page, files) {
    const input = page.document.querySelector('#combinedImageUploadArea input[type="file"]');
    Object.defineProperty(input, 'files', { value: files.map((f) => file(page.window, f)), configurable: true });
    input.dispatchEvent(new page.window.Event('change', { bubbles: true }));
  },
  async paste(page, files) {
    const event = new page.window.Event('paste', { bubbles: true, cancelable: true });
    event.clipboardData = {
      items: files.map((f) => ({ kind: 'file', type: f.type ?? 'image/png', getAsFile: () => file(page.window, f) })),
    };
    page.textarea.dispatchEvent(event);
  },
  async drop(page, files, disk) {
    for (const f of files) disk[`${FOLDER}/${f.name}`] = { size: f.size ?? 10 };
    page.nativeDrop(files.map((f) => `${FOLDER}/${f.name}`));
  },
};

const images = (count, prefix = 'shot') => Array.from({ length: count }, (_, i) => ({ name: `${prefix}${i + 1}.png` }));

describe('the limits of attached images', () => {
  const cases = [
    { title: 'an image exactly at the size limit is taken', sizeLimit: 1000, files: [{ name: 'a.png', size: 1000 }], attached: ['a.png'], warnings: [] },
    { title: 'one byte over the size limit is refused with its name', sizeLimit: 1000,
      files: [{ name: 'big.png', size: 1001 }, { name: 'ok.png', size: 5 }], attached: ['ok.png'],
      warnings: ['圖片大小超過限制 (1000 Bytes): big.png'] },
    { title: 'no size limit takes any size', sizeLimit: 0, files: [{ name: 'huge.png', size: 5 * 1024 * 1024 }], attached: ['huge.png'], warnings: [] },
    { title: 'twelve images keep the first ten and say so once', files: images(12), attached: images(10).map((f) => f.name),
      warnings: ['最多只能上傳 10 個檔案'] },
    { title: 'a full list takes no more', before: 10, files: images(1, 'late'), attached: [], warnings: ['最多只能上傳 10 個檔案'] },
    { title: 'a text file among images is passed over without a word', files: [{ name: 'notes.txt', type: 'text/plain' }, ...images(2)],
      attached: ['shot1.png', 'shot2.png'], warnings: [] },
  ];
  describe.each(Object.keys(CHANNELS))('%s', (channel) => {
    it.each(cases)('$title', async ({ sizeLimit, before = 0, files, attached, warnings }) => {
      const disk = {};
      const page = await start({ sizeLimit, disk });
      for (let i = 0; i < before; i++) page.upload.addRecord({ name: `old${i}.png`, size: 1, type: 'image/png', data: 'AA==', timestamp: 1 });
      await CHANNELS[channel](page, files, disk);
      await flush(page.clock);
      expect(page.names().slice(before)).toEqual(attached);
      expect(page.warnings().map((n) => n.text)).toEqual(warnings);
      // A dropped text file is no attachment: its path goes to the feedback.
      const textFile = files.find((f) => f.type === 'text/plain');
      expect(page.textarea.value).toBe(channel === 'drop' && textFile ? `${FOLDER}/${textFile.name}` : '');
    });
  });

  // Each batch used to count only the images already read, so two read at
  // once passed the limit together.
  it.each([
    ['chosen, then pasted', 'choose', 'paste'],
    ['pasted twice', 'paste', 'paste'],
  ])('two batches read at once never pass ten: %s', async (_title, first, second) => {
    const page = await start();
    await CHANNELS[first](page, images(6, 'a'));
    await CHANNELS[second](page, images(6, 'b'));
    await flush(page.clock);
    expect(page.names()).toEqual([...images(6, 'a'), ...images(4, 'b')].map((f) => f.name));
    expect(page.warnings().map((n) => n.text)).toEqual(['最多只能上傳 10 個檔案']);
  });

  it('reads only the dropped images that fit', async () => {
    const disk = {};
    const page = await start({ disk });
    await CHANNELS.drop(page, images(12), disk);
    await flush(page.clock);
    expect(page.reads).toEqual(images(10).map((f) => `${FOLDER}/${f.name}`));
    expect(notices(page.document)).toContainEqual({ type: 'success', text: '已新增 10 張圖片' });
  });

  it('keeps the file bytes as they are, without a data-URL prefix', async () => {
    const page = await start();
    await CHANNELS.paste(page, [{ name: 'clip.png', size: 3 }]);
    await flush(page.clock);
    expect(page.images.getImages()).toEqual([
      { name: 'clip.png', size: 3, type: 'image/png', data: Buffer.from('xxx').toString('base64'), timestamp: Date.UTC(2026, 0, 1) },
    ]);
  });

  it('leaves a paste without images to the text field', async () => {
    const page = await start();
    const event = new page.window.Event('paste', { bubbles: true, cancelable: true });
    event.clipboardData = { items: [{ kind: 'string', type: 'text/plain', getAsFile: () => null }] };
    page.textarea.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(page.names()).toEqual([]);
  });

  // The desktop window's engine gives a paste of a picture another program
  // copied no file and no type at all; the shell reads the clipboard instead.
  describe('a picture another program copied, in the desktop window', () => {
    const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

    function paste(page, clipboardData) {
      const event = new page.window.Event('paste', { bubbles: true, cancelable: true });
      event.clipboardData = clipboardData;
      page.textarea.dispatchEvent(event);
      return event;
    }
    const empty = () => ({ types: [], items: [], files: [] });

    it.each([
      { title: 'an empty paste', data: empty(), asks: true },
      { title: 'a paste without clipboard data', data: null, asks: true },
      { title: 'text', data: { types: ['text/plain'], items: [{ kind: 'string', type: 'text/plain', getAsFile: () => null }], files: [] }, asks: false },
      { title: 'markup only', data: { types: ['text/html'], items: [], files: [] }, asks: false },
      // The desktop window's engine lists no type for text another program copied.
      { title: 'text without a listed type', data: { ...empty(), getData: (type) => (type === 'text/plain' ? 'the new toolbar' : '') }, asks: false },
      { title: 'a paste whose text cannot be read', data: { ...empty(), getData: () => { throw new Error('denied'); } }, asks: true },
      { title: 'copied files that are not pictures', data: { types: ['Files'], items: [], files: [{}] }, asks: false },
    ])('$title asks the shell: $asks', async ({ data, asks }) => {
      const invoke = vi.fn(async () => null);
      const page = await start({ invoke });
      const event = paste(page, data);
      await flush(page.clock);
      expect(event.defaultPrevented).toBe(asks);
      expect(invoke.mock.calls).toEqual(asks ? [['clipboard:read_image', { id: expect.any(Number) }]] : []);
    });

    it('attaches the picture the shell read for the latest paste, byte for byte', async () => {
      const invoke = vi.fn(async () => null);
      const page = await start({ invoke });
      paste(page, empty());
      paste(page, empty());
      await flush(page.clock);
      const [[, first], [, second]] = invoke.mock.calls;
      expect(second.id).not.toBe(first.id);
      // The answer to the older paste comes too late to count.
      page.shellEvent('clipboard-image', { id: first.id, type: 'image/png', data: 'AAAA' });
      page.shellEvent('clipboard-image', { id: second.id, type: 'image/png', data: PNG.toString('base64') });
      await flush(page.clock);
      expect(page.images.getImages()).toEqual([
        { name: 'image.png', size: PNG.length, type: 'image/png', data: PNG.toString('base64'), timestamp: Date.UTC(2026, 0, 1) },
      ]);
    });

    it.each([
      { title: 'no picture on the clipboard', payload: { type: null, data: null } },
      { title: 'something that is not a picture', payload: { type: 'text/plain', data: 'AAAA' } },
    ])('attaches nothing and says nothing for $title', async ({ payload }) => {
      const invoke = vi.fn(async () => null);
      const page = await start({ invoke });
      paste(page, empty());
      await flush(page.clock);
      page.shellEvent('clipboard-image', { id: invoke.mock.calls[0][1].id, ...payload });
      await flush(page.clock);
      expect(page.names()).toEqual([]);
      expect(notices(page.document)).toEqual([]);
    });

    it('leaves an empty paste alone in a browser', async () => {
      const page = await start({ native: false });
      expect(paste(page, empty()).defaultPrevented).toBe(false);
    });
  });

  it('adds nothing of a batch when one file cannot be read', async () => {
    const page = await start();
    page.window.FileReader.prototype.readAsDataURL = function () {
      setTimeout(() => this.onerror?.(), 0);
    };
    await CHANNELS.choose(page, images(2));
    await flush(page.clock);
    await page.clock.tickAsync(1);
    expect(page.names()).toEqual([]);
    expect(page.warnings()).toEqual([{ type: 'error', text: '檔案處理失敗，請重試' }]);
  });

  it('follows the size limit chosen in the settings', async () => {
    const page = await start();
    const select = page.document.getElementById('settingsImageSizeLimit');
    const onChange = vi.fn();
    page.images.onSettingsChange = onChange;
    select.value = '1048576';
    select.dispatchEvent(new page.window.Event('change'));
    expect(page.images.imageSizeLimit).toBe(1048576);
    expect(onChange).toHaveBeenCalledTimes(1);
    page.images.updateSettings({ imageSizeLimit: 1048576, enableBase64Detail: true });
    expect(page.upload.maxFileSize).toBe(1048576);
    expect(page.document.getElementById('settingsEnableBase64Detail').checked).toBe(true);
  });
});

describe('previews', () => {
  function previewState(document) {
    return [...document.querySelectorAll('.image-preview-container')].map((container) => ({
      names: [...container.querySelectorAll('.image-name')].map((el) => el.textContent),
      indexes: [...container.querySelectorAll('.image-remove-btn')].map((el) => el.getAttribute('data-index')),
    }));
  }

  it('show every image in every layout container, in order, and renumber after a removal', async () => {
    const page = await start();
    await CHANNELS.paste(page, images(3));
    await flush(page.clock);
    const containers = page.document.querySelectorAll('.image-preview-container');
    expect(containers.length).toBe(2);
    expect(previewState(page.document)).toEqual(Array(2).fill({ names: ['shot1.png', 'shot2.png', 'shot3.png'], indexes: ['0', '1', '2'] }));

    page.document.querySelectorAll('#combinedImageUploadArea .image-remove-btn')[1].click();
    expect(page.names()).toEqual(['shot1.png', 'shot3.png']);
    expect(previewState(page.document)).toEqual(Array(2).fill({ names: ['shot1.png', 'shot3.png'], indexes: ['0', '1'] }));
    expect([...page.document.querySelectorAll('.image-count')].map((el) => el.textContent)).toEqual(['(2)', '(2)']);

    page.document.querySelector('.image-remove-btn').click();
    page.document.querySelector('.image-remove-btn').click();
    expect(page.names()).toEqual([]);
    expect([...page.document.querySelectorAll('.image-count')].map((el) => el.textContent)).toEqual(['', '']);
    expect(page.document.querySelectorAll('.image-upload-area.has-images').length).toBe(0);
  });

  it('show a hostile file name as text, and label the remove button in the chosen language', async () => {
    const page = await start({ language: 'en' });
    const name = '<img src=x onerror="window.hit=1">.png';
    await CHANNELS.paste(page, [{ name, size: 2048 }]);
    await flush(page.clock);
    const item = page.document.querySelector('#combinedImageUploadArea .image-preview-item');
    expect(item.querySelectorAll('img').length).toBe(1);
    expect(item.querySelector('.image-name').textContent).toBe(name);
    expect(item.querySelector('.image-size').textContent).toBe('2 KB');
    expect(item.querySelector('img').title).toBe(`${name} (2 KB)`);
    const button = item.querySelector('.image-remove-btn');
    expect(button.title).toBe('Remove image');
    expect(button.getAttribute('aria-label')).toBe(`Remove image ${name}`);
    expect(page.window.hit).toBeUndefined();
  });

  // jsdom has no object addresses: a stand-in that remembers what each holds.
  function objectUrls(window) {
    const live = new Map();
    let made = 0;
    window.URL.createObjectURL = (blob) => { const url = `blob:page/${++made}`; live.set(url, blob); return url; };
    window.URL.revokeObjectURL = (url) => { live.delete(url); };
    return { live, made: () => made };
  }

  describe.each(Object.keys(CHANNELS))('%s', (channel) => {
    it('show each picture through one short address, given back when the picture leaves', async () => {
      const disk = {};
      const page = await start({ disk });
      const urls = objectUrls(page.window);
      await CHANNELS[channel](page, [{ name: 'a.png', size: 3 }, { name: 'b.png', size: 4 }, { name: 'c.png', size: 5 }], disk);
      await flush(page.clock);
      expect(page.names()).toEqual(['a.png', 'b.png', 'c.png']);
      const sources = () => [...page.document.querySelectorAll('#combinedImageUploadArea .image-preview-item img')].map((img) => img.getAttribute('src'));
      const shown = sources();
      expect(shown.every((src) => src.startsWith('blob:'))).toBe(true);
      expect(urls.made()).toBe(3);  // one a picture, shared by both layouts
      expect(await Promise.all(shown.map((src) => urls.live.get(src).text()))).toEqual(['xxx', 'xxxx', 'xxxxx']);

      page.document.querySelectorAll('#combinedImageUploadArea .image-remove-btn')[1].click();
      expect(sources()).toEqual([shown[0], shown[2]]);
      expect([...urls.live.keys()]).toEqual([shown[0], shown[2]]);
      expect(urls.made()).toBe(3);

      page.images.clearImages();
      expect(urls.live.size).toBe(0);
    });
  });

  it('a picture whose data is not Base64 keeps a data: address', async () => {
    const page = await start();
    objectUrls(page.window);
    page.upload.addRecord({ name: 'odd.png', size: 1, type: 'image/png', data: '%%%', timestamp: 1 });
    expect(page.document.querySelector('#combinedImageUploadArea .image-preview-item img').getAttribute('src'))
      .toBe('data:image/png;base64,%%%');
  });

  it('a remove button with an index outside the list removes nothing', async () => {
    const page = await start();
    await CHANNELS.paste(page, images(1));
    await flush(page.clock);
    const button = page.document.querySelector('.image-remove-btn');
    for (const index of ['5', '-1', 'x']) {
      button.setAttribute('data-index', index);
      button.click();
    }
    expect(page.names()).toEqual(['shot1.png']);
  });
});

describe('clicking an upload area', () => {
  it('opens one file chooser for two clicks 300 ms apart and none from a thumbnail', async () => {
    const page = await start();
    await CHANNELS.paste(page, images(1));
    await flush(page.clock);
    const area = page.document.getElementById('combinedImageUploadArea');
    const input = area.querySelector('input[type="file"]');
    const opened = vi.fn();
    input.click = opened;
    area.querySelector('.upload-hint').click();
    page.clock.tick(300);
    area.querySelector('.upload-hint').click();
    page.clock.tick(1000);
    expect(opened).toHaveBeenCalledTimes(1);
    area.querySelector('.image-preview-item img').click();
    page.clock.tick(1000);
    expect(opened).toHaveBeenCalledTimes(1);
    area.querySelector('.upload-hint').click();
    page.clock.tick(1000);
    expect(opened).toHaveBeenCalledTimes(2);
  });
});

describe('files dropped on the desktop window', () => {
  it('attach the images and write the other paths into the feedback, one a line', async () => {
    const disk = { [`${FOLDER}/a.PNG`]: { size: 4 }, [`${FOLDER}/b.png`]: { error: 'not a regular file' } };
    const page = await start({ disk });
    page.textarea.value = 'before';
    page.textarea.setSelectionRange(6, 6);
    page.nativeDrop([`${FOLDER}/a.PNG`, '/home/dev/notes.png.txt', '/home/dev/project', `${FOLDER}/b.png`]);
    expect(page.textarea.value).toBe('before\n/home/dev/notes.png.txt\n/home/dev/project');
    expect(page.textarea.selectionStart).toBe(page.textarea.value.length);
    await flush(page.clock);
    expect(page.names()).toEqual(['a.PNG']);
    expect(notices(page.document)).toEqual([
      { type: 'success', text: '已插入 2 個檔案/資料夾路徑' },
      { type: 'success', text: '已新增 1 張圖片' },
      { type: 'error', text: '1 張圖片無法讀取' },
    ]);
  });

  // The trail of the handler speaks to developers; a user at the default level sees and sends none of it.
  it.each([
    { level: 'INFO', url: 'http://127.0.0.1:8765/', shown: false },
    { level: 'DEBUG', url: 'http://127.0.0.1:8765/?logLevel=debug', shown: true },
  ])('shows and sends its diagnostics only at DEBUG: $level', async ({ url, shown }) => {
    const page = await start({ url, disk: { [`${FOLDER}/b.png`]: { error: 'gone' } } });
    page.nativeDrop([`${FOLDER}/b.png`]);
    await flush(page.clock);
    const panel = page.document.getElementById('dragDropDebugPanel');
    expect(!!panel && panel.style.opacity === '1').toBe(shown);
    if (shown) expect(panel.textContent).toBe('[DragDrop] 1 张图片读取失败');
    expect(page.logged.length > 0).toBe(shown);
    expect(client.consoleMessages.some((m) => m.text.startsWith('[DragDrop]'))).toBe(shown);
    // The failure itself is the user's business at any level.
    expect(page.warnings()).toEqual([{ type: 'error', text: '1 張圖片無法讀取' }]);
  });

  it.each([
    { title: 'between two characters splits the line', value: 'abcd', caret: 2, expected: 'ab\n/p\ncd' },
    { title: 'after a line break adds none before', value: 'ab\n', caret: 3, expected: 'ab\n/p' },
    { title: 'before a line break adds none after', value: '\ncd', caret: 0, expected: '/p\ncd' },
  ])('a path dropped $title', async ({ value, caret, expected }) => {
    const page = await start();
    page.textarea.value = value;
    page.textarea.setSelectionRange(caret, caret);
    page.nativeDrop(['/p']);
    expect(page.textarea.value).toBe(expected);
  });

  it('inserts an image path as text when no controller is registered', async () => {
    const page = await start();
    page.window.Lumeno.app = undefined;
    page.nativeDrop([`${FOLDER}/a.png`]);
    expect(page.textarea.value).toBe(`${FOLDER}/a.png`);
    expect(page.reads).toEqual([]);
  });

  // The window also fires the page's own drop for the same files.
  function browserDrop(page, target, files) {
    const event = new page.window.Event('drop', { bubbles: true, cancelable: true });
    event.dataTransfer = { files: files.map((f) => file(page.window, f)), types: ['Files'] };
    target.dispatchEvent(event);
    return event;
  }

  it('outside the shell: an upload area attaches, the page elsewhere writes the names', async () => {
    const page = await start({ native: false });
    const area = page.document.getElementById('combinedImageUploadArea');
    const onArea = browserDrop(page, area.querySelector('.upload-hint'), [{ name: 'a.png' }]);
    await flush(page.clock);
    expect(onArea.defaultPrevented).toBe(true);
    expect(page.names()).toEqual(['a.png']);
    expect(page.textarea.value).toBe('');

    browserDrop(page, page.textarea, [{ name: 'notes.txt', type: 'text/plain' }]);
    expect(page.textarea.value).toBe('notes.txt');
    const dragged = new page.window.Event('drop', { bubbles: true, cancelable: true });
    dragged.dataTransfer = { files: [], types: ['text/plain'] };
    page.textarea.dispatchEvent(dragged);
    expect(dragged.defaultPrevented).toBe(true);
    expect(page.textarea.value).toBe('notes.txt');
  });

  it('a native drop without paths changes nothing', async () => {
    const page = await start();
    page.textarea.value = 'kept';
    page.nativeDrop([]);
    expect(page.textarea.value).toBe('kept');
    expect(notices(page.document)).toEqual([]);
  });
});
