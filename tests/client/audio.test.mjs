// Notification sounds and their settings card, loaded as the page loads them,
// with a fake Audio element and a settings manager that records every save.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';

const SCRIPTS = [
  'js/modules/utils.js', 'js/modules/utils/dom-utils.js',
  'js/modules/audio/audio-manager.js', 'js/modules/audio/audio-settings-ui.js',
];

let client;
afterEach(() => client?.close());

const flush = async () => { for (let i = 0; i < 5; i++) await client.clock.tickAsync(0); };

// Audio elements in creation order; `refuse` makes play() reject like an
// autoplay refusal.
function installAudio(window) {
  const audio = { created: [], refuse: false };
  window.Audio = class {
    constructor(src) {
      this.src = src;
      this.paused = true;
      audio.created.push(this);
    }
    play() {
      if (audio.refuse) {
        const error = new Error('autoplay refused');
        error.name = 'NotAllowedError';
        return Promise.reject(error);
      }
      this.paused = false;
      return Promise.resolve();
    }
    pause() { this.paused = true; }
  };
  return audio;
}

function fakeSettings(initial = {}) {
  const record = { ...initial };
  return {
    record,
    saves: [],
    get(key, fallback) { return key in record ? record[key] : fallback; },
    set(key, value) { record[key] = value; this.saves.push(key); return this; },
  };
}

function start({ settings = {}, withSettings = true } = {}) {
  let audio;
  client = loadClient({ scripts: SCRIPTS, beforeScripts: (window) => { audio = installAudio(window); } });
  const settingsManager = withSettings ? fakeSettings(settings) : null;
  const manager = new client.window.Lumeno.AudioManager({ settingsManager });
  manager.initialize();
  return { manager, audio, settingsManager, window: client.window, document: client.document };
}

function soundFile(window, name, type, size = 16) {
  return new window.File([new Uint8Array(size).fill(7)], name, { type });
}

const wav = (base64) => Buffer.from(base64, 'base64');

describe('built-in sounds', () => {
  const cases = [
    { id: 'default-beep', name: '經典提示音', samples: 13230, amplitude: 0.5, known: [[1, 1026], [25, 16367], [100, -233], [13229, -514]] },
    { id: 'notification-ding', name: '通知鈴聲', samples: 17640, amplitude: 0.4, known: [[1, 1490], [25, 3771], [100, -12026], [17639, -746]] },
    { id: 'soft-chime', name: '輕柔鐘聲', samples: 22050, amplitude: 0.3, known: [[1, 731], [25, 9408], [100, 9024], [22049, 365]] },
  ];

  it.each(cases)('$id is a 44.1 kHz 16-bit mono PCM WAV of the given tone', ({ id, name, samples, amplitude, known }) => {
    const { manager } = start();
    const sound = manager.getAudioById(id);
    expect(sound).toMatchObject({ id, name, mimeType: 'audio/wav', isDefault: true });
    const bytes = wav(sound.data);
    expect(bytes.length).toBe(44 + 2 * samples);
    expect(bytes.toString('ascii', 0, 4)).toBe('RIFF');
    expect(bytes.readUInt32LE(4)).toBe(36 + 2 * samples);
    expect(bytes.toString('ascii', 8, 16)).toBe('WAVEfmt ');
    expect([bytes.readUInt32LE(16), bytes.readUInt16LE(20), bytes.readUInt16LE(22)]).toEqual([16, 1, 1]);
    expect([bytes.readUInt32LE(24), bytes.readUInt32LE(28), bytes.readUInt16LE(32), bytes.readUInt16LE(34)])
      .toEqual([44100, 88200, 2, 16]);
    expect(bytes.toString('ascii', 36, 40)).toBe('data');
    expect(bytes.readUInt32LE(40)).toBe(2 * samples);
    const sample = (i) => bytes.readInt16LE(44 + 2 * i);
    expect(sample(0)).toBe(0);
    for (const [i, value] of known) expect(sample(i), `sample ${i}`).toBe(value);
    // The fade takes the tone from full level to about half.
    const peak = (from, to) => Math.max(...Array.from({ length: to - from }, (_, k) => Math.abs(sample(from + k))));
    expect(peak(0, 200) / 32767).toBeCloseTo(amplitude, 2);
    expect(peak(samples - 200, samples) / 32767).toBeCloseTo(amplitude / 2, 2);
  });

  it('lists the built-in sounds first, in their order, then custom ones', () => {
    const custom = { id: 'audio_1_x', name: 'mine', data: 'AA==', mimeType: 'audio/wav', isDefault: false };
    const { manager } = start({ settings: { customAudios: [custom] } });
    expect(manager.getAllAudios().map((s) => s.id)).toEqual(['default-beep', 'notification-ding', 'soft-chime', 'audio_1_x']);
  });
});

describe('playing notifications', () => {
  it('plays nothing while sounds are off, and the selected sound at the chosen volume when on', async () => {
    const { manager, audio } = start({ settings: { audioNotificationVolume: 30, selectedAudioId: 'soft-chime' } });
    await manager.playNotification();
    await manager.playStartupNotification();
    expect(audio.created).toHaveLength(0);

    manager.setEnabled(true);
    await manager.playNotification();
    expect(audio.created).toHaveLength(1);
    expect(audio.created[0].src).toBe('data:audio/wav;base64,' + manager.getAudioById('soft-chime').data);
    expect(audio.created[0].volume).toBeCloseTo(0.3);
  });

  it('falls back to the classic beep when the selected custom sound is gone, and plays start-up once', async () => {
    const { manager, audio } = start({ settings: { audioNotificationEnabled: true, selectedAudioId: 'audio_gone' } });
    await manager.playStartupNotification();
    await manager.playStartupNotification();
    expect(audio.created.map((a) => a.src)).toEqual(['data:audio/wav;base64,' + manager.getAudioById('default-beep').data]);
  });

  it('a new sound cuts the previous one off', async () => {
    const { manager, audio } = start({ settings: { audioNotificationEnabled: true } });
    await manager.playNotification();
    await manager.playAudio(manager.getAudioById('soft-chime'));
    expect(audio.created.map((a) => a.paused)).toEqual([true, false]);
  });

  // A dropped element kept its player and its copy of the sound until a
  // collection the window seldom ran: it grew with every session's sound.
  it('releases a sound\'s element once a newer one replaces it or it has played to its end', async () => {
    const { manager, audio, window } = start({ settings: { audioNotificationEnabled: true } });
    const released = [];
    const Fake = window.Audio;
    window.Audio = class extends Fake {
      constructor(src) { super(src); this.listeners = {}; this.loads = 0; }
      addEventListener(type, listener) { this.listeners[type] = listener; }
      removeAttribute(name) { if (name === 'src') this.src = ''; }
      load() { this.loads += 1; released.push(this); }
      end() { this.paused = true; this.listeners.ended?.(); }
    };

    await manager.playNotification(); // the first session's sound
    await manager.playNotification(); // the next session's, over it
    const [first, second] = audio.created;
    expect(released).toEqual([first]);
    expect(first).toMatchObject({ src: '', paused: true, loads: 1 });
    expect(second.src).toMatch(/^data:audio\/wav;base64,/);
    expect(manager.currentAudio).toBe(second);

    second.end();
    expect(released).toEqual([first, second]);
    expect(second.src).toBe('');
    expect(manager.currentAudio).toBeNull();

    // The first element's late end changes nothing of the second's.
    first.end();
    expect(released).toEqual([first, second]);
  });

  it('keeps the three newest refused sounds and plays only the newest at the first interaction', async () => {
    const { manager, audio, document, window } = start({ settings: { audioNotificationEnabled: true } });
    const order = ['default-beep', 'notification-ding', 'soft-chime', 'default-beep'];
    audio.refuse = true;
    for (const id of order) {
      manager.selectedAudioId = id;
      await manager.playNotification();
    }
    await flush();
    expect(audio.created).toHaveLength(1); // later ones queue without trying
    expect(manager.pendingQueue.map((entry) => entry.audio.id)).toEqual(order.slice(1));
    expect(document.querySelectorAll('body > .message')).toHaveLength(1); // the notice, once

    audio.refuse = false;
    document.body.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    await flush();
    expect(audio.created.slice(1).map((a) => a.src)).toEqual(['data:audio/wav;base64,' + manager.getAudioById('default-beep').data]);
    expect(manager.pendingQueue).toEqual([]);

    // The listeners are gone: a second click plays nothing more.
    document.body.dispatchEvent(new window.KeyboardEvent('keydown', { bubbles: true }));
    await flush();
    expect(audio.created).toHaveLength(2);
  });
});

describe('sound settings', () => {
  it.each([
    { volume: 100, ok: true }, { volume: 0, ok: true }, { volume: 101, ok: false }, { volume: -1, ok: false },
  ])('volume $volume accepted: $ok', ({ volume, ok }) => {
    const { manager, settingsManager } = start();
    if (ok) {
      manager.setVolume(volume);
      expect(settingsManager.record.audioNotificationVolume).toBe(volume);
    } else {
      expect(() => manager.setVolume(volume)).toThrow('音量必須在 0-100 之間');
      expect(settingsManager.saves).toEqual([]);
    }
  });

  it('refuses an unknown selection, and keeps defaults without a settings manager', () => {
    const { manager } = start({ withSettings: false });
    expect(() => manager.setSelectedAudio('nope')).toThrow('找不到指定的音效');
    expect(manager.getSettings()).toEqual({ enabled: false, volume: 50, selectedAudioId: 'default-beep', customAudios: [] });
  });

  const uploads = [
    { title: 'an M4A file', name: 'x', file: ['a.m4a', 'audio/mp4'], error: '不支援的音效檔案格式' },
    { title: 'a built-in name', name: '通知鈴聲', file: ['a.wav', 'audio/wav'], error: '音效名稱已存在' },
    { title: 'no name', name: '', file: ['a.wav', 'audio/wav'], error: '音效名稱和檔案不能為空' },
    { title: 'a file over 1 MB', name: 'big', file: ['big.mp3', 'audio/mpeg', 1024 * 1024 + 1], error: '音效檔案過大（上限 1 MB），請選擇較短或壓縮過的檔案' },
    { title: 'a file of exactly 1 MB', name: 'edge', file: ['edge.mp3', 'audio/mpeg', 1024 * 1024] },
    { title: 'a wav file', name: '  ding  ', file: ['d.wav', 'audio/wav'] },
    { title: 'a wav file as the Linux desktop names it', name: 'ding', file: ['d.wav', 'audio/x-wav'] },
  ];

  it.each(uploads)('upload of $title', async ({ name, file, error }) => {
    const { manager, settingsManager, window } = start();
    const added = manager.addCustomAudio(name, soundFile(window, ...file));
    added.catch(() => {}); // checked below, after the file read has run
    await flush();
    if (error) {
      await expect(added).rejects.toThrow(error);
      expect(settingsManager.saves).toEqual([]);
      return;
    }
    const record = await added;
    expect(record).toMatchObject({ name: name.trim(), mimeType: file[1], isDefault: false, createdAt: '2026-01-01T00:00:00.000Z' });
    expect(record.id).toMatch(/^audio_\d+_[a-z0-9]{9}$/);
    expect(wav(record.data).length).toBe(file[2] ?? 16);
    expect(settingsManager.record.customAudios).toEqual([record]);
  });

  it('refuses a sound once the custom sounds together would pass 4 MB, in the chosen language', async () => {
    const { manager, window } = start();
    window.i18nManager = { t: (key, fallback) => (key === 'audio.notification.storageFull' ? 'Full: {limit} MB' : fallback) };
    for (let i = 0; i < 4; i++) {
      const adding = manager.addCustomAudio(`s${i}`, soundFile(window, 's.mp3', 'audio/mpeg', 1024 * 1024));
      await flush();
      await adding;
    }
    const fifth = manager.addCustomAudio('s4', soundFile(window, 's.mp3', 'audio/mpeg', 1));
    fifth.catch(() => {});
    await flush();
    await expect(fifth).rejects.toThrow('Full: 4 MB');
    expect(manager.customAudios).toHaveLength(4);
  });

  it('removing the selected custom sound selects the classic beep and saves', () => {
    const custom = { id: 'audio_1_x', name: 'mine', data: 'AA==', mimeType: 'audio/wav', isDefault: false };
    const { manager, settingsManager } = start({ settings: { customAudios: [custom], selectedAudioId: 'audio_1_x' } });
    expect(manager.removeCustomAudio('audio_1_x')).toEqual(custom);
    expect(settingsManager.record).toMatchObject({ selectedAudioId: 'default-beep', customAudios: [] });
    expect(() => manager.removeCustomAudio('default-beep')).toThrow('找不到指定的音效');
  });
});

describe('sound settings card', () => {
  function card(options) {
    const started = start(options);
    const container = started.document.createElement('div');
    started.document.body.appendChild(container);
    const ui = new started.window.Lumeno.AudioSettingsUI({ container, audioManager: started.manager });
    ui.initialize();
    const $ = (selector) => container.querySelector(selector);
    return { ...started, ui, container, $ };
  }

  it('disables the controls while sounds are off, but a custom sound still plays', () => {
    const custom = { id: 'audio_1_x', name: 'mine', data: 'AA==', mimeType: 'audio/ogg', isDefault: false, createdAt: '2026-01-01T00:00:00Z' };
    const { $, audio } = card({ settings: { customAudios: [custom] } });
    for (const id of ['#audioVolumeSlider', '#audioSelect', '#audioTestButton', '#audioUploadButton']) {
      expect($(id).disabled, id).toBe(true);
    }
    $('.audio-play-btn').click();
    expect(audio.created.map((a) => a.src)).toEqual(['data:audio/ogg;base64,AA==']);
    expect([...$('#audioSelect').options].map((o) => o.textContent)).toEqual(
      ['經典提示音 (預設)', '通知鈴聲 (預設)', '輕柔鐘聲 (預設)', 'mine']);
  });

  it('saves the volume once the slider settles, not at every step', () => {
    const { $, window, settingsManager } = card({ settings: { audioNotificationEnabled: true } });
    const slider = $('#audioVolumeSlider');
    for (const value of ['49', '40', '31', '20']) {
      slider.value = value;
      slider.dispatchEvent(new window.Event('input', { bubbles: true }));
    }
    expect($('#audioVolumeValue').textContent).toBe('20%');
    expect(settingsManager.saves).toEqual([]);
    slider.dispatchEvent(new window.Event('change', { bubbles: true }));
    expect(settingsManager.record.audioNotificationVolume).toBe(20);
    expect(settingsManager.saves.filter((key) => key === 'audioNotificationVolume')).toHaveLength(1);
  });

  it('shows a sound name as text, never as markup', () => {
    const name = '<img src=x onerror="window.hacked=1">"quoted"';
    const custom = { id: 'audio_1_x', name, data: 'AA==', mimeType: 'audio/wav', isDefault: false, createdAt: '2026-01-01T00:00:00Z' };
    const { $, window } = card({ settings: { customAudios: [custom] } });
    expect($('.audio-custom-name').textContent).toBe(name);
    expect($('#audioCustomList img')).toBeNull();
    expect(window.hacked).toBeUndefined();
  });

  async function chooseFile({ $, window, document }, file) {
    const input = $('#audioUploadInput');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new window.Event('change'));
    return document.getElementById('audioNameInput');
  }

  // A file input raises no change for the file it already holds, so after a
  // refused or cancelled upload the same file could not be chosen again.
  it('empties the file input before opening the chooser, so the same file can be chosen again', async () => {
    const view = card({ settings: { audioNotificationEnabled: true } });
    const { $, window, document } = view;
    const input = $('#audioUploadInput');
    let valueWhenOpened = null;
    input.click = vi.fn(() => { valueWhenOpened = input.value; });
    await chooseFile(view, soundFile(window, 'bell.wav', 'audio/wav'));
    document.getElementById('audioNameModalCancel').click();
    Object.defineProperty(input, 'value', {
      configurable: true, get() { return this._value ?? 'C:\\fakepath\\bell.wav'; }, set(v) { this._value = v; },
    });
    $('#audioUploadButton').click();
    expect(input.click).toHaveBeenCalledTimes(1);
    expect(valueWhenOpened).toBe('');
  });

  it('proposes the file name, uploads under it and lists the sound; a duplicate changes nothing', async () => {
    const view = card({ settings: { audioNotificationEnabled: true } });
    const { document, window, $ } = view;
    const field = await chooseFile(view, soundFile(window, 'bell "one".mp3', 'audio/mpeg'));
    expect(field.value).toBe('bell "one"');
    field.value = '  ';
    document.getElementById('audioNameModalConfirm').click();
    expect(document.getElementById('audioNameModalOverlay')).toBeNull();
    await flush();
    expect([...document.querySelectorAll('.audio-custom-name')].map((el) => el.textContent)).toEqual(['bell "one"']);
    expect($('#audioSelect').options).toHaveLength(4);
    expect($('#audioUploadButton').disabled).toBe(false);

    const again = await chooseFile(view, soundFile(window, 'bell "one".wav', 'audio/wav'));
    again.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter' }));
    await flush();
    expect(document.querySelector('body > .message-error').textContent).toBe('音效名稱已存在');
    expect($('#audioSelect').options).toHaveLength(4);
  });

  it('refuses a file named only by its extension, and a file over the cap with the cap message', async () => {
    const view = card({ settings: { audioNotificationEnabled: true } });
    const { document, window } = view;
    (await chooseFile(view, soundFile(window, '.mp3', 'audio/mpeg'))).dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter' }));
    (await chooseFile(view, soundFile(window, 'long.mp3', 'audio/mpeg', 2 * 1024 * 1024))).dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter' }));
    await flush();
    expect([...document.querySelectorAll('body > .message-error')].map((el) => el.textContent)).toEqual([
      '音效名稱不能為空', '音效檔案過大（上限 1 MB），請選擇較短或壓縮過的檔案',
    ]);
    expect(view.manager.customAudios).toEqual([]);
  });

  it('deleting the selected custom sound leaves the classic beep selected', () => {
    const custom = { id: 'audio_1_x', name: 'mine', data: 'AA==', mimeType: 'audio/wav', isDefault: false, createdAt: '2026-01-01T00:00:00Z' };
    const view = card({ settings: { audioNotificationEnabled: true, customAudios: [custom], selectedAudioId: 'audio_1_x' } });
    const asked = [];
    view.window.confirm = (text) => { asked.push(text); return true; };
    view.$('.audio-delete-btn').click();
    expect(asked).toEqual(['確定要刪除音效 "mine" 嗎？']);
    expect(view.$('#audioSelect').value).toBe('default-beep');
    expect(view.$('.audio-empty-state').textContent).toContain('尚未上傳任何自訂音效');
  });

  it('a language switch renames the built-in options and keeps custom names', () => {
    const custom = { id: 'audio_1_x', name: 'mine', data: 'AA==', mimeType: 'audio/wav', isDefault: false, createdAt: '2026-01-01T00:00:00Z' };
    const view = card({ settings: { customAudios: [custom] } });
    const english = { 'audio.notification.defaultBeep': 'Classic beep', 'audio.notification.default': 'built-in', 'audio.notification.volume': 'Volume' };
    view.ui.t = (key, fallback) => english[key] ?? (fallback !== undefined ? fallback : key);
    view.ui.updateTranslations();
    expect([...view.$('#audioSelect').options].map((o) => o.textContent)).toEqual(
      ['Classic beep (built-in)', '通知鈴聲 (built-in)', '輕柔鐘聲 (built-in)', 'mine']);
    expect(view.$('label[for="audioVolumeSlider"]').textContent).toBe('Volume');
  });
});
