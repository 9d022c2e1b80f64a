// Two agents, two MCP servers, one data folder: each server answers its own
// sessions and saves settings while the other does the same, and pages save
// back the whole (stale) lists they hold. Nothing of either may be lost. And
// a database that refuses writes is reported as such, never as saved.
import { mkdirSync, mkdtempSync, rmSync, rmdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { socketAddress } from './support/backend-access.mjs';
import { startMcpServer } from './support/mcp-client.mjs';

const NO_WINDOW = { MCP_BRENVAR_DESKTOP: '/bin/true' };
const ROUNDS = 5;

const servers = [];
const folders = [];

afterEach(async () => {
  await Promise.all(servers.splice(0).map((server) => server.close()));
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

function dataFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'brenvar-shared-'));
  folders.push(folder);
  return folder;
}

async function startServer(dataDir) {
  const server = await startMcpServer({ dataDir, env: NO_WINDOW });
  servers.push(server);
  await server.webReady();
  await server.initialize();
  return server;
}

async function call(server, method, path, body) {
  const init = body === undefined ? {} : {
    method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  };
  const response = await fetch(`${server.address}${path}`, init);
  return { status: response.status, body: await response.json() };
}

/** A WebSocket playing the page; `next` waits for a message that matches. */
async function openPage(server) {
  const socket = new WebSocket(socketAddress(server.address));
  const inbox = [];
  const waiters = new Set();
  socket.on('message', (data) => {
    inbox.push(JSON.parse(String(data)));
    for (const waiter of [...waiters]) waiter();
  });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  return {
    inbox,
    send(message) { socket.send(JSON.stringify(message)); },
    close() { socket.close(); },
    next(match, timeout = 15000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = inbox.find(match);
          if (!found) return;
          waiters.delete(check);
          clearTimeout(limit);
          resolve(found);
        };
        const limit = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no matching message; the page got ${JSON.stringify(inbox.map((m) => m.type))}`));
        }, timeout);
        waiters.add(check);
        check();
      });
    },
  };
}

const announcing = (summary) => (message) =>
  message.type === 'session_updated' && message.action === 'new_session_created' &&
  message.session_info.summary === summary;

// One agent's rounds on `server`: each round the page loads the history, the
// agent calls, the user answers, the settings are saved, and the page saves
// back the list it loaded with the answered session added, as the client does.
async function agent(server, name) {
  const page = await openPage(server);
  const ids = [];
  for (let round = 0; round < ROUNDS; round++) {
    const loaded = await call(server, 'GET', '/api/all-sessions?lang=en');
    expect(loaded.status).toBe(200);
    const summary = `${name}, round ${round}`;
    const answer = server.callFeedback({ project_directory: `/tmp/${name}`, summary });
    const id = (await page.next(announcing(summary))).session_info.session_id;
    ids.push(id);

    const saved = await call(server, 'POST', '/api/save-settings?lang=en', { language: 'en', writer: name, round });
    expect(saved.status).toBe(200);
    page.send({ type: 'submit_feedback', session_id: id, feedback: `${name} says ${round}`, images: [] });
    expect((await answer).result.content[0].text).toBe(`${name} says ${round}`);

    const now = Math.floor(Date.now() / 1000);
    const list = [{ session_id: id, status: 'feedback_submitted', saved_at: now, user_messages: [] }, ...loaded.body.sessions];
    const history = await call(server, 'POST', '/api/save-session-history?lang=en', { sessions: list, lastCleanup: now });
    expect(history.status).toBe(200);
  }
  page.close();
  return ids;
}

describe('two servers on one data folder', () => {
  it('keep every session of both and serve each other\'s latest settings', async () => {
    const dataDir = dataFolder();
    const [first, second] = [await startServer(dataDir), await startServer(dataDir)];
    expect(first.port).not.toBe(second.port);

    const [firstIds, secondIds] = await Promise.all([agent(first, 'first'), agent(second, 'second')]);

    for (const server of [first, second]) {
      const { body } = await call(server, 'GET', '/api/load-session-history?lang=en');
      const statuses = Object.fromEntries(body.sessions.map((s) => [s.session_id, s.status]));
      for (const id of [...firstIds, ...secondIds]) expect(statuses[id], id).toBe('feedback_submitted');
      expect(body.sessions).toHaveLength(2 * ROUNDS);
    }
    // Each lists its own last session first.
    expect((await call(first, 'GET', '/api/all-sessions')).body.sessions[0].session_id).toBe(firstIds.at(-1));
    expect((await call(second, 'GET', '/api/all-sessions')).body.sessions[0].session_id).toBe(secondIds.at(-1));

    for (const [writer, reader] of [[first, second], [second, first]]) {
      const record = { language: 'zh-CN', from: writer.port, promptSettings: { prompts: [{ id: 'p', name: '回覆' }] } };
      expect((await call(writer, 'POST', '/api/save-settings?lang=en', record)).status).toBe(200);
      expect((await call(reader, 'GET', '/api/load-settings?lang=en')).body).toEqual(record);
    }
  });

  it('report a database that refuses writes as a failure, keep nothing as saved, and recover without a restart', async () => {
    const dataDir = dataFolder();
    // chmod does not stop root; a folder where the database file goes does.
    const database = join(dataDir, 'mcp-brenvar.sqlite3');
    mkdirSync(database);
    const server = await startServer(dataDir);
    const page = await openPage(server);

    const refused = await call(server, 'POST', '/api/save-settings?lang=en', { language: 'en' });
    expect(refused.status).toBe(500);
    expect(refused.body).toMatchObject({ status: 'error', messageCode: 'settings.saveFailed' });
    expect(refused.body.message).toContain(database);
    expect((await call(server, 'GET', '/api/load-settings')).body.messageCode).toBe('settings.loadFailed');
    const history = await call(server, 'POST', '/api/save-session-history?lang=en', { sessions: [{ session_id: 'x' }], lastCleanup: 1 });
    expect(history.body.messageCode).toBe('session.historySaveFailed');

    // The agent still gets the answer; the page is told last that the
    // session is not in the history.
    const answer = server.callFeedback({ project_directory: '/tmp/p', summary: 'unsaved' });
    const id = (await page.next(announcing('unsaved'))).session_info.session_id;
    page.send({ type: 'submit_feedback', session_id: id, feedback: 'fine', images: [] });
    expect((await answer).result.content[0].text).toBe('fine');
    const notice = await page.next((m) => m.type === 'notification' && m.messageCode === 'session.historySaveFailed');
    expect(notice.severity).toBe('error');
    const received = page.inbox.findIndex((m) => m.type === 'feedback_received');
    expect(received).toBeGreaterThanOrEqual(0);
    expect(page.inbox.indexOf(notice)).toBeGreaterThan(received);
    page.close();

    rmdirSync(database);
    expect((await call(server, 'POST', '/api/save-settings?lang=en', { language: 'en' })).status).toBe(200);
    expect((await call(server, 'GET', '/api/load-settings')).body).toEqual({ language: 'en' });
  });
});
