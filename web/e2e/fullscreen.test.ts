// The show on the sofa: a fullscreen picture with its controls floating over it, keys that
// keep working after a click, and taps on a touch screen.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSessions } from './browser';
import { WAIT, caption, choose, fullscreenOutcome, imageShown, leaveControls, setInterval, text } from './helpers';

const sessions = browserSessions();
const output = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');
mkdirSync(output, { recursive: true });

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
  shown: boolean;
}

/** Where `selector` is and whether it can be seen; null when it is not on the page. */
const box = (page: Page, selector: string) =>
  page.evaluate((s): Box | null => {
    const el = document.querySelector(s);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    const shown = r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && Number(style.opacity) > 0;
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height), shown };
  }, selector);

const FRAME = ['.app-header', '.stage', '.stage img.media', '.caption', '.transport', '.settings', '.keyboard-hint'];

async function frame(page: Page): Promise<Record<string, Box | null>> {
  const boxes: Record<string, Box | null> = {};
  for (const selector of FRAME) boxes[selector] = await box(page, selector);
  return boxes;
}

const inLayout = (page: Page) =>
  page.evaluate(() => document.querySelector('.app-shell')!.classList.contains('fullscreen-layout'));

const controlsShown = async (page: Page) => (await box(page, '.transport'))?.shown ?? false;

/** As the F key does it, from the page rather than a control. */
async function toggleFullscreen(page: Page, on: boolean): Promise<void> {
  await leaveControls(page);
  await page.keyboard.press('f');
  if (on) await expect.poll(() => fullscreenOutcome(page), WAIT).toBe('fullscreen');
  else await expect.poll(() => page.evaluate(() => document.fullscreenElement === null), WAIT).toBe(true);
  await expect.poll(() => inLayout(page), WAIT).toBe(on);
}

const playLabel = (page: Page) => page.locator('.transport .play').getAttribute('aria-label');

describe('fullscreen', () => {
  it.each([
    { width: 1400, height: 900, touch: false },
    { width: 390, height: 844, touch: true },
  ])('shows the picture alone at $width×$height and gives the page back as it was', async (size) => {
    const session = await sessions.open(size);
    const { page } = session;
    await setInterval(page, '30');
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    const before = await frame(page);

    await toggleFullscreen(page, true);
    const [width, height] = await page.evaluate(() => [innerWidth, innerHeight]);
    const screen = { x: 0, y: 0, width, height, shown: true };
    const inside = await frame(page);
    expect(inside['.stage']).toEqual(screen);
    expect(inside['.stage img.media']).toEqual(screen);
    for (const gone of ['.app-header', '.caption', '.settings', '.keyboard-hint'])
      expect(inside[gone]?.shown).toBe(false);
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.stage img.media')!).objectFit)).toBe(
      'contain',
    );
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.stage')!).backgroundColor)).toBe(
      'rgb(0, 0, 0)',
    );

    // The transport floats over the bottom of the picture, centred, with the item's name and counter.
    const bar = inside['.transport']!;
    expect(bar.shown).toBe(true);
    expect(bar.x).toBeGreaterThanOrEqual(0);
    expect(Math.abs(bar.x + bar.width / 2 - width / 2)).toBeLessThanOrEqual(1);
    expect(bar.y + bar.height).toBeLessThan(height);
    expect(bar.y + bar.height).toBeGreaterThan(height - 60);
    expect(await text(page, '.fullscreen-name')).toBe('01-sunrise.jpg');
    expect(await text(page, '.fullscreen-counter')).toBe('1 / 7');
    for (const button of await page.locator('.transport button').all()) {
      const b = (await button.boundingBox())!;
      expect(b.x).toBeGreaterThanOrEqual(bar.x);
      expect(b.x + b.width).toBeLessThanOrEqual(bar.x + bar.width + 1);
    }
    expect(await page.locator('.fullscreen-time').count()).toBe(0);
    await page.screenshot({ path: join(output, `fullscreen-${size.width}-paused.png`) });

    await page.keyboard.press('Space');
    await expect.poll(() => playLabel(page), WAIT).toBe('Pause slideshow');
    await page.locator('.fullscreen-time.fullscreen-time-running').waitFor();
    // Its track, before the scale that runs it down: the whole bottom edge, a few pixels high.
    const track = await page.evaluate(() => {
      const el = document.querySelector<HTMLElement>('.fullscreen-time')!;
      return [el.offsetLeft, el.offsetWidth, el.offsetTop + el.offsetHeight, el.offsetHeight];
    });
    expect(track.slice(0, 3)).toEqual([0, width, height]);
    expect(track[3]).toBeLessThanOrEqual(4);
    await page.screenshot({ path: join(output, `fullscreen-${size.width}-playing.png`) });

    await page.keyboard.press('Space');
    await expect.poll(() => playLabel(page), WAIT).toBe('Play slideshow');
    await toggleFullscreen(page, false);
    expect(await frame(page)).toEqual(before);
    expect(await page.locator('.fullscreen-time, .fullscreen-title').count()).toBe(0);
    expect(await caption(page)).toMatchObject({ filename: '01-sunrise.jpg', counter: '1 / 7' });
  });

  it('floats the controls out 3 s after the last activity while playing, and keeps them while paused', async () => {
    const session = await sessions.open({ clock: true });
    const { page } = session;
    await setInterval(page, '600');
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    await page.mouse.move(700, 400);
    await toggleFullscreen(page, true);
    await page.keyboard.press('Space');
    await expect.poll(() => playLabel(page), WAIT).toBe('Pause slideshow');

    await page.clock.runFor(2_500);
    expect(await controlsShown(page)).toBe(true);
    await page.clock.runFor(600);
    await expect.poll(() => page.locator('.transport.fullscreen-hidden').count(), WAIT).toBe(1);
    await expect.poll(() => controlsShown(page), WAIT).toBe(false);
    // Hidden controls take no clicks and no Tab.
    expect(await page.locator('.transport').getAttribute('inert')).not.toBeNull();

    for (const wake of [() => page.mouse.move(720, 410), () => page.keyboard.press('ArrowRight')]) {
      await wake();
      await expect.poll(() => controlsShown(page), WAIT).toBe(true);
      await page.clock.runFor(3_100);
      await expect.poll(() => controlsShown(page), WAIT).toBe(false);
    }
    expect(await text(page, '.fullscreen-name')).toBe('02-harbour.png');

    await page.keyboard.press('Space');
    await expect.poll(() => playLabel(page), WAIT).toBe('Play slideshow');
    await expect.poll(() => controlsShown(page), WAIT).toBe(true);
    await page.clock.runFor(10_000);
    expect(await controlsShown(page)).toBe(true);
  });

  it('runs the time bar down with the interval, holds it while paused and picks it up again', async () => {
    const session = await sessions.open({ clock: true });
    const { page } = session;
    await setInterval(page, '10');
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    await toggleFullscreen(page, true);
    const bar = () =>
      page.evaluate(() => {
        const el = document.querySelector<HTMLElement>('.fullscreen-time');
        if (!el) return null;
        const from = Number(el.style.getPropertyValue('--fullscreen-time-from'));
        const ms = parseFloat(el.style.animationDuration);
        return { running: el.classList.contains('fullscreen-time-running'), from, ms };
      });

    await page.keyboard.press('Space');
    await expect.poll(async () => (await bar())?.running, WAIT).toBe(true);
    const started = (await bar())!;
    expect(started.from).toBeGreaterThan(0.9);
    expect(started.ms).toBeCloseTo(started.from * 10_000, 0);

    await page.clock.runFor(4_000);
    await page.keyboard.press('Space');
    await expect.poll(async () => (await bar())?.running, WAIT).toBe(false);
    const paused = (await bar())!;
    expect(paused.from).toBeGreaterThan(0.3);
    expect(paused.from).toBeLessThanOrEqual(0.6);
    expect(paused.ms).toBeCloseTo(paused.from * 10_000, 0);
    await page.clock.runFor(30_000);
    expect(await text(page, '.fullscreen-name')).toBe('01-sunrise.jpg');
    expect(await bar()).toEqual(paused);
    await page.keyboard.press('Space');
    await expect.poll(async () => (await bar())?.running, WAIT).toBe(true);
    const resumed = (await bar())!;
    expect(resumed.from).toBeCloseTo(paused.from, 2);
    expect(resumed.ms).toBeCloseTo(paused.ms, -2);

    // A new interval starts the picture's time over.
    await toggleFullscreen(page, false);
    await setInterval(page, '20');
    await toggleFullscreen(page, true);
    const fresh = (await bar())!;
    expect(fresh.running).toBe(true);
    expect(fresh.ms).toBeGreaterThan(15_000);
    expect(fresh.ms).toBeLessThanOrEqual(20_000);

    // Under reduced motion the bar stands still.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await expect.poll(async () => (await bar())?.running, WAIT).toBe(false);
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.fullscreen-time')!).animationName)).toBe(
      'none',
    );
  });
});

describe('keys after a click', () => {
  const sound = '.toggle-row:has-text("Video sound")';

  it.each([
    ['Play', '.transport .play'],
    ['Next', 'button[aria-label="Next photo"]'],
    ['Skip', '.transport .skip'],
    ['a switch', sound],
  ])('still step and play after a pointer click on %s', async (_label, selector) => {
    const session = await sessions.open();
    const { page } = session;
    await setInterval(page, '600');
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    // Focus left in the interval field goes with the click, as a click elsewhere would take it.
    await page.locator('#interval').focus();
    await page.click(selector);
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    const playing = (await playLabel(page)) === 'Pause slideshow';
    const index = Number((await caption(page)).counter.split(' / ')[0]);

    await page.keyboard.press('ArrowRight');
    await expect.poll(async () => (await caption(page)).counter, WAIT).toBe(`${index + 1} / 7`);
    await page.keyboard.press('Space');
    await expect.poll(() => playLabel(page), WAIT).toBe(playing ? 'Play slideshow' : 'Pause slideshow');
    // Space went to the show, not to the control clicked last.
    expect(await page.locator(`${sound} input`).isChecked()).toBe(selector === sound);
  });

  it('leaves focus by Tab where it was, with its ring', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    await page.click('.transport .play');
    // The last button before the playback buttons.
    await page.locator('.transport .info-toggle').focus();
    await page.keyboard.press('Tab');
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement!;
        return `${el.getAttribute('aria-label')}:${el.matches(':focus-visible')}:${getComputedStyle(el).outlineStyle}`;
      });
    expect(await focused()).toMatch(/^(Pause|Play) slideshow:true:solid$/);
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('Next photo:true:solid');
  });
});

describe('taps on a touch screen', () => {
  async function touchShow() {
    const session = await sessions.open({ width: 390, height: 844, touch: true });
    const { page } = session;
    await setInterval(page, '600');
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    return page;
  }

  /** A tap `across` the stage, from 0 at its left edge to 1 at its right. */
  async function tap(page: Page, across: number): Promise<void> {
    const stage = (await page.locator('.stage').boundingBox())!;
    await page.touchscreen.tap(stage.x + stage.width * across, stage.y + stage.height * 0.4);
  }

  it('step back on the left fifth, forward on the right and play or pause in the middle', async () => {
    const page = await touchShow();
    const counter = async () => (await caption(page)).counter;
    await tap(page, 0.95);
    await expect.poll(counter, WAIT).toBe('2 / 7');
    await tap(page, 0.95);
    await expect.poll(counter, WAIT).toBe('3 / 7');
    await tap(page, 0.05);
    await expect.poll(counter, WAIT).toBe('2 / 7');
    await tap(page, 0.5);
    await expect.poll(() => playLabel(page), WAIT).toBe('Pause slideshow');
    await tap(page, 0.3);
    await expect.poll(() => playLabel(page), WAIT).toBe('Play slideshow');
    expect(await counter()).toBe('2 / 7');
  });

  it('show and hide the controls in fullscreen, and step nowhere', async () => {
    const page = await touchShow();
    await toggleFullscreen(page, true);
    for (const across of [0.5, 0.05, 0.95]) {
      await tap(page, across);
      await expect.poll(() => controlsShown(page), WAIT).toBe(false);
      await tap(page, across);
      await expect.poll(() => controlsShown(page), WAIT).toBe(true);
    }
    expect(await text(page, '.fullscreen-counter')).toBe('1 / 7');
    expect(await playLabel(page)).toBe('Play slideshow');

    // A tap on a floating button is that button's.
    await page.locator('button[aria-label="Next photo"]').tap();
    await expect.poll(() => text(page, '.fullscreen-counter'), WAIT).toBe('2 / 7');
    expect(await controlsShown(page)).toBe(true);
  });
});
