// An evening in front of the screen: the screen kept awake, the pointer out of the way, the
// show picked up where it stopped, a fade between pictures, swipes and the F key.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSessions, failedResource } from './browser';
import {
  WAIT,
  caption,
  choose,
  fullscreenOutcome,
  imageShown,
  leaveControls,
  setHidden,
  setInterval,
  status,
  stored,
  text,
} from './helpers';

const sessions = browserSessions();
const output = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');
mkdirSync(output, { recursive: true });

const apiPath = (url: string) => new URL(url).pathname + new URL(url).search;

describe('screen wake lock', () => {
  /** Stands in for the browser's lock, which headless Chromium may refuse by itself. */
  function stubWakeLock(grant: boolean): string {
    return `
      const log = [];
      window.wakeLog = log;
      Object.defineProperty(navigator, 'wakeLock', {
        configurable: true,
        value: {
          request(type) {
            log.push('request ' + type);
            if (!${grant}) return Promise.reject(new DOMException('Refused for the test.', 'NotAllowedError'));
            const sentinel = new EventTarget();
            sentinel.released = false;
            sentinel.release = () => {
              if (!sentinel.released) {
                sentinel.released = true;
                log.push('release');
                sentinel.dispatchEvent(new Event('release'));
              }
              return Promise.resolve();
            };
            return Promise.resolve(sentinel);
          },
        },
      });
    `;
  }
  const wakeLog = (page: Page) => page.evaluate(() => (window as unknown as { wakeLog: string[] }).wakeLog.join(', '));

  it('keeps the screen on while playing and lets it go when paused or hidden', async () => {
    const session = await sessions.open({ init: stubWakeLock(true) });
    const { page } = session;
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    expect(await wakeLog(page)).toBe('');

    await leaveControls(page);
    await page.keyboard.press('Space');
    await expect.poll(() => wakeLog(page), WAIT).toBe('request screen');
    await page.keyboard.press('Space');
    await expect.poll(() => wakeLog(page), WAIT).toBe('request screen, release');
    await page.keyboard.press('Space');
    await expect.poll(() => wakeLog(page), WAIT).toBe('request screen, release, request screen');

    await setHidden(page, true);
    await expect.poll(() => wakeLog(page), WAIT).toBe('request screen, release, request screen, release');
    expect(await status(page)).toBe('Paused');
  });

  it('plays on without a word when the browser refuses', async () => {
    const session = await sessions.open({ init: stubWakeLock(false) });
    const { page } = session;
    await choose(page);
    await page.click('.transport .play');
    await expect.poll(() => wakeLog(page), WAIT).toBe('request screen');
    await expect.poll(() => status(page), WAIT).toBe('Playing');
    expect(await page.locator('.notice').count()).toBe(0);
  });
});

describe('pointer', () => {
  const cursor = (page: Page, selector: string) =>
    page.evaluate((s) => getComputedStyle(document.querySelector(s)!).cursor, selector);

  it('hides over a playing stage after 3 s at rest, and comes back at once', async () => {
    const session = await sessions.open({ clock: true });
    const { page } = session;
    await setInterval(page, '600');
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    const stage = (await page.locator('.stage').boundingBox())!;
    await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
    await leaveControls(page);
    await page.keyboard.press('Space');
    await expect.poll(() => status(page), WAIT).toBe('Playing');

    await page.clock.runFor(2_500);
    expect(await cursor(page, '.stage img.media')).not.toBe('none');
    await page.clock.runFor(600);
    await expect.poll(() => cursor(page, '.stage img.media'), WAIT).toBe('none');
    expect(await cursor(page, '.transport .play')).not.toBe('none');

    await page.mouse.move(stage.x + stage.width / 2 + 5, stage.y + stage.height / 2);
    await expect.poll(() => cursor(page, '.stage img.media'), WAIT).not.toBe('none');
    await page.clock.runFor(3_100);
    await expect.poll(() => cursor(page, '.stage'), WAIT).toBe('none');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => cursor(page, '.stage'), WAIT).not.toBe('none');

    // Paused, it stays.
    await page.keyboard.press('Space');
    await expect.poll(() => status(page), WAIT).toBe('Paused');
    await page.clock.runFor(10_000);
    expect(await cursor(page, '.stage')).not.toBe('none');
  });
});

describe('resume', () => {
  const root = mkdtempSync(join(tmpdir(), 'orvessa-resume-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  /** Records the page's API requests from now on, in order. */
  function apiRequests(page: Page): string[] {
    const seen: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/api/')) seen.push(`${r.method()} ${apiPath(r.url())}`);
    });
    return seen;
  }

  it('offers the last place after a reload, asks nothing until clicked, and opens it there', async () => {
    const session = await sessions.open();
    const { page } = session;
    const { catalogId } = await choose(page);
    await leaveControls(page);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await imageShown(page, '03-meadow.webp');

    const requests = apiRequests(page);
    await page.reload();
    const offer = page.locator('.empty-stage button.resume');
    await offer.waitFor();
    expect(await offer.locator('.resume-title').innerText()).toBe('Resume media');
    expect(await offer.locator('.resume-where').innerText()).toBe('Picture 3 of 7');
    expect(await text(page, '.empty-stage h2')).toBe('Make room for your pictures.');
    // Only the page that went away spoke: it deleted its catalog.
    const left = `DELETE /api/catalogs/${catalogId}`;
    expect(requests).toEqual([left]);
    await page.screenshot({ path: join(output, 'resume-offer.png') });

    await offer.click();
    await imageShown(page, '03-meadow.webp');
    expect(await caption(page)).toMatchObject({ filename: '03-meadow.webp', counter: '3 / 7' });
    await expect.poll(() => status(page), WAIT).toBe('Playing');
    expect(requests).toEqual([
      left,
      'GET /api/bootstrap',
      `GET /api/directories?path=${encodeURIComponent(session.fixtures)}`,
      'POST /api/catalogs',
    ]);

    // The dialog still starts a folder at its first item.
    await choose(page);
    expect(await caption(page)).toMatchObject({ filename: '01-sunrise.jpg', counter: '1 / 7' });
  });

  it('finds the saved picture after a restart with the folder changed, and lets a vanished folder go', async () => {
    const session = await sessions.open({ directory: root });
    const { page } = session;
    const album = join(root, 'Album');
    mkdirSync(album);
    for (const [from, to] of [
      ['01-sunrise.jpg', 'a.jpg'],
      ['02-harbour.png', 'b.png'],
      ['03-meadow.webp', 'c.webp'],
    ]) {
      copyFileSync(join(session.fixtures, from), join(album, to));
    }
    await choose(page, album);
    await leaveControls(page);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await imageShown(page, 'c.webp');

    // Overnight: two pictures arrive in front of it, one goes, and the server restarts.
    copyFileSync(join(album, 'a.jpg'), join(album, '0-new.jpg'));
    copyFileSync(join(album, 'a.jpg'), join(album, '00-newer.jpg'));
    unlinkSync(join(album, 'b.png'));
    await session.restartServer();
    await page.reload();
    const offer = page.locator('.empty-stage button.resume');
    await offer.waitFor();
    expect(await offer.innerText()).toContain('Picture 3 of 3');
    await offer.click();
    await imageShown(page, 'c.webp');
    expect(await caption(page)).toMatchObject({ filename: 'c.webp', counter: '4 / 4' });

    rmSync(album, { recursive: true, force: true });
    await session.restartServer();
    await page.reload();
    session.allow(failedResource('/api/directories'));
    await offer.click();
    const notice = page.locator('.notice[role=status]');
    await notice.waitFor();
    expect(await notice.innerText()).toMatch(/Cannot access this folder: .+\. Choose an accessible folder\./);
    await offer.waitFor({ state: 'detached' });
    expect(JSON.parse((await stored(page, 'orvessa-show'))!).places).toEqual([]);
  });

  it.each([
    [1920, 1080],
    [1400, 900],
    [800, 900],
    [600, 900],
  ])('screenshot of the offer on the empty stage at %i × %i px', async (width, height) => {
    const { page } = await sessions.open({ width, height });
    await page.evaluate(() =>
      localStorage.setItem(
        'orvessa-show',
        JSON.stringify({
          fade: false,
          places: [
            {
              path: '/home/me/Pictures/Summer by the sea',
              name: 'Summer by the sea',
              recursive: false,
              item: 'IMG_0412.jpg',
              kind: 'image',
              position: 36,
              count: 120,
              at: 1_700_000_000_000,
            },
          ],
        }),
      ),
    );
    await page.reload();
    await page.locator('.empty-stage button.resume').waitFor();
    expect(await page.locator('.empty-stage button.resume').innerText()).toBe(
      'Resume Summer by the sea\nPicture 37 of 120',
    );
    await page.screenshot({ path: join(output, `resume-${width}.png`), fullPage: true });
  });
});

describe('fade', () => {
  /** Notes every picture element the stage gets: its role, its picture and whether it fades. */
  function watchStage(): void {
    const seen: string[] = [];
    Object.assign(window, { stageLog: seen });
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of Array.from(record.addedNodes)) {
          if (!(node instanceof HTMLImageElement)) continue;
          const picture = new URL(node.src).pathname;
          if (node.classList.contains('fade-from')) seen.push(`under ${picture}`);
          else seen.push(`${node.alt}${node.classList.contains('fade-in') ? ' fades in' : ''}`);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  }
  const stageLog = (page: Page) => page.evaluate(() => (window as unknown as { stageLog: string[] }).stageLog);
  const fadeSwitch = (page: Page) => page.locator('aside .toggle-row', { hasText: 'Fade between pictures' });

  it('fades each picture in over the last once switched on, and never with reduced motion', async () => {
    const session = await sessions.open({ init: watchStage });
    const { page } = session;
    expect(await fadeSwitch(page).innerText()).toContain('Fade between pictures');
    expect(await fadeSwitch(page).locator('input').isChecked()).toBe(false);
    await fadeSwitch(page).click();
    await expect
      .poll(() => stored(page, 'orvessa-show'), WAIT)
      .toBe('{"fade":true,"order":"name","places":[],"autoplay":false}');
    expect(await stored(page, 'orvessa-preferences')).toBeNull();
    await page.reload();
    expect(await fadeSwitch(page).locator('input').isChecked()).toBe(true);

    const media: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/media/')) media.push(new URL(r.url()).pathname);
    });
    const catalog = await choose(page);
    const url = (i: number) => `/media/${catalog.catalogId}/${catalog.items[i].id}`;
    await imageShown(page, '01-sunrise.jpg');
    await leaveControls(page);
    await page.keyboard.press('ArrowRight');
    await imageShown(page, '02-harbour.png');
    await page.locator('.stage .fade-from').waitFor({ state: 'detached' });
    expect(await stageLog(page)).toEqual(['01-sunrise.jpg', `under ${url(0)}`, '02-harbour.png fades in']);
    await page.screenshot({ path: join(output, 'fade-on.png') });
    // The picture underneath is the one already on screen, not fetched again.
    expect(media.filter((m) => m === url(0))).toHaveLength(1);

    // The system setting changes while the show runs; the page hears of it with the next frame.
    await page.evaluate(() => {
      const query = matchMedia('(prefers-reduced-motion: reduce)');
      query.addEventListener('change', () => Object.assign(window, { motionChanged: true }));
    });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await expect.poll(() => page.evaluate(() => 'motionChanged' in window), WAIT).toBe(true);
    await page.keyboard.press('ArrowRight');
    await imageShown(page, '03-meadow.webp');
    expect((await stageLog(page)).slice(3)).toEqual(['03-meadow.webp']);
  });
});

describe('touch', () => {
  /** One finger, or two for a pinch, moved across the stage and lifted. */
  async function gesture(page: Page, fingers: [number, number, number, number][]): Promise<void> {
    await page.evaluate((moves) => {
      const stage = document.querySelector('.stage img.media') ?? document.querySelector('.stage')!;
      const send = (type: string, id: number, x: number, y: number) =>
        stage.dispatchEvent(
          new PointerEvent(type, {
            pointerId: id,
            pointerType: 'touch',
            isPrimary: id === 1,
            clientX: x,
            clientY: y,
            bubbles: true,
          }),
        );
      moves.forEach(([x0, y0], i) => send('pointerdown', i + 1, x0, y0));
      moves.forEach(([, , x1, y1], i) => send('pointermove', i + 1, x1, y1));
      moves.forEach(([, , x1, y1], i) => send('pointerup', i + 1, x1, y1));
    }, fingers);
  }

  it('a horizontal swipe steps like the arrow keys; a vertical move or a pinch does not', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');

    await gesture(page, [[700, 300, 450, 320]]);
    await imageShown(page, '02-harbour.png');
    await gesture(page, [[400, 300, 700, 290]]);
    await imageShown(page, '01-sunrise.jpg');

    await gesture(page, [[700, 150, 690, 450]]);
    await gesture(page, [
      [600, 300, 400, 300],
      [700, 300, 900, 300],
    ]);
    expect(await caption(page)).toMatchObject({ filename: '01-sunrise.jpg', counter: '1 / 7' });
  });
});

describe('the F key', () => {
  const outcome = fullscreenOutcome;

  it('toggles fullscreen, but not from a field, with Ctrl or under the dialog; the hint names it', async () => {
    const session = await sessions.open();
    const { page } = session;
    expect(await page.locator('.keyboard-hint').innerText()).toContain('F Fullscreen');
    await choose(page);

    await page.locator('#interval').focus();
    await page.keyboard.press('f');
    await page.locator('#interval').blur();
    await page.keyboard.press('Control+f');
    await page.click('.folder-action');
    await page.locator('.folder-dialog').waitFor();
    await page.keyboard.press('f');
    await page.keyboard.press('Escape');
    await page.locator('.folder-dialog').waitFor({ state: 'detached' });
    expect(await outcome(page)).toBe('');

    await leaveControls(page);
    await page.keyboard.press('f');
    await expect.poll(() => outcome(page), WAIT).not.toBe('');
    if ((await outcome(page)) === 'fullscreen') {
      await page.keyboard.press('f');
      await expect.poll(() => page.evaluate(() => document.fullscreenElement === null), WAIT).toBe(true);
    }
  });
});
