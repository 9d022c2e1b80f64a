import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';

describe('TimeUtils', () => {
  let client;
  let Time;
  let nowSeconds;
  beforeEach(() => {
    client = loadClient({ scripts: ['js/modules/utils.js', 'js/modules/utils/time-utils.js'] });
    Time = client.window.Lumeno.TimeUtils;
    nowSeconds = client.window.Date.now() / 1000;
  });
  afterEach(() => client.close());

  it('is reachable under both names', () => {
    expect(client.window.Lumeno.Utils.Time).toBe(Time);
  });

  describe('formatTimestamp', () => {
    it('gives the local YYYY/MM/DD HH:mm:ss form, the same for seconds and milliseconds', () => {
      const ms = new client.window.Date(2026, 0, 2, 3, 4, 5).getTime();
      expect(Time.formatTimestamp(ms / 1000)).toBe('2026/01/02 03:04:05');
      expect(Time.formatTimestamp(ms)).toBe('2026/01/02 03:04:05');
      expect(Time.formatTimestamp(ms / 1000 + 0.75)).toBe('2026/01/02 03:04:05');
    });

    it.each([
      [0, {}, '未知'],
      [undefined, {}, '未知'],
      ['not a time', {}, '無效時間'],
      [1767225600, { format: 'iso' }, '2026-01-01T00:00:00.000Z'],
      [Symbol('x'), {}, '格式錯誤'],
    ])('formatTimestamp(%s, %j) is %s', (value, options, text) => {
      expect(Time.formatTimestamp(value, options)).toBe(text);
    });
  });

  it.each([
    [3725, '1小時2分鐘'],
    [3600, '1小時'],
    [7200, '2小時'],
    [3661, '1小時1分鐘'],
    [65, '1分鐘5秒'],
    [120, '2分鐘'],
    [59.9, '59秒'],
    [0, '0秒'],
    [-5, '0秒'],
    [undefined, '0秒'],
  ])('formatDuration(%s) is %s', (seconds, text) => {
    expect(Time.formatDuration(seconds)).toBe(text);
  });

  it('uses the unit name as the word when the localisation manager lacks it', () => {
    client.window.i18nManager = { t: (key, fallback) => (key === 'timeUnits.hours' ? 'h' : fallback) };
    expect(Time.formatDuration(65)).toBe('1minutes5seconds');
    expect(Time.formatDuration(3700)).toBe('1h1minutes');
  });

  it.each([
    [30, '剛剛'],
    [-600, '剛剛'], // in the future
    [90, '1分鐘前'],
    [7300, '2小時前'],
    [3 * 86400 + 5, '3天前'],
  ])('formatRelativeTime of %s seconds ago is %s', (ago, text) => {
    expect(Time.formatRelativeTime(nowSeconds - ago)).toBe(text);
    expect(Time.formatRelativeTime((nowSeconds - ago) * 1000)).toBe(text);
  });

  it('formats relative time of nothing as unknown and of garbage as an error', () => {
    expect(Time.formatRelativeTime(0)).toBe('未知');
    expect(Time.formatRelativeTime('abc')).toBe('計算錯誤');
  });

  it('measures elapsed time with minutes beyond 59, never below zero', () => {
    expect(Time.formatElapsedTime(nowSeconds - 3725)).toBe('62:05');
    expect(Time.formatElapsedTime((nowSeconds - 7500) * 1000)).toBe('125:00');
    expect(Time.calculateElapsedTime(nowSeconds + 100)).toBe(0);
    expect(Time.calculateElapsedTime(null)).toBe(0);
    expect(Time.calculateElapsedTime('x')).toBe(0);
  });

  it.each([
    [3725, '01:02:05'],
    [3600, '01:00:00'],
    [59, '00:59'],
    [600, '10:00'],
    [0, '00:00'],
    [-3, '00:00'],
  ])('formatAutoSubmitCountdown(%s) is %s', (seconds, text) => {
    expect(Time.formatAutoSubmitCountdown(seconds)).toBe(text);
  });

  it('formatCountdown keeps minutes past an hour', () => {
    expect(Time.formatCountdown(3725)).toBe('62:05');
    expect(Time.formatCountdown(0)).toBe('00:00');
  });

  it.each([
    [1700000000, 1700000000],
    [1700000000500, 1700000000.5],
    [4102444800, 4102444800],
    [4102444801, null],
    [4102444801000, null],
    [-5, null],
    [0, null],
    ['1700000000', null],
    [NaN, null],
  ])('normalizeTimestamp(%j) is %j', (value, expected) => {
    expect(Time.normalizeTimestamp(value)).toBe(expected);
    expect(Time.isValidTimestamp(value)).toBe(expected !== null);
  });

  it('tells whether a time falls today, in local time', () => {
    const midnight = Time.getTodayStartTimestamp();
    const local = new client.window.Date(midnight * 1000);
    expect([local.getHours(), local.getMinutes(), local.getSeconds()]).toEqual([0, 0, 0]);
    expect(Time.isToday(midnight)).toBe(true);
    expect(Time.isToday((midnight + 86399) * 1000)).toBe(true);
    expect(Time.isToday(midnight + 86400)).toBe(false);
    expect(Time.isToday(midnight - 1)).toBe(false);
  });

  it('gives the current time in whole seconds and in milliseconds', () => {
    client.clock.tick(1500);
    expect(Time.getCurrentTimestamp()).toBe(Math.floor(nowSeconds) + 1);
    expect(Time.getCurrentTimestampMs()).toBe(nowSeconds * 1000 + 1500);
  });

  describe('session duration estimate', () => {
    it('hashes like the common 31-multiplier string hash', () => {
      expect(Time.simpleHash('abc')).toBe(96354);
      expect(Time.simpleHash('')).toBe(0);
      // long texts wrap to 32 bits and stay non-negative
      const hash = Time.simpleHash('x'.repeat(1000));
      expect(Number.isInteger(hash) && hash >= 0 && hash <= 2 ** 31).toBe(true);
    });

    it.each([
      [{ session_id: 'abc' }, '約 7 分鐘'],
      [{}, '約 2 分鐘'],
      [{ summary: 'x'.repeat(250) }, '約 7 分鐘'],
      [{ summary: 'x'.repeat(100) }, '約 2 分鐘'],
      [{ summary: 'x'.repeat(5000), session_id: 'abc' }, '約 15 分鐘'],
    ])('estimateSessionDuration(%j) is %s', (record, text) => {
      expect(Time.estimateSessionDuration(record)).toBe(text);
    });
  });

  describe('createCountdown', () => {
    it('reports the seconds left each interval and stops at the end', () => {
      const calls = [];
      Time.createCountdown(Math.floor(nowSeconds) + 3, (...args) => calls.push(args));
      expect(calls).toEqual([]);
      client.clock.tick(3000);
      expect(calls).toEqual([[2, false], [1, false], [0, true]]);
      client.clock.tick(5000);
      expect(calls).toHaveLength(3);
    });
  });

  describe('auto-submit countdown', () => {
    function make(seconds = 3) {
      const ticks = [];
      const onComplete = vi.fn();
      const countdown = Time.createAutoSubmitCountdown(seconds, (remaining) => ticks.push(remaining), onComplete);
      return { countdown, ticks, onComplete };
    }

    it('ticks at once, then each second, and completes right after the tick with 0', () => {
      const { countdown, ticks, onComplete } = make(3);
      expect(countdown.start()).toBe(countdown);
      expect(ticks).toEqual([3]);
      expect(countdown.isRunning()).toBe(true);
      client.clock.tick(2000);
      expect(ticks).toEqual([3, 2, 1]);
      expect(onComplete).not.toHaveBeenCalled();
      client.clock.tick(1000);
      expect(ticks).toEqual([3, 2, 1, 0]);
      expect(onComplete).toHaveBeenCalledTimes(1);
      expect(countdown.isCompleted()).toBe(true);
      expect(countdown.isRunning()).toBe(false);
      client.clock.tick(5000);
      expect(ticks).toHaveLength(4);
    });

    it('skips ticks while paused and keeps the timer rhythm', () => {
      const { countdown, ticks } = make(10);
      countdown.start();
      client.clock.tick(1000);
      countdown.pause();
      expect(countdown.isPaused()).toBe(true);
      expect(countdown.isRunning()).toBe(false);
      client.clock.tick(5000);
      expect(countdown.getRemainingTime()).toBe(9);
      client.clock.tick(300);
      countdown.resume();
      client.clock.tick(700); // the next tick of the original rhythm
      expect(ticks).toEqual([10, 9, 8]);
    });

    it('ignores start while running or after stop, until reset', () => {
      const { countdown, ticks, onComplete } = make(5);
      countdown.start();
      expect(countdown.start()).toBeUndefined();
      expect(ticks).toEqual([5]);
      countdown.stop();
      expect(countdown.isCompleted()).toBe(true);
      expect(countdown.start()).toBeUndefined();
      client.clock.tick(10000);
      expect(onComplete).not.toHaveBeenCalled();

      countdown.reset(2);
      expect(countdown.getRemainingTime()).toBe(2);
      expect(countdown.isCompleted()).toBe(false);
      expect(countdown.isRunning()).toBe(false);
      countdown.start();
      client.clock.tick(2000);
      expect(onComplete).toHaveBeenCalledTimes(1);

      countdown.reset();
      expect(countdown.getRemainingTime()).toBe(5);
    });
  });
});
