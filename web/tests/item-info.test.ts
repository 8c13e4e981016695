import { describe, expect, it } from 'vitest';
import { ApiRequestError } from '../src/api/request';
import {
  bytesText,
  durationText,
  folderWithin,
  fileName,
  infoRows,
  readDetails,
  takenText,
  type ShownInfo,
  type TakenSource,
} from '../src/model/item-info';
import { catalog, choose, dir, makePage, settle, useFakeTimers, type TestPage } from './fakes';

useFakeTimers();

const EN = { locale: 'en-US', timeZone: 'America/New_York' };
const I = { code: 'KeyI', altKey: false, ctrlKey: false, metaKey: false };

/** The details requests the page has made, as "catalog/item". */
const lookups = (t: TestPage) =>
  t.server.calls
    .filter((c) => /^catalogs\/[^/]+\/items\//.test(c.path))
    .map((c) => c.path.replace(/^catalogs\//, '').replace('/items/', '/'));

const reply = (taken = '2019-07-14T18:03:11', source: TakenSource = 'exif', size = 2_408_117) => ({
  taken,
  source,
  modified: '2020-01-01T00:00:00Z',
  size,
});

describe('the info owner', () => {
  it('asks nothing while hidden, then once per item however often it is shown', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
    t.session.next();
    t.session.previous();
    expect(lookups(t)).toEqual([]);

    t.page.handleKey(I, false);
    expect(t.info.open).toBe(true);
    expect(lookups(t)).toEqual(['c1/id-a.jpg']);
    expect(t.info.shown?.details).toEqual({ state: 'reading' });
    t.server.last('catalogs/c1/items/id-a.jpg').reply.resolve(reply());
    await settle();
    expect(t.info.shown?.details).toEqual({
      state: 'ready',
      details: { taken: '2019-07-14T18:03:11', source: 'exif', size: 2_408_117 },
    });

    // Playing, pausing, stepping away and back, closing and opening: no second request.
    t.session.play();
    t.session.pause();
    t.session.next();
    t.session.previous();
    t.info.toggle();
    t.info.toggle();
    t.session.next();
    t.session.next();
    t.session.previous();
    expect(lookups(t)).toEqual(['c1/id-a.jpg', 'c1/id-b.jpg', 'c1/id-c.jpg']);
  });

  it('keeps what it learnt for the catalog only, and drops a reply for one that went', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.info.toggle();
    t.info.measured('c1', 'id-a.jpg', { width: 960, height: 600 });
    const first = t.server.last('catalogs/c1/items/id-a.jpg');

    // The same names in a new catalog: nothing carries over, and the old reply is ignored.
    await choose(t, dir('two'), catalog('c2', ['a.jpg', 'b.jpg']));
    expect(lookups(t)).toEqual(['c1/id-a.jpg', 'c2/id-a.jpg']);
    first.reply.resolve(reply('1999-01-01T00:00:00'));
    await settle();
    expect(t.info.shown).toMatchObject({ details: { state: 'reading' }, size: null });
    t.info.measured('c1', 'id-a.jpg', { width: 1, height: 1 });
    expect(t.info.shown?.size).toBeNull();

    // An expired catalog takes its details with it.
    t.server.last('catalogs/c2/items/id-a.jpg').reply.resolve(reply());
    await settle();
    const beat = t.session.heartbeat();
    t.server.last('catalogs/c2/heartbeat').reply.reject(new ApiRequestError('catalogNotFound', 'gone'));
    await beat;
    expect(t.info.shown).toBeNull();
    await choose(t, dir('two'), catalog('c2', ['a.jpg']));
    expect(lookups(t)).toEqual(['c1/id-a.jpg', 'c2/id-a.jpg', 'c2/id-a.jpg']);
  });

  it('says quietly when the details cannot be had, and asks again when the item comes back', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.info.toggle();
    t.server.last('catalogs/c1/items/').reply.reject(new TypeError('Failed to fetch'));
    await settle();
    expect(t.info.shown?.details).toEqual({ state: 'failed' });
    expect(t.notice.text).toBe('');
    t.session.play();
    expect(lookups(t)).toHaveLength(1);

    t.session.next();
    t.server.last('catalogs/c1/items/id-b.jpg').reply.resolve({ taken: 'yesterday', source: 'exif', size: 1 });
    await settle();
    expect(t.info.shown?.details).toEqual({ state: 'failed' });

    t.session.previous();
    expect(lookups(t)).toEqual(['c1/id-a.jpg', 'c1/id-b.jpg', 'c1/id-a.jpg']);
  });

  it('opens only over an item, and closes at any time', async () => {
    const t = makePage();
    t.page.handleKey(I, false);
    expect(t.info.open).toBe(false);
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.page.handleKey(I, true);
    expect(t.info.open).toBe(false);
    t.page.handleKey(I, false);
    expect(t.info.open).toBe(true);
    t.page.handleKey(I, false);
    expect(t.info.open).toBe(false);
  });

  it('names the folder within the chosen one, or the chosen one itself', async () => {
    const t = makePage();
    await choose(t, dir('Holidays'), catalog('c1', ['top.jpg', 'Trips/Summer/beach.jpg']));
    t.info.toggle();
    expect(t.info.shown).toMatchObject({ name: 'top.jpg', folder: 'Holidays', index: 0, count: 2 });
    t.session.next();
    expect(t.info.shown).toMatchObject({ name: 'beach.jpg', folder: 'Trips/Summer', index: 1 });
  });
});

describe('the panel texts', () => {
  it.each([
    ['a camera clock as it read, whatever the zone', reply('2019-07-14T18:03:11+09:00'), 'Jul 14, 2019, 6:03 PM'],
    ['a camera clock without a zone', reply('2019-07-14T18:03:11'), 'Jul 14, 2019, 6:03 PM'],
    ["a movie's UTC time in the user's zone", reply('2021-05-06T07:08:09Z', 'movie'), 'May 6, 2021, 3:08 AM'],
    ['a file date, marked', reply('2020-01-01T12:00:00Z', 'file'), 'Jan 1, 2020, 7:00 AM (file date)'],
    ['an early year kept as written', reply('0050-03-04T05:06:07'), 'Mar 4, 50, 5:06 AM'],
    ['text that is no date', reply('2019-02-30X'), null],
  ])('date taken: %s', (_label, details, expected) => {
    expect(takenText(details, EN)).toBe(expected);
  });

  it.each([
    [0, '0 bytes'],
    [1, '1 byte'],
    [999, '999 bytes'],
    [1000, '1 kB (1,000 bytes)'],
    [2_408_117, '2.4 MB (2,408,117 bytes)'],
    [243_456_789, '243 MB (243,456,789 bytes)'],
    [999_960, '1 MB (999,960 bytes)'],
    [5_000_000_000_000_000_000, '5,000 PB (5,000,000,000,000,000,000 bytes)'],
  ])('size of %d bytes', (size, expected) => {
    expect(bytesText(size, EN)).toBe(expected);
  });

  it.each([
    [1.5, '0:02'],
    [59.4, '0:59'],
    [754, '12:34'],
    [3723, '1:02:03'],
    [Number.POSITIVE_INFINITY, null],
    [Number.NaN, null],
    [undefined, null],
  ])('length of %s seconds', (seconds, expected) => {
    expect(durationText(seconds)).toBe(expected);
  });

  it.each([
    ['beach.jpg', 'beach.jpg', ''],
    ['Trips/Summer/beach.jpg', 'beach.jpg', 'Trips/Summer'],
  ])('splits %s', (name, file, folder) => {
    expect([fileName(name), folderWithin(name)]).toEqual([file, folder]);
  });

  it.each([
    ['a string size', { ...reply(), size: '12' }],
    ['a negative size', { ...reply(), size: -1 }],
    ['an unknown source', { ...reply(), source: 'guess' }],
    ['no date', { ...reply(), taken: null }],
    ['null', null],
  ])('refuses a reply with %s', (_label, value) => {
    expect(readDetails(value)).toBeNull();
  });

  const video: ShownInfo = {
    name: 'clip.mp4',
    folder: 'Holidays',
    kind: 'video',
    index: 2,
    count: 1200,
    details: { state: 'ready', details: { taken: '2021-05-06T07:08:09Z', source: 'movie', size: 1234 } },
    size: { width: 480, height: 270, duration: 7.2 },
  };

  it.each([
    [
      'a video with everything known',
      video,
      [
        ['Name', 'clip.mp4'],
        ['Folder', 'Holidays'],
        ['Position', '3 of 1,200'],
        ['Taken', 'May 6, 2021, 3:08 AM'],
        ['Dimensions', '480 × 270'],
        ['File size', '1.2 kB (1,234 bytes)'],
        ['Length', '0:07'],
      ],
    ],
    [
      'a picture being read, not yet loaded',
      { ...video, kind: 'image', details: { state: 'reading' }, size: null },
      [
        ['Name', 'clip.mp4'],
        ['Folder', 'Holidays'],
        ['Position', '3 of 1,200'],
        ['Taken', 'Reading…'],
        ['Dimensions', '—'],
        ['File size', 'Reading…'],
      ],
    ],
    [
      'a video whose details failed',
      { ...video, details: { state: 'failed' }, size: { width: 480, height: 270, duration: Infinity } },
      [
        ['Name', 'clip.mp4'],
        ['Folder', 'Holidays'],
        ['Position', '3 of 1,200'],
        ['Taken', '—'],
        ['Dimensions', '480 × 270'],
        ['File size', '—'],
        ['Length', '—'],
      ],
    ],
  ] as [string, ShownInfo, string[][]][])('rows of %s', (_label, shown, expected) => {
    expect(infoRows(shown, EN).map((r) => [r.label, r.value])).toEqual(expected);
  });
});
