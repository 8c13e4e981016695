// Whole-program flows: browse, choose, play, keep alive.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Catalog } from '../src/api/types';
import { browserSessions, failedResource } from './browser';
import {
  WAIT,
  caption,
  choose,
  fullscreenOutcome,
  goToPath,
  imageShown,
  isCatalogPost,
  leaveControls,
  openDialog,
  pathField,
  setHidden,
  setInterval,
  text,
} from './helpers';

const sessions = browserSessions();

const ROOT_ITEMS = [
  '01-sunrise.jpg',
  '02-harbour.png',
  '03-meadow.webp',
  '04-lantern.gif',
  '05-dune.avif',
  '06-waves.mp4',
  '07-broken.jpg',
];
const SEPARATOR = /[\\/]/;
const output = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');

/** Holds every catalog creation until the returned function is called. */
async function holdCreations(page: Page): Promise<() => void> {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route('**/api/catalogs', async (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    await released;
    await route.continue();
  });
  return release;
}

/** Records every catalog deletion the page sends from now on. */
function deletions(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (r.method() === 'DELETE' && path.startsWith('/api/catalogs/')) seen.push(path.slice('/api/catalogs/'.length));
  });
  return seen;
}

describe('browsing folders', () => {
  it('walks down into a subfolder and back up', async () => {
    const session = await sessions.open();
    const { page } = session;
    await openDialog(page);
    expect(await pathField(page)).toBe(session.fixtures);
    const names = await page.locator('.directory-list button.directory:not(.parent) .directory-name').allInnerTexts();
    expect(names).toEqual(['Broken', 'Clip', 'Empty', 'Mixed', 'Trips']);
    expect(await page.locator('.directory-list button.directory.parent').innerText()).toBe('↑ Parent folder');

    await page.locator('.directory-list button.directory', { hasText: 'Trips' }).click();
    await expect.poll(() => pathField(page), WAIT).toMatch(new RegExp(`${SEPARATOR.source}Trips$`));
    await expect.poll(() => page.locator('.directory-name').allInnerTexts(), WAIT).toEqual(['Summer']);

    await page.locator('.directory-list button.parent').click();
    await expect.poll(() => pathField(page), WAIT).toBe(session.fixtures);
    expect(await page.locator('.folder-roots button').count()).toBeGreaterThan(0);
  });

  it('opens a typed absolute path and says when it has no subfolders', async () => {
    const session = await sessions.open();
    const { page } = session;
    await openDialog(page);
    await goToPath(page, join(session.fixtures, 'Mixed'));
    expect(await text(page, '.directory-list .list-note')).toBe('No subfolders. You can select this folder.');
    expect(await page.locator('.dialog-footer .primary').isEnabled()).toBe(true);
  });

  it('shows the refusal of a relative path and keeps the listing', async () => {
    const session = await sessions.open();
    const { page } = session;
    session.allow(failedResource('/api/directories'));
    await openDialog(page);
    await page.locator('#folder-path').fill('Trips');
    await page.click('.path-form button');
    const error = page.locator('.folder-dialog .error-text[role=alert]');
    await error.waitFor();
    expect(await error.innerText()).toMatch(/^Cannot access this folder: .+\. Choose an accessible folder\.$/);
    expect(await page.locator('.directory-name').allInnerTexts()).toContain('Trips');
    expect(await page.locator('.dialog-footer .primary').isEnabled()).toBe(true);
  });
});

describe('choosing a folder', () => {
  it('selects a folder and shows its first item, paused', async () => {
    const session = await sessions.open();
    const { page } = session;
    const catalog = await choose(page);
    expect(catalog.items.map((i) => i.name)).toEqual(ROOT_ITEMS);
    expect(await caption(page)).toEqual({ status: 'Paused', filename: '01-sunrise.jpg', counter: '1 / 7' });
    expect(await text(page, '.folder-section .folder-path')).toBe(session.fixtures);
    expect(await page.locator('.folder-section button.wide').isEnabled()).toBe(true);
    expect(await page.locator('.transport .play').isEnabled()).toBe(true);
    expect(await page.locator('button[aria-label="Previous photo"]').isDisabled()).toBe(true);
  });

  it('rescans with the new subfolder setting on refresh and deletes the old catalog', async () => {
    const session = await sessions.open();
    const { page } = session;
    const first = await choose(page);
    expect(await text(page, '.caption .counter')).toBe('1 / 7');

    const deleted = deletions(page);
    await page.locator('aside .toggle-row', { hasText: 'Include subfolders' }).click();
    await page.click('.folder-section button.wide');
    await expect.poll(() => text(page, '.caption .counter'), WAIT).toBe('1 / 16');
    await expect.poll(() => deleted, WAIT).toEqual([first.catalogId]);
  });

  it('shows the empty-folder texts and 0 / 0 for a folder without media', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page, join(session.fixtures, 'Empty'));
    expect(await caption(page)).toEqual({
      status: 'Ready when you are',
      filename: 'Empty',
      counter: '0 / 0',
    });
    expect(await text(page, '.empty-stage h2')).toBe('This folder is empty.');
    expect(await text(page, '.empty-stage p')).toBe('Choose a folder with images or MP4 videos.');
    expect(await text(page, '.folder-section .folder-path')).toMatch(/Empty$/);
  });

  it('× during a slow scan keeps the slideshow and deletes the catalog made meanwhile', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page, join(session.fixtures, 'Mixed'));
    const { filename, counter } = await caption(page);
    const deleted = deletions(page);

    const release = await holdCreations(page);
    await openDialog(page);
    await goToPath(page, join(session.fixtures, 'Trips'));
    const reply = page.waitForResponse((r) => isCatalogPost(r.request()), WAIT);
    await page.click('.dialog-footer .primary');
    await expect.poll(() => text(page, '.dialog-footer .primary'), WAIT).toBe('Scanning…');
    expect(await page.locator('.folder-section button.wide').innerText()).toBe('Scanning…');
    await page.click('button[aria-label="Close folder browser"]');
    await page.locator('.folder-dialog').waitFor({ state: 'detached' });
    expect(await page.locator('.folder-section button.wide').innerText()).toBe('Refresh folder');

    release();
    const abandoned = (await (await reply).json()) as Catalog;
    await expect.poll(() => deleted, WAIT).toEqual([abandoned.catalogId]);
    expect(await caption(page)).toMatchObject({ filename, counter });
    expect(await text(page, '.folder-section .folder-path')).toMatch(/Mixed$/);
  });

  it('Escape during a slow scan lets the new folder take over when it is ready', async () => {
    const session = await sessions.open();
    const { page } = session;
    const old = await choose(page, join(session.fixtures, 'Mixed'));

    const release = await holdCreations(page);
    await openDialog(page);
    await goToPath(page, join(session.fixtures, 'Trips'));
    await page.click('.dialog-footer .primary');
    await expect.poll(() => text(page, '.dialog-footer .primary'), WAIT).toBe('Scanning…');
    await page.keyboard.press('Escape');
    await page.locator('.folder-dialog').waitFor({ state: 'detached' });

    const deleted = deletions(page);
    release();
    await expect.poll(() => text(page, '.caption .counter'), WAIT).toBe('1 / 1');
    expect(await text(page, '.caption .filename')).toBe('beach.jpg');
    await expect.poll(() => deleted, WAIT).toEqual([old.catalogId]);
  });

  it('sends a heartbeat every minute and starts over when the server has forgotten the folder', async () => {
    const session = await sessions.open({ clock: true });
    const { page, server } = session;
    const catalog = await choose(page);

    const beat = page.waitForResponse((r) => r.url().endsWith(`/api/catalogs/${catalog.catalogId}/heartbeat`));
    await page.clock.runFor(60_000);
    expect((await beat).status()).toBe(204);

    expect((await server.call('DELETE', `/api/catalogs/${catalog.catalogId}`)).status).toBe(204);
    session.allow(failedResource('/heartbeat'));
    await page.clock.runFor(60_000);
    const notice = page.locator('.notice[role=status]');
    await notice.waitFor();
    expect(await notice.innerText()).toContain('This folder session has expired. Choose the folder again.');
    expect(await caption(page)).toEqual({
      status: 'Ready when you are',
      filename: 'No folder selected',
      counter: '0 / 0',
    });
    expect(await text(page, '.empty-stage h2')).toBe('Make room for your pictures.');
    expect(await text(page, '.folder-section .folder-path')).toBe(session.fixtures);

    await page.click('.notice button[aria-label="Dismiss message"]');
    await notice.waitFor({ state: 'detached' });
    await page.click('.folder-section button.wide');
    await expect.poll(() => text(page, '.caption .counter'), WAIT).toBe('1 / 7');
  });
});

describe('reloading', () => {
  it('leaves no slideshow behind: 30 reloads with a choice each, then one more choice', async () => {
    const session = await sessions.open();
    const { page, server } = session;
    const left: string[] = [];
    for (let round = 0; round < 30; round++) {
      left.push((await choose(page)).catalogId);
      await page.reload();
    }
    // The server holds 16 slideshows: with the old ones kept, this one would be refused.
    await choose(page);
    expect(await caption(page)).toEqual({ status: 'Paused', filename: '01-sunrise.jpg', counter: '1 / 7' });
    expect(await page.locator('.notice').count()).toBe(0);
    // Each was deleted as its page went, not left to expire.
    const alive = async () => {
      const replies = await Promise.all(left.map((id) => server.call('POST', `/api/catalogs/${id}/heartbeat`)));
      return replies.filter((reply) => reply.status !== 404).length;
    };
    await expect.poll(alive, WAIT).toBe(0);
  }, 300_000);
});

describe('playing', () => {
  it('shows every picture type and a video element, step by step', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page);
    for (const [i, name] of ROOT_ITEMS.slice(0, 5).entries()) {
      if (i > 0) await page.click('button[aria-label="Next photo"]');
      await imageShown(page, name);
      expect(await text(page, '.caption .counter')).toBe(`${i + 1} / 7`);
    }
    await leaveControls(page);
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => text(page, '.caption .filename'), WAIT).toBe('06-waves.mp4');
    const video = await page.locator('.stage video.media').evaluate((v: HTMLVideoElement) => ({
      controls: v.controls,
      inline: v.playsInline,
      preload: v.preload,
      muted: v.muted,
      track: v.querySelector('track')?.kind,
    }));
    expect(video).toEqual({ controls: true, inline: true, preload: 'metadata', muted: true, track: 'captions' });
  });

  it('plays: pictures advance with the interval and the dot shows it', async () => {
    const session = await sessions.open();
    const { page } = session;
    await setInterval(page, '1');
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    await page.click('.transport .play');
    expect(await page.locator('.transport .play').getAttribute('aria-label')).toBe('Pause slideshow');
    expect(await text(page, '.transport .play')).toBe('Ⅱ Pause');
    expect(await page.locator('.status-dot.active').count()).toBe(1);
    await imageShown(page, '02-harbour.png');
    await page.click('.transport .play');
    expect(await text(page, '.caption .status')).toBe('Paused');
    expect(await page.locator('button[aria-label="Previous photo"]').isEnabled()).toBe(true);
  });

  it('plays a video to its end, then moves on', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page, join(session.fixtures, 'Clip'));
    await page.click('.transport .play');
    await expect.poll(() => text(page, '.caption .status'), WAIT).toBe('Playing');
    await imageShown(page, '2-after.jpg');
  });

  it('shows a broken picture’s error and skips it after two seconds', async () => {
    const session = await sessions.open();
    const { page } = session;
    await setInterval(page, '1');
    await choose(page, join(session.fixtures, 'Mixed'));
    await page.click('.transport .play');
    const box = page.locator('.stage .media-error[role=alert]');
    await box.waitFor({ timeout: WAIT.timeout });
    expect(await box.locator('strong').innerText()).toBe('2-broken.jpg');
    expect(await box.locator('p').innerText()).toBe(
      'The browser could not display this image. It may be missing or damaged.',
    );
    expect(await box.locator('button').innerText()).toBe('Skip file');
    expect(await text(page, '.caption .status')).toBe('Needs attention');
    await imageShown(page, '3-third.png');
    expect(await box.count()).toBe(0);
  });

  it('stops with “No playable files found” when nothing plays, and offers Retry', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page, join(session.fixtures, 'Broken'));
    await page.click('.transport .play');
    const box = page.locator('.stage .media-error');
    await expect.poll(() => box.locator('strong').innerText(), WAIT).toBe('No playable files found');
    expect(await box.locator('button').innerText()).toBe('Retry');
    expect(await text(page, '.caption .status')).toBe('Playback stopped');
    expect(await page.locator('.transport .play').isDisabled()).toBe(true);
    await box.locator('button').click();
    await expect.poll(() => page.locator('.transport .play').isEnabled(), WAIT).toBe(true);
  });

  it('preloads the picture that comes next, one at a time, never a video', async () => {
    // Notes every image element that gets a source, so detached ones (preloads) can be told apart.
    const session = await sessions.open({
      init: () => {
        const images: HTMLImageElement[] = [];
        const source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src')!;
        Object.defineProperty(HTMLImageElement.prototype, 'src', {
          get: source.get,
          set(this: HTMLImageElement, value: string) {
            images.push(this);
            source.set!.call(this, value);
          },
        });
        Object.assign(window, { preloads: () => images.filter((i) => !i.isConnected && i.hasAttribute('src')) });
      },
    });
    const { page } = session;
    const preloads = () =>
      page.evaluate(() =>
        (window as unknown as { preloads(): HTMLImageElement[] }).preloads().map((i) => new URL(i.src).pathname),
      );
    const media: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/media/')) media.push(new URL(r.url()).pathname);
    });
    const catalog = await choose(page);
    const url = (i: number) => `/media/${catalog.catalogId}/${catalog.items[i].id}`;
    await imageShown(page, ROOT_ITEMS[0]);
    await expect.poll(preloads, WAIT).toEqual([url(1)]);
    await expect.poll(() => media.includes(url(1)), WAIT).toBe(true);

    await leaveControls(page);
    for (let i = 1; i <= 4; i++) {
      await page.keyboard.press('ArrowRight');
      await imageShown(page, ROOT_ITEMS[i]);
      await expect.poll(preloads, WAIT).toEqual(i < 4 ? [url(i + 1)] : []);
    }
    // The next item after the AVIF picture is the video: nothing of it was fetched ahead.
    expect(media).not.toContain(url(5));

    await page.keyboard.press('ArrowLeft');
    await imageShown(page, ROOT_ITEMS[3]);
    await expect.poll(preloads, WAIT).toEqual([url(4)]);
  });

  it('answers Space and arrows, but not inside a field or with Ctrl, and pauses on a hidden tab', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');

    // Focus went back to the header button, which keeps Space and arrows for itself.
    await page.keyboard.press('ArrowRight');
    expect(await text(page, '.caption .counter')).toBe('1 / 7');
    await leaveControls(page);
    await page.keyboard.press('Space');
    await expect.poll(() => text(page, '.caption .status'), WAIT).toBe('Playing');
    await page.keyboard.press('Space');
    expect(await text(page, '.caption .status')).toBe('Paused');

    await page.locator('#interval').focus();
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowRight');
    expect(await caption(page)).toMatchObject({ status: 'Paused', counter: '1 / 7' });
    await page.locator('#interval').blur();

    await page.keyboard.press('Control+ArrowRight');
    expect(await text(page, '.caption .counter')).toBe('1 / 7');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => text(page, '.caption .counter'), WAIT).toBe('2 / 7');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => text(page, '.caption .counter'), WAIT).toBe('1 / 7');

    await page.keyboard.press('Space');
    await expect.poll(() => text(page, '.caption .status'), WAIT).not.toBe('Paused');
    await setHidden(page, true);
    await expect.poll(() => text(page, '.caption .status'), WAIT).toBe('Paused');
    await setHidden(page, false);
    expect(await text(page, '.caption .status')).toBe('Paused');
  });

  it('goes fullscreen and back, or says it cannot', async () => {
    const session = await sessions.open();
    const { page } = session;
    await choose(page);
    const button = page.locator('button[aria-label="Toggle fullscreen"]');
    await button.click();
    const outcome = () => fullscreenOutcome(page);
    await expect.poll(outcome, WAIT).not.toBe('');
    if ((await outcome()) === 'fullscreen') {
      await button.click();
      await expect.poll(() => page.evaluate(() => document.fullscreenElement === null), WAIT).toBe(true);
    }
  });
});

describe('screenshots', () => {
  it.each([1400, 800, 600])('of a folder listing, a picture and an error at %i px', async (width) => {
    mkdirSync(output, { recursive: true });
    const session = await sessions.open({ width, height: 900 });
    const { page } = session;
    await openDialog(page);
    await page.screenshot({ path: join(output, `listing-${width}.png`) });
    await page.click('button[aria-label="Close folder browser"]');

    await choose(page, join(session.fixtures, 'Mixed'));
    await expect.poll(() => text(page, '.caption .status'), WAIT).toBe('Paused');
    await page.locator('.stage img.media').evaluate((img: HTMLImageElement) => img.decode());
    await page.screenshot({ path: join(output, `picture-${width}.png`), fullPage: true });

    await leaveControls(page);
    await page.keyboard.press('ArrowRight');
    await page.locator('.stage .media-error').waitFor();
    await page.screenshot({ path: join(output, `error-${width}.png`) });
  });
});
