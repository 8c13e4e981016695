// The show's orders end to end: real JPEGs whose recorded dates disagree with their names, the
// server reading those dates, and the page following each order and showing its progress.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page, Request, Route } from 'playwright-core';
import { browserSessions } from './browser';
import { WAIT, choose, leaveControls, stored, text } from './helpers';

const sessions = browserSessions();
const output = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');

/** A little-endian TIFF block whose EXIF directory holds one DateTimeOriginal ("YYYY:MM:DD HH:MM:SS"). */
function tiffWithOriginal(original: string): Buffer {
  const value = Buffer.from(original + '\0', 'latin1');
  const tiff = Buffer.alloc(8 + 18 + 18 + value.length);
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  // IFD0: one entry, the pointer to the EXIF directory, which follows it.
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x8769, 10);
  tiff.writeUInt16LE(4, 12); // LONG
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt32LE(26, 18);
  tiff.writeUInt32LE(0, 22);
  // EXIF directory: DateTimeOriginal, its text after the directory.
  tiff.writeUInt16LE(1, 26);
  tiff.writeUInt16LE(0x9003, 28);
  tiff.writeUInt16LE(2, 30); // ASCII
  tiff.writeUInt32LE(value.length, 32);
  tiff.writeUInt32LE(44, 36);
  tiff.writeUInt32LE(0, 40);
  value.copy(tiff, 44);
  return tiff;
}

/** `jpeg` with an APP1 EXIF segment after its APP0, where cameras put it; unchanged without a date. */
function withTaken(jpeg: Buffer, original: string | null): Buffer {
  if (original === null) return jpeg;
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiffWithOriginal(original)]);
  const header = Buffer.alloc(4);
  header.writeUInt16BE(0xffe1, 0);
  header.writeUInt16BE(payload.length + 2, 2);
  let at = 2;
  if (jpeg[2] === 0xff && jpeg[3] === 0xe0) at = 4 + jpeg.readUInt16BE(4);
  return Buffer.concat([jpeg.subarray(0, at), header, payload, jpeg.subarray(at)]);
}

/** Names that sort one way, dates taken that sort another; two record none and go by their file dates. */
const ALBUM: [string, string | null, string][] = [
  ['10 ten.jpg', '2022:01:01 09:00:00', '2030-01-01'],
  ['9 nine.jpg', '2018:03:01 10:00:00', '2030-01-01'],
  ['IMG_10.jpg', '2019:01:01 12:00:00', '2030-01-01'],
  ['IMG_2.jpg', '2021:01:01 08:00:00', '2030-01-01'],
  ['Zebra.jpg', '2020:06:01 18:30:00', '2030-01-01'],
  ['apple.jpg', null, '2000-01-01'],
  ['Éclair.jpg', null, '2001-01-01'],
];
const NATURAL = ['9 nine.jpg', '10 ten.jpg', 'apple.jpg', 'Éclair.jpg', 'IMG_2.jpg', 'IMG_10.jpg', 'Zebra.jpg'];
const BY_DATE = ['9 nine.jpg', 'IMG_10.jpg', 'Zebra.jpg', 'IMG_2.jpg', '10 ten.jpg', 'apple.jpg', 'Éclair.jpg'];

/** `list` from `name` on, wrapping: where the show goes from an item that stays on show. */
const from = (list: string[], name: string) => {
  const at = list.indexOf(name);
  return [...list.slice(at), ...list.slice(0, at)];
};

const filename = (page: Page) => text(page, '.caption .filename');

/** The names shown from the current item on, `count` steps forward with the arrow key. */
async function walk(page: Page, count: number): Promise<string[]> {
  await leaveControls(page);
  const shown = [await filename(page)];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => filename(page), WAIT).not.toBe(shown.at(-1));
    shown.push(await filename(page));
  }
  return shown;
}

const isDates = (request: Request) => new URL(request.url()).pathname.endsWith('/dates');

/** Holds the dates requests that `which` picks until the returned function is called. */
async function holdDates(page: Page, which: (request: Request) => boolean = () => true): Promise<() => void> {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route('**/api/catalogs/*/dates?*', async (route: Route) => {
    if (!which(route.request())) return route.continue();
    await released;
    // A request the page aborted meanwhile cannot go on; that is what some tests wait for.
    await route.continue().catch(() => {});
  });
  return release;
}

const progress = (page: Page) => page.locator('.dates-progress');

describe('orders', () => {
  let root = '';
  let album = '';
  let large = '';
  beforeAll(() => {
    root = mkdtempSync(join(tmpdir(), 'orvessa-orders-'));
    const picture = readFileSync(join(inject('fixtures'), '01-sunrise.jpg'));
    album = join(root, 'album');
    mkdirSync(album);
    for (const [name, original, modified] of ALBUM) {
      writeFileSync(join(album, name), withTaken(picture, original));
      const time = new Date(modified + 'T12:00:00Z');
      utimesSync(join(album, name), time, time);
    }
    // More than one slice of dates, to be stopped part-way.
    large = join(root, 'large');
    mkdirSync(large);
    for (let i = 0; i < 2500; i++) {
      const day = String((i % 28) + 1).padStart(2, '0');
      writeFileSync(join(large, `p${String(i).padStart(4, '0')}.jpg`), withTaken(picture, `2015:02:${day} 10:00:00`));
    }
  });
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  it('follows each order, keeping the item on show, and reads the dates only for "Date taken"', async () => {
    const session = await sessions.open({ directory: album });
    const { page } = session;
    const datesAsked: string[] = [];
    page.on('request', (r) => {
      if (isDates(r)) datesAsked.push(new URL(r.url()).search);
    });
    const { items } = await choose(page);
    const byName = items.map((item) => item.name);
    expect([...byName].sort()).toEqual([...NATURAL].sort());
    expect(await page.locator('#order').inputValue()).toBe('name');
    expect(await walk(page, 7)).toEqual([...byName, byName[0]]);

    await page.locator('#order').selectOption('natural');
    expect(await filename(page)).toBe(byName[0]);
    expect(await walk(page, 7)).toEqual([...from(NATURAL, byName[0]), byName[0]]);
    expect(datesAsked).toEqual([]);

    // By date: the progress shows while the dates are read, and the show goes on meanwhile.
    await page.keyboard.press('ArrowRight');
    const onShow = await filename(page);
    const release = await holdDates(page);
    await page.locator('#order').selectOption('date');
    await progress(page).waitFor();
    expect(await progress(page).innerText()).toMatch(/Reading dates…\s*0 of 7/);
    expect(await progress(page).locator('[role="progressbar"]').getAttribute('aria-valuemax')).toBe('7');
    await page.screenshot({ path: join(output, 'orders-reading.png') });
    release();
    await progress(page).waitFor({ state: 'detached', ...WAIT });
    expect(datesAsked).toEqual(['?start=0&count=7']);
    expect(await filename(page)).toBe(onShow);
    expect(await walk(page, 7)).toEqual([...from(BY_DATE, onShow), onShow]);
    expect(JSON.parse((await stored(page, 'orvessa-show'))!)).toMatchObject({ order: 'date' });

    // The order is kept; loading the page asks for no dates, a fresh show starts on the oldest.
    await page.reload();
    await page.locator('#order').waitFor();
    expect(await page.locator('#order').inputValue()).toBe('date');
    expect(datesAsked).toHaveLength(1);
    await choose(page);
    await expect.poll(() => filename(page), WAIT).toBe(BY_DATE[0]);
    expect(await walk(page, 3)).toEqual(BY_DATE.slice(0, 4));
    expect(datesAsked).toHaveLength(2);
  });

  it('stops reading the dates when another folder is chosen', async () => {
    const session = await sessions.open({ directory: large });
    const { page } = session;
    const first = await choose(page);
    const ofFirst = (r: Request) => r.url().includes(`/api/catalogs/${first.catalogId}/dates`);
    const asked: string[] = [];
    const aborted: string[] = [];
    page.on('request', (r) => {
      if (ofFirst(r)) asked.push(new URL(r.url()).search);
    });
    page.on('requestfailed', (r) => {
      if (ofFirst(r)) aborted.push(new URL(r.url()).search);
    });
    const release = await holdDates(page, ofFirst);
    await page.locator('#order').selectOption('date');
    await progress(page).waitFor();
    expect(await progress(page).locator('.dates-progress-count').innerText()).toBe('0 of 2,500');
    await page.screenshot({ path: join(output, 'orders-reading-large.png') });

    await choose(page, album);
    await expect.poll(() => aborted, WAIT).toEqual(['?start=0&count=2000']);
    release();
    // The new folder's dates are read in their turn, and the show starts on its oldest item.
    await expect.poll(() => filename(page), WAIT).toBe(BY_DATE[0]);
    await progress(page).waitFor({ state: 'detached', ...WAIT });
    expect(asked).toEqual(['?start=0&count=2000']);
  });
});
