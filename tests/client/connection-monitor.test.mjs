import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadClient } from './support/load-client.mjs';

const MARKUP = `
  <div class="connection-indicator"><span class="status-icon"></span><span class="status-text"></span></div>
  <span class="latency-indicator"></span><span class="connection-time"></span><span class="reconnect-count"></span>
  <span id="messageCount"></span><span id="latencyDisplay"></span>
  <span class="signal-bar"></span><span class="signal-bar"></span><span class="signal-bar"></span>
  <div id="connectionStatusMinimal"><span class="status-text"></span></div>
  <span id="statsLatency"></span><span id="statsConnectionTime"></span><span id="statsReconnectCount"></span>
  <span id="statsMessageCount"></span><span id="statsSessionCount"></span><span id="sessionCount">4</span>
  <span id="statsSessionStatus"></span><span id="sessionStatusText">等待回饋</span>`;

describe('ConnectionMonitor', () => {
  let client;
  let monitor;
  let qualityChanges;
  const $ = (selector) => client.document.querySelector(selector);
  const activeBars = () => client.document.querySelectorAll('.signal-bar.active').length;

  beforeEach(() => {
    client = loadClient({
      scripts: ['js/modules/utils.js', 'js/modules/utils/status-utils.js', 'js/modules/connection-monitor.js'],
    });
    client.document.body.innerHTML = MARKUP;
    qualityChanges = [];
    monitor = new client.window.Lumeno.ConnectionMonitor({
      onQualityChange: (quality, average) => qualityChanges.push([quality, average]),
    });
  });
  afterEach(() => client.close());

  function heartbeat(latency) {
    monitor.recordPing();
    client.clock.tick(latency);
    monitor.recordPong();
  }

  it('shows placeholders before anything is measured', () => {
    expect($('.latency-indicator').textContent).toBe('延遲: --ms');
    expect($('#latencyDisplay').textContent).toBe('--ms');
    expect($('.connection-time').textContent).toBe('連線時間: --:--');
    expect($('.reconnect-count').textContent).toBe('重連: 0 次');
    expect($('#statsSessionCount').textContent).toBe('4');
    expect($('#statsSessionStatus').textContent).toBe('等待回饋');
  });

  // The session panel redraws after the message that changed it was counted:
  // its copies follow without waiting for the next heartbeat, until cleanup.
  it('copies the session count and status whenever the session panel changes them', async () => {
    $('#sessionCount').textContent = '2';
    $('#sessionStatusText').textContent = '回饋已提交';
    await Promise.resolve();
    expect($('#statsSessionCount').textContent).toBe('2');
    expect($('#statsSessionStatus').textContent).toBe('回饋已提交');

    monitor.cleanup();
    $('#sessionCount').textContent = '3';
    await Promise.resolve();
    expect($('#statsSessionCount').textContent).toBe('2');
  });

  it('measures the first heartbeat answer as latency with excellent quality', () => {
    monitor.updateConnectionStatus('connected', '已連接');
    heartbeat(30);
    expect($('.latency-indicator').textContent).toBe('延遲: 30ms');
    expect($('#statsLatency').textContent).toBe('30ms');
    expect(monitor.connectionQuality).toBe('excellent');
    expect(activeBars()).toBe(3);
    expect(qualityChanges).toEqual([['excellent', 30]]);
  });

  it('averages over the last twenty answers and reports each quality change', () => {
    monitor.updateConnectionStatus('connected');
    heartbeat(30);
    for (let i = 0; i < 20; i++) heartbeat(250);
    expect(monitor.latencyHistory).toEqual(Array(20).fill(250));
    expect(monitor.getConnectionStats()).toMatchObject({ averageLatency: 250, connectionQuality: 'poor', currentLatency: 250 });
    expect(activeBars()).toBe(0);
    expect(qualityChanges.map(([q]) => q)).toEqual(['excellent', 'fair', 'poor']);
  });

  it('ignores an answer without a heartbeat and measures a repeated answer from the same send', () => {
    monitor.recordPong();
    expect(monitor.currentLatency).toBe(0);
    monitor.updateConnectionStatus('connected');
    heartbeat(40);
    client.clock.tick(20);
    monitor.recordPong();
    expect(monitor.latencyHistory).toEqual([40, 60]);
  });

  it('counts reconnect attempts of one outage and starts again at zero once connected', () => {
    monitor.updateConnectionStatus('connected');
    monitor.recordMessage();
    monitor.updateConnectionStatus('disconnected');
    monitor.updateConnectionStatus('reconnecting', '重連中... (第1次)');
    monitor.updateConnectionStatus('reconnecting', '重連中... (第2次)');
    expect($('.reconnect-count').textContent).toBe('重連: 2 次');
    expect($('#statsReconnectCount').textContent).toBe('2');
    expect($('.status-icon').className).toBe('status-icon pulse');
    expect($('.status-text').textContent).toBe('重連中... (第2次)');
    monitor.updateConnectionStatus('connected');
    expect($('.reconnect-count').textContent).toBe('重連: 0 次');
    expect($('#messageCount').textContent).toBe('0');
    expect($('.status-icon').className).toBe('status-icon');
  });

  it.each([
    { status: 'connected', monitoring: true, key: 'connectionMonitor.connected', text: '已連接' },
    { status: 'connecting', monitoring: false, key: 'connectionMonitor.connecting', text: '連接中' },
    { status: 'error', monitoring: false, key: 'connectionMonitor.unknown', text: '連接錯誤' },
    { status: 'offline', monitoring: true, key: 'connectionMonitor.unknown', text: 'offline' },
  ])('status $status: indicator classes, compact text key, monitoring $monitoring', ({ status, monitoring, key, text }) => {
    if (status === 'offline') monitor.updateConnectionStatus('connected');
    monitor.updateConnectionStatus(status);
    expect($('.connection-indicator').className).toBe(`connection-indicator ${status}`);
    expect($('#connectionStatusMinimal').className).toBe(`connection-status-compact ${status}`);
    expect($('#connectionStatusMinimal .status-text').getAttribute('data-i18n')).toBe(key);
    expect($('.connection-indicator .status-text').textContent).toBe(text);
    expect(monitor.isMonitoring).toBe(monitoring);
  });

  it('translates the compact text when a localisation manager exists', () => {
    client.window.i18nManager = { t: (key, fallback) => (key === 'connectionMonitor.unknown' ? 'Unknown' : fallback ?? key) };
    monitor.updateConnectionStatus('offline', 'Network down');
    expect($('#connectionStatusMinimal .status-text').textContent).toBe('Unknown');
    expect($('.connection-indicator .status-text').textContent).toBe('Network down');
  });

  it('shows connection time as minutes and seconds and advances it on redraw', () => {
    monitor.updateConnectionStatus('connected');
    client.clock.tick(125000);
    monitor.recordMessage();
    expect($('.connection-time').textContent).toBe('連線時間: 02:05');
    expect($('#statsConnectionTime').textContent).toBe('02:05');
    expect($('#messageCount').textContent).toBe('1');
    expect(monitor.getConnectionStats().connectionTime).toBe(125000);
    monitor.stopMonitoring();
    expect(monitor.getConnectionStats().connectionTime).toBe(0);
    expect($('.connection-time').textContent).toBe('連線時間: --:--');
  });

  it('resets its statistics and redraws the bars', () => {
    monitor.updateConnectionStatus('connected');
    heartbeat(10);
    monitor.resetStats();
    expect(activeBars()).toBe(0);
    expect(monitor.getConnectionStats()).toMatchObject({ currentLatency: 0, connectionQuality: 'unknown', latencyHistory: [] });
    expect($('#latencyDisplay').textContent).toBe('--ms');
  });

  it('works without any of its elements and lets go of them in cleanup', () => {
    client.document.body.innerHTML = '';
    const bare = new client.window.Lumeno.ConnectionMonitor();
    bare.updateConnectionStatus('connected');
    bare.recordPing();
    bare.recordPong();
    bare.cleanup();
    expect(bare.isMonitoring).toBe(false);
    monitor.cleanup();
    monitor.updateDisplay();
    expect(monitor.statusText).toBeNull();
  });
});
