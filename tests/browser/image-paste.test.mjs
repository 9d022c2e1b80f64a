// A screenshot pasted from the system clipboard into the feedback becomes an
// attachment, not text, and travels with the answer as the clipboard gave it
// (the clipboard may encode the picture anew: its pixels are what count).
import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { runUntil } from './support/client-page.mjs';
import { noisyPng, rgbPixels } from '../fullstack/support/images.mjs';

describe('pasting an image', () => {
  const ui = useBrowser();

  it('attaches a PNG pasted into the text area, inserts none of the clipboard text, and sends its pixels', async () => {
    const png = noisyPng(24, 16);
    const { backend, page } = await ui.client({ context: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await backend.waitForMessage('get_status');

    // The clipboard holds the picture and a text version of it, as image
    // editors and browsers put them there.
    await page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      await navigator.clipboard.write([new ClipboardItem({
        'image/png': new Blob([bytes], { type: 'image/png' }),
        'text/plain': new Blob(['screenshot.png'], { type: 'text/plain' }),
      })]);
    }, png.toString('base64'));

    await page.fill('#combinedFeedbackText', 'The header overlaps: ');
    await page.focus('#combinedFeedbackText');
    await page.keyboard.press('Control+V');
    await runUntil(page, () => document.querySelectorAll('#combinedImageUploadArea .image-preview-item').length === 1);

    expect(await page.inputValue('#combinedFeedbackText')).toBe('The header overlaps: ');
    expect(await page.$$eval('.image-count', (els) => els.map((el) => el.textContent))).toEqual(['(1)', '(1)']);
    expect(await page.$$eval('.image-preview-container .image-preview-item', (els) => els.length)).toBe(2);
    const thumbnail = await page.$eval('#combinedImageUploadArea .image-preview-item img', (img) => ({
      width: img.naturalWidth, height: img.naturalHeight, shown: [img.clientWidth, img.clientHeight],
    }));
    expect(thumbnail).toEqual({ width: 24, height: 16, shown: [80, 80] });

    await page.press('#combinedFeedbackText', 'Control+Enter');
    const submitted = await backend.waitForMessage('submit_feedback');
    expect(submitted.feedback).toBe('The header overlaps:');
    expect(submitted.images).toHaveLength(1);
    const [sent] = submitted.images;
    expect(sent.type).toBe('image/png');
    const bytes = Buffer.from(sent.data, 'base64');
    expect(sent.size).toBe(bytes.length);
    expect(rgbPixels(bytes).equals(rgbPixels(png))).toBe(true);
    expect(page.errors).toEqual([]);
  });
});
