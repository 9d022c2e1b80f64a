// Exports of the session history in Chromium, judged where the user meets
// them: the file the browser saves, read from disk, against the records the
// page was given. Nothing of the page's download path is replaced.
import { readFile } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';

const ui = useBrowser();
const NOW_S = Math.floor(Date.now() / 1000);
const MESSAGES = [
  { timestamp: NOW_S - 50, submission_method: 'manual', type: 'feedback', content: 'Split the parser, keep the \u201ctokens\u201d.' },
  { timestamp: NOW_S - 40, submission_method: 'auto', type: 'feedback', content: '續行下一步' },
];
const SESSIONS = [
  {
    session_id: 'abcdef1234567890', status: 'feedback_submitted', created_at: NOW_S - 60, completed_at: NOW_S - 30,
    duration: 30, project_directory: '/home/dev/projects/demo', summary: '# Parser\n\nSplit <b>in two</b>.',
    saved_at: NOW_S - 30, user_messages: MESSAGES,
  },
  {
    session_id: 'fedcba0987654321', status: 'timeout', created_at: NOW_S - 120, completed_at: NOW_S - 90,
    duration: 30, project_directory: '/home/dev/projects/other', summary: 'Nobody answered.', saved_at: NOW_S - 90,
  },
];

// What an exported record holds: the session's fields under their export
// names, and its messages only while they are recorded.
function exported(session, recording) {
  const record = {
    session_id: session.session_id, created_at: session.created_at, completed_at: session.completed_at,
    duration: session.duration, status: session.status, project_directory: session.project_directory,
    ai_summary: session.summary, saved_at: session.saved_at,
  };
  if (recording && session.user_messages) Object.assign(record, { user_messages: session.user_messages, user_message_count: session.user_messages.length });
  return record;
}

/** Clicks `selector` and resolves with the saved file's name and parsed content. */
async function download(page, selector) {
  const [saved] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), page.click(selector)]);
  const path = await saved.path();
  expect(await saved.failure()).toBeNull();
  return { name: saved.suggestedFilename(), data: JSON.parse(await readFile(path, 'utf8')) };
}

describe.each([
  { title: 'with messages recorded', recording: true },
  { title: 'with message recording off', recording: false },
])('exports $title', ({ recording }) => {
  it('save the whole history and a single session as the files the page built', async () => {
    const { page } = await ui.client({
      backend: {
        fixtures: {
          'GET /api/load-settings': { userMessageRecordingEnabled: recording },
          'GET /api/all-sessions': { sessions: SESSIONS },
        },
      },
    });
    await page.click('.tab-button[data-tab="sessions"]');
    await page.locator(`[data-session-id="${SESSIONS[1].session_id}"] .btn-export`).waitFor();
    const today = new Date(await page.evaluate(() => Date.now())).toISOString().slice(0, 10);

    const all = await download(page, '#sessionTabExportAllBtn');
    expect(all.name).toBe(`session-history-${today}.json`);
    expect(all.data).toEqual({
      exportedAt: expect.stringMatching(new RegExp(`^${today}T`)),
      sessionCount: 2,
      sessions: SESSIONS.map((session) => exported(session, recording)),
    });

    const one = await download(page, `[data-session-id="${SESSIONS[0].session_id}"] .btn-export`);
    expect(one.name).toBe(`session-abcdef12-${today}.json`);
    expect(one.data).toEqual({ exportedAt: expect.stringMatching(new RegExp(`^${today}T`)), session: exported(SESSIONS[0], recording) });
    expect(page.errors).toEqual([]);
  });
});
