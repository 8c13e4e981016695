// The info panel against the real server and real files: a JPEG whose camera recorded when it
// was taken, a PNG that only has its file date, and an MP4 with its movie's creation time.
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page, Request, Route } from 'playwright-core';
import { browserSessions, failedResource, type SessionOptions } from './browser';
import { WAIT, choose, imageShown, leaveControls, setInterval, text } from './helpers';

const sessions = browserSessions();
const output = join(dirname(fileURLToPath(import.meta.url)), '..', 'e2e-output');
// Far from UTC, so that a camera's clock and a UTC time read differently.
const LOCALE: SessionOptions = { locale: 'en-GB', timezoneId: 'Asia/Tokyo' };

/** A big-endian TIFF block whose Exif IFD holds one DateTimeOriginal. */
function exifBlock(dateTime: string): Buffer {
  const tiff = Buffer.alloc(64);
  tiff.write('MM', 0, 'latin1');
  tiff.writeUInt16BE(42, 2);
  tiff.writeUInt32BE(8, 4);
  // IFD0: one entry, the Exif IFD's offset.
  tiff.writeUInt16BE(1, 8);
  tiff.writeUInt16BE(0x8769, 10);
  tiff.writeUInt16BE(4, 12);
  tiff.writeUInt32BE(1, 14);
  tiff.writeUInt32BE(26, 18);
  tiff.writeUInt32BE(0, 22);
  // Exif IFD: DateTimeOriginal, 20 ASCII bytes at 44.
  tiff.writeUInt16BE(1, 26);
  tiff.writeUInt16BE(0x9003, 28);
  tiff.writeUInt16BE(2, 30);
  tiff.writeUInt32BE(20, 32);
  tiff.writeUInt32BE(44, 36);
  tiff.writeUInt32BE(0, 40);
  tiff.write(dateTime + '\0', 44, 'latin1');
  return tiff;
}

/** `jpeg` with an APP1 Exif segment right after its start marker. */
function withExif(jpeg: Buffer, dateTime: string): Buffer {
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), exifBlock(dateTime)]);
  const header = Buffer.from([0xff, 0xe1, 0, 0]);
  header.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, 2), header, body, jpeg.subarray(2)]);
}

const NAMES = ['1-camera.jpg', '2-plain.png', '3-clip.mp4'];
let folder = '';
let root = '';

beforeAll(() => {
  const fixtures = inject('fixtures');
  root = mkdtempSync(join(tmpdir(), 'orvessa-info-'));
  folder = join(root, 'Holidays');
  mkdirSync(folder);
  writeFileSync(
    join(folder, NAMES[0]),
    withExif(readFileSync(join(fixtures, '01-sunrise.jpg')), '2019:07:14 18:03:11'),
  );
  copyFileSync(join(fixtures, '02-harbour.png'), join(folder, NAMES[1]));
  const fileDate = new Date('2020-01-02T03:04:05Z');
  utimesSync(join(folder, NAMES[1]), fileDate, fileDate);
  execFileSync('ffmpeg', [
    ...['-hide_banner', '-loglevel', 'error', '-nostdin', '-y'],
    ...['-i', join(fixtures, '06-waves.mp4'), '-c', 'copy'],
    ...['-metadata', 'creation_time=2021-05-06T07:08:09Z', join(folder, NAMES[2])],
  ]);
});

afterAll(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

const isLookup = (r: Request) => /^\/api\/catalogs\/[^/]+\/items\/[^/]+$/.test(new URL(r.url()).pathname);

/** Every details request the page makes from now on, by item id. */
function lookups(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (r) => {
    if (isLookup(r)) seen.push(new URL(r.url()).pathname.split('/').pop()!);
  });
  return seen;
}

const panel = (page: Page) => page.locator('.info-panel');
const infoButton = (page: Page) => page.locator('.transport .info-toggle');

/** The panel's lines as label → value, once none of them is still being read. */
async function rows(page: Page): Promise<Record<string, string>> {
  const read = async () => {
    const labels = await page.locator('.info-panel dt').allInnerTexts();
    const values = await page.locator('.info-panel dd').allInnerTexts();
    return Object.fromEntries(labels.map((label, i) => [label, values[i]]));
  };
  await expect.poll(async () => Object.values(await read()).includes('Reading…'), WAIT).toBe(false);
  return read();
}

const bytes = (name: string) => statSync(join(folder, name)).size.toLocaleString('en-GB');

describe('the info panel', () => {
  it('comes and goes with I and the Info button, and tells each kind of file', async () => {
    const { page } = await sessions.open(LOCALE);
    expect(await infoButton(page).isDisabled()).toBe(true);
    const catalog = await choose(page, folder);
    expect(catalog.items.map((i) => i.name)).toEqual(NAMES);
    await imageShown(page, NAMES[0]);
    expect(await panel(page).count()).toBe(0);

    await leaveControls(page);
    await page.keyboard.press('i');
    await panel(page).waitFor();
    expect(await infoButton(page).getAttribute('aria-pressed')).toBe('true');
    const camera = await rows(page);
    expect(camera).toMatchObject({
      Name: NAMES[0],
      Folder: basename(folder),
      Position: '1 of 3',
      Taken: '14 Jul 2019, 18:03',
      Dimensions: '960 × 600',
    });
    expect(camera['File size']).toMatch(new RegExp(`^[\\d.]+ [kM]B \\(${bytes(NAMES[0])} bytes\\)$`));
    expect(Object.keys(camera)).not.toContain('Length');

    await page.keyboard.press('ArrowRight');
    await imageShown(page, NAMES[1]);
    await expect.poll(async () => (await rows(page)).Name, WAIT).toBe(NAMES[1]);
    expect(await rows(page)).toMatchObject({ Position: '2 of 3', Taken: '2 Jan 2020, 12:04 (file date)' });

    await page.keyboard.press('ArrowRight');
    await expect.poll(async () => (await rows(page)).Length, WAIT).toBe('0:02');
    expect(await rows(page)).toMatchObject({
      Name: NAMES[2],
      Position: '3 of 3',
      Taken: '6 May 2021, 16:08',
      Dimensions: '480 × 270',
    });

    await infoButton(page).click();
    await panel(page).waitFor({ state: 'detached' });
    expect(await infoButton(page).getAttribute('aria-pressed')).toBe('false');
    // The button keeps its keys, so I pressed on it is the button's, not the page's.
    await infoButton(page).press('i');
    expect(await panel(page).count()).toBe(0);
    await infoButton(page).click();
    await panel(page).waitFor();
  });

  it('asks the server once per item however often it is shown, and not at all while hidden', async () => {
    const { page } = await sessions.open(LOCALE);
    const asked = lookups(page);
    const catalog = await choose(page, folder);
    await imageShown(page, NAMES[0]);
    await leaveControls(page);
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowLeft']) await page.keyboard.press(key);
    await imageShown(page, NAMES[0]);
    expect(asked).toEqual([]);

    await page.keyboard.press('i');
    await rows(page);
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowLeft', 'i', 'i', 'ArrowRight', 'i', 'i']) {
      await page.keyboard.press(key);
      await rows(page);
    }
    expect(await text(page, '.caption .filename')).toBe(NAMES[1]);
    expect([...asked].sort()).toEqual(catalog.items.map((i) => i.id).sort());
  });

  it('lets the show go on while the details are on their way, and says quietly when they fail', async () => {
    const session = await sessions.open(LOCALE);
    const { page } = session;
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    const held: Route[] = [];
    await page.route('**/api/catalogs/*/items/*', async (route) => {
      held.push(route);
      await released;
      await route.continue();
    });
    await choose(page, folder);
    await imageShown(page, NAMES[0]);
    await setInterval(page, '1');
    await leaveControls(page);
    await page.keyboard.press('i');
    await expect.poll(() => text(page, '.info-panel dd:nth-of-type(4)'), WAIT).toBe('Reading…');
    await page.keyboard.press('Space');
    // The next picture comes at its time although the first one's details have not.
    await imageShown(page, NAMES[1]);
    expect(held.length).toBeGreaterThanOrEqual(1);
    await page.keyboard.press('Space');
    release();
    expect((await rows(page)).Taken).toBe('2 Jan 2020, 12:04 (file date)');

    await page.unroute('**/api/catalogs/*/items/*');
    session.allow(failedResource('/items/'));
    await page.route('**/api/catalogs/*/items/*', (route) => route.abort());
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => text(page, '.info-panel-note'), WAIT).toBe('Could not read this file’s details.');
    expect(await rows(page)).toMatchObject({ Name: NAMES[2], Taken: '—', 'File size': '—' });
    expect(await page.locator('.notice').count()).toBe(0);
  });

  it.each([
    [1400, 900, false],
    [800, 600, false],
    [390, 844, true],
  ])('as it looks at %i × %i px', async (width, height, touch) => {
    mkdirSync(output, { recursive: true });
    const { page } = await sessions.open({ ...LOCALE, width, height, touch });
    await choose(page, folder);
    await imageShown(page, NAMES[0]);
    await infoButton(page).click();
    await rows(page);
    const fits = await page.evaluate(() => {
      const inside = (inner: DOMRect, outer: DOMRect) =>
        inner.left >= outer.left &&
        inner.right <= outer.right &&
        inner.top >= outer.top &&
        inner.bottom <= outer.bottom;
      const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
      return {
        panelInStage: inside(box('.info-panel'), box('.stage')),
        buttonsInTransport: Array.from(document.querySelectorAll('.transport button')).every((b) =>
          inside(b.getBoundingClientRect(), box('.transport')),
        ),
        overflow: document.documentElement.scrollWidth > window.innerWidth,
      };
    });
    expect(fits).toEqual({ panelInStage: true, buttonsInTransport: true, overflow: false });
    await page.screenshot({ path: join(output, `info-${width}.png`) });
  });
});
