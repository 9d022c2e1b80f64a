(function (window) {
  'use strict';
  var Lumeno = window.Lumeno = window.Lumeno || {};
  var Utils = Lumeno.Utils;
  if (!Utils) {
    console.warn('⚠️ TabManager 需要先載入 utils.js');
    return;
  }
  var CONSTANTS = Utils.CONSTANTS;

  function storage() {
    return Utils.isLocalStorageSupported() ? window.localStorage : null;
  }

  function TabManager() {
    this.tabId = Utils.generateId('tab');
    this.heartbeatFrequency = CONSTANTS.DEFAULT_TAB_HEARTBEAT_FREQUENCY;
    this.heartbeatInterval = null;
    this.storageKey = 'lumeno_tabs';
    this.lastActivityKey = 'lumeno_last_activity';
    this.handleUnload = this.unregisterTab.bind(this);
    this.handleStorage = this.onStorage.bind(this);
    this.init();
  }

  TabManager.prototype.init = function () {
    var self = this;
    this.registerTab();
    this.registerTabToServer();
    this.heartbeatInterval = window.setInterval(function () { self.refreshTab(); }, this.heartbeatFrequency);
    window.addEventListener('beforeunload', this.handleUnload);
    window.addEventListener('storage', this.handleStorage);
  };

  // Reads the registry without its expired entries; an unreadable registry reads as empty.
  TabManager.prototype.getActiveTabs = function () {
    var store = storage();
    if (!store) return {};
    try {
      var tabs = JSON.parse(store.getItem(this.storageKey) || '{}');
      if (!tabs || typeof tabs !== 'object' || Array.isArray(tabs)) return {};
      var now = Date.now();
      var live = {};
      Object.keys(tabs).forEach(function (id) {
        var entry = tabs[id];
        if (entry && now - entry.timestamp <= CONSTANTS.TAB_EXPIRED_THRESHOLD) live[id] = entry;
      });
      return live;
    } catch (error) {
      console.warn('獲取活躍標籤頁失敗:', error);
      return {};
    }
  };

  TabManager.prototype.writeTabs = function (tabs) {
    var store = storage();
    if (!store) return;
    try {
      store.setItem(this.storageKey, JSON.stringify(tabs));
    } catch (error) {
      console.warn('⚠️ 無法寫入標籤頁登記:', error); // quota exceeded or storage blocked
    }
  };

  TabManager.prototype.registerTab = function () {
    var tabs = this.getActiveTabs();
    tabs[this.tabId] = { timestamp: Date.now(), url: window.location.href, active: true };
    this.writeTabs(tabs);
    this.updateLastActivity();
  };

  // An own entry that expired while the page was suspended (or that another
  // page pruned) is registered again, so a live page never drops out for good.
  TabManager.prototype.refreshTab = function () {
    var tabs = this.getActiveTabs();
    if (!tabs[this.tabId]) {
      this.registerTab();
      return;
    }
    tabs[this.tabId].timestamp = Date.now();
    this.writeTabs(tabs);
    this.updateLastActivity();
  };

  TabManager.prototype.unregisterTab = function () {
    var tabs = this.getActiveTabs();
    delete tabs[this.tabId];
    this.writeTabs(tabs);
  };

  TabManager.prototype.registerTabToServer = function () {
    if (typeof window.fetch !== 'function') return;
    window.fetch('/api/register-tab', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ tabId: this.tabId })
    }).then(function (response) {
      if (!response.ok) {
        console.warn('⚠️ 標籤頁服務器註冊失敗: ', response.status);
        return;
      }
      return response.json().then(function (answer) { console.log('✅ 標籤頁已在服務器註冊:', answer); });
    }).catch(function (error) {
      console.warn('⚠️ 標籤頁服務器註冊錯誤: ', error);
    });
  };

  TabManager.prototype.onStorage = function (event) {
    if (event.key === this.storageKey) this.handleTabsChange();
  };

  TabManager.prototype.handleTabsChange = function () {
    console.log('🔄 檢測到其他標籤頁狀態變化');
  };

  TabManager.prototype.hasActiveTabs = function () {
    return Object.keys(this.getActiveTabs()).length > 0;
  };

  TabManager.prototype.isOnlyActiveTab = function () {
    var ids = Object.keys(this.getActiveTabs());
    return ids.length === 1 && ids[0] === this.tabId;
  };

  TabManager.prototype.updateLastActivity = function () {
    var store = storage();
    if (!store) return;
    try {
      store.setItem(this.lastActivityKey, String(Date.now()));
    } catch (error) {
      console.warn('⚠️ 無法寫入最後活動時間:', error);
    }
  };

  TabManager.prototype.getTabId = function () {
    return this.tabId;
  };

  TabManager.prototype.cleanup = function () {
    window.clearInterval(this.heartbeatInterval);
    this.heartbeatInterval = null;
    window.removeEventListener('beforeunload', this.handleUnload);
    window.removeEventListener('storage', this.handleStorage);
    this.unregisterTab();
  };

  Lumeno.TabManager = TabManager;
})(window);
