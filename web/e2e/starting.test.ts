// Starting the show: resume and the switch that plays a chosen folder at once, the keys
// panel, an empty folder that offers its subfolders, and what a screen reader hears.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSessions } from './browser';
import { WAIT, caption, choose, imageShown, leaveControls, setInterval, status, stored, text } from './helpers';

const sessions = browserSessions();
const output = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');
mkdirSync(output, { recursive: true });

/** What the live region says; its trailing space only makes a repeat count as new. */
const heard = (page: Page) => page.evaluate(() => document.querySelector('[aria-live=polite]')?.textContent?.trim());

/** The switch row labelled `label` in the settings panel. */
const settingsSwitch = (page: Page, label: string) =>
  page.locator('.settings .toggle-row', { hasText: label }).locator('input.switch');

describe('starting the show', () => {
  it('resumes playing at the saved place at once', async () => {
    const session = await sessions.open();
    const { page } = session;
    await page.evaluate((path) => {
      localStorage.setItem('orvessa-preferences', JSON.stringify({ interval: 1 }));
      localStorage.setItem(
        'orvessa-show',
        JSON.stringify({
          places: [
            {
              path,
              name: 'media',
              recursive: false,
              item: '03-meadow.webp',
              kind: 'image',
              position: 2,
              count: 7,
              at: 1_700_000_000_000,
            },
          ],
        }),
      );
    }, session.fixtures);
    await page.reload();
    await page.locator('.empty-stage button.resume').click();
    await imageShown(page, '03-meadow.webp');
    await expect.poll(() => status(page), WAIT).toBe('Playing');
    // Playing for real: a second later the next picture comes.
    await imageShown(page, '04-lantern.gif');
  });

  it('plays a folder chosen in the dialog at once only while "Play when a folder is chosen" is on', async () => {
    const { page } = await sessions.open();
    const toggle = settingsSwitch(page, 'Play when a folder is chosen');
    expect(await toggle.isChecked()).toBe(false);
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    expect(await status(page)).toBe('Paused');

    const preferences = await stored(page);
    await toggle.click();
    await expect.poll(() => stored(page, 'orvessa-show'), WAIT).toContain('"autoplay":true');
    expect(await stored(page)).toBe(preferences);

    await page.reload();
    expect(await settingsSwitch(page, 'Play when a folder is chosen').isChecked()).toBe(true);
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    await expect.poll(() => status(page), WAIT).toBe('Playing');

    await settingsSwitch(page, 'Play when a folder is chosen').click();
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    expect(await status(page)).toBe('Paused');
    expect(JSON.parse((await stored(page, 'orvessa-show'))!)).toMatchObject({ autoplay: false });
  });
});

describe('the keys panel', () => {
  const panel = (page: Page) => page.locator('.keys-panel[role=dialog]');
  const focused = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el === document.body || !el ? 'body' : (el.getAttribute('aria-label') ?? el.textContent ?? '');
    });

  it('opens with "?" and closes with "?" or Escape, keeping the show\'s keys meanwhile', async () => {
    const { page } = await sessions.open();
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    await leaveControls(page);

    await page.keyboard.press('?');
    await panel(page).waitFor();
    const rows = await panel(page).locator('tr').allInnerTexts();
    expect(rows.map((row) => row.split('\t')[0])).toEqual(['Space', '→', '←', 'F', 'I', '?', 'Escape']);
    expect(rows).toContain("I\tShow or hide the item's details");
    await expect.poll(() => focused(page), WAIT).toBe('Close the list of keys');

    // The panel holds the keys: the arrows do not reach the show.
    await page.keyboard.press('ArrowRight');
    expect(await caption(page)).toMatchObject({ status: 'Paused', filename: '01-sunrise.jpg' });
    expect(await panel(page).count()).toBe(1);

    await page.keyboard.press('?');
    await panel(page).waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('body');
    await page.keyboard.press('ArrowRight');
    await imageShown(page, '02-harbour.png');

    await page.keyboard.press('Shift+Slash');
    await panel(page).waitFor();
    await page.keyboard.press('Escape');
    await panel(page).waitFor({ state: 'detached' });
  });

  it('opens from the "Keys" button and gives the focus back to it', async () => {
    const { page } = await sessions.open();
    await page.locator('.keyboard-hint button', { hasText: 'Keys' }).click();
    await panel(page).waitFor();
    await expect.poll(() => focused(page), WAIT).toBe('Close the list of keys');
    // Tab stays inside the panel.
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('Close the list of keys');
    await page.keyboard.press('Escape');
    await panel(page).waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('Keys');

    await page.locator('.keyboard-hint button', { hasText: 'Keys' }).click();
    await panel(page).locator('button.close').click();
    await panel(page).waitFor({ state: 'detached' });
  });

  it.each([
    [1400, 900],
    [800, 600],
    [390, 844],
  ])('screenshot at %i × %i px', async (width, height) => {
    const { page } = await sessions.open({ width, height });
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    await leaveControls(page);
    await page.keyboard.press('?');
    await panel(page).waitFor();
    await page.screenshot({ path: join(output, `keys-panel-${width}.png`) });
  });
});

describe('an empty folder with subfolders', () => {
  const root = mkdtempSync(join(tmpdir(), 'orvessa-albums-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  /** A folder whose pictures are all one level down, in two subfolders. */
  function albums(fixtures: string): string {
    const albums = join(root, 'Albums');
    mkdirSync(join(albums, '2019'), { recursive: true });
    mkdirSync(join(albums, '2020'), { recursive: true });
    copyFileSync(join(fixtures, '01-sunrise.jpg'), join(albums, '2019', 'a.jpg'));
    copyFileSync(join(fixtures, '02-harbour.png'), join(albums, '2020', 'b.png'));
    return albums;
  }

  it('says how many subfolders were left out, and includes them on request', async () => {
    const session = await sessions.open();
    const { page } = session;
    const folder = albums(session.fixtures);
    await choose(page, folder);

    expect(await text(page, '.empty-stage h2')).toBe('This folder is empty.');
    expect(await text(page, '.empty-stage .subfolders-note')).toBe('It has 2 subfolders, which were not included.');
    expect(await caption(page)).toMatchObject({ filename: 'Albums', counter: '0 / 0' });
    expect(await text(page, '.folder-path')).toBe(folder);

    await page.locator('.empty-stage button', { hasText: 'Include subfolders' }).click();
    await imageShown(page, '2019/a.jpg');
    expect(await caption(page)).toMatchObject({ status: 'Paused', counter: '1 / 2' });
    expect(await settingsSwitch(page, 'Include subfolders').isChecked()).toBe(true);
    expect(JSON.parse((await stored(page))!)).toMatchObject({ recursive: true });
  });

  it('offers nothing when the subfolders were already included', async () => {
    const session = await sessions.open();
    const { page } = session;
    const folder = join(root, 'Bare');
    mkdirSync(join(folder, 'notes'), { recursive: true });
    await settingsSwitch(page, 'Include subfolders').click();
    await choose(page, folder);
    expect(await text(page, '.empty-stage h2')).toBe('This folder is empty.');
    expect(await page.locator('.empty-stage .subfolders-note').count()).toBe(0);
    expect(await page.locator('.empty-stage button', { hasText: 'Include subfolders' }).count()).toBe(0);
  });

  it.each([
    [1400, 900],
    [800, 600],
    [390, 844],
  ])('screenshot at %i × %i px', async (width, height) => {
    const session = await sessions.open({ width, height });
    const folder = join(root, `Albums-${width}`);
    mkdirSync(join(folder, 'Spring'), { recursive: true });
    mkdirSync(join(folder, 'Autumn'), { recursive: true });
    mkdirSync(join(folder, 'Winter'), { recursive: true });
    await choose(session.page, folder);
    await session.page.locator('.empty-stage .subfolders-note').waitFor();
    await session.page.screenshot({ path: join(output, `empty-subfolders-${width}.png`), fullPage: true });
  });
});

describe('the live region', () => {
  it('tells the item the user moves to and the status they change, and nothing on a timed advance', async () => {
    const { page } = await sessions.open();
    await choose(page);
    await imageShown(page, '01-sunrise.jpg');
    expect(await page.locator('[aria-live=polite]').count()).toBe(1);
    expect(await heard(page)).toBe('Paused. Picture 1 of 7, 01-sunrise.jpg');

    await leaveControls(page);
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => heard(page), WAIT).toBe('Picture 2 of 7, 02-harbour.png');
    await page.locator('.transport button[aria-label="Next photo"]').click();
    await expect.poll(() => heard(page), WAIT).toBe('Picture 3 of 7, 03-meadow.webp');

    await setInterval(page, '1');
    await leaveControls(page);
    await page.keyboard.press('Space');
    await expect.poll(() => heard(page), WAIT).toBe('Playing');
    await imageShown(page, '04-lantern.gif');
    await imageShown(page, '05-dune.avif');
    expect(await heard(page)).toBe('Playing');
  });
});
