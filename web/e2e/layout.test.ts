// Sizes, breakpoints and look of the frame; also leaves screenshots in e2e-output/ to look at.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { browserSessions } from './browser';

const sessions = browserSessions();
const output = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');
mkdirSync(output, { recursive: true });

interface Expected {
  padding: string;
  header: number;
  brandLine: boolean;
  settings: number | 'full';
  gap: string;
  stage: number;
  hint: boolean;
  secondFooter: boolean;
}

// One window size a line: width, height and what the frame must look like there.
// prettier-ignore
const SIZES: [number, number, Expected][] = [
  [1400, 900, { padding: '36px', header: 104, brandLine: true, settings: 260, gap: '32px', stage: 900 - 278, hint: true, secondFooter: true }],
  [1400, 560, { padding: '36px', header: 104, brandLine: true, settings: 260, gap: '32px', stage: 360, hint: true, secondFooter: true }],
  [800, 900, { padding: '20px', header: 104, brandLine: true, settings: 220, gap: '20px', stage: 900 - 278, hint: true, secondFooter: true }],
  [800, 560, { padding: '20px', header: 104, brandLine: true, settings: 220, gap: '20px', stage: 330, hint: true, secondFooter: true }],
  [600, 900, { padding: '12px', header: 86, brandLine: false, settings: 'full', gap: '16px', stage: Math.round(900 * 0.52), hint: false, secondFooter: false }],
  [600, 500, { padding: '12px', header: 86, brandLine: false, settings: 'full', gap: '16px', stage: 300, hint: false, secondFooter: false }],
];

describe('layout', () => {
  it.each(SIZES)('at %i × %i px', async (width, height, want) => {
    const { page } = await sessions.open({ width, height });
    await page.locator('.app-shell').waitFor();
    const got = await page.evaluate(() => {
      const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
      const visible = (selector: string) => (document.querySelector(selector) as HTMLElement).offsetParent !== null;
      const shell = document.querySelector('.app-shell')!;
      return {
        padding: getComputedStyle(shell).paddingLeft,
        header: Math.round(box('.app-header').height),
        brandLine: visible('.brand .subtle'),
        settings: Math.round(box('aside.settings').width),
        viewer: Math.round(box('section.viewer').width),
        gap: getComputedStyle(document.querySelector('.main-area')!).columnGap,
        stage: Math.round(box('.stage').height),
        hint: visible('.keyboard-hint'),
        secondFooter: visible('.app-footer span:last-child'),
        overflow: document.documentElement.scrollWidth > window.innerWidth,
        buttons: Array.from(document.querySelectorAll('button'))
          .filter((b) => b.offsetParent !== null)
          .map((b) => Math.round(b.getBoundingClientRect().height)),
      };
    });
    expect(got).toMatchObject({
      padding: want.padding,
      header: want.header,
      brandLine: want.brandLine,
      stage: want.stage,
      hint: want.hint,
      secondFooter: want.secondFooter,
      overflow: false,
    });
    if (want.settings === 'full') {
      expect(got.settings).toBe(got.viewer);
    } else {
      expect(got.settings).toBe(want.settings);
      expect(got.gap).toBe(want.gap);
    }
    expect(Math.min(...got.buttons)).toBeGreaterThanOrEqual(44);
  });

  it('uses the dark scheme, the font list and faded disabled buttons', async () => {
    const { page } = await sessions.open();
    const look = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      return {
        background: getComputedStyle(document.documentElement).backgroundColor,
        color: body.color,
        font: body.fontFamily,
        size: body.fontSize,
        disabled: getComputedStyle(document.querySelector('.transport .play')!).opacity,
        fit: getComputedStyle(document.querySelector('.stage')!).overflow,
      };
    });
    expect(look).toMatchObject({
      background: 'rgb(20, 26, 32)',
      color: 'rgb(225, 231, 237)',
      font: '"Trebuchet MS", "Segoe UI", system-ui, sans-serif',
      size: '15px',
      disabled: '0.35',
    });
  });
});

describe('screenshots', () => {
  it.each([1400, 800, 600])('of the empty page and the open dialog at %i px', async (width) => {
    const session = await sessions.open({ width, height: 900 });
    const { page } = session;
    await page.locator('.empty-stage').waitFor();
    await page.screenshot({ path: join(output, `empty-${width}.png`), fullPage: true });

    await page.click('.folder-action');
    await page.locator('.folder-dialog').waitFor();
    await expect
      .poll(() => page.locator('.directory-list').getAttribute('aria-busy'), { timeout: 15_000 })
      .toBe('false');
    // The close button takes focus on the next turn; wait for it so the picture is stable.
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label')), { timeout: 15_000 })
      .toBe('Close folder browser');
    await page.screenshot({ path: join(output, `dialog-${width}.png`) });
  });
});
