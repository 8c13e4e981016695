import { describe, expect, it } from 'vitest';
import {
  dateOrder,
  naturalOrder,
  orderItems,
  readItemDate,
  wallClock,
  type ItemDate,
  type ZoneOffset,
} from '../src/model/order';
import { pictures } from './fakes';

const names = (items: readonly { name: string }[]) => items.map((item) => item.name);

describe('naturalOrder', () => {
  it.each([
    ['numbers as numbers', ['10 ten.jpg', '9 nine.jpg'], ['9 nine.jpg', '10 ten.jpg']],
    ['numbers inside names', ['IMG_10.jpg', 'IMG_2.jpg', 'IMG_1.jpg'], ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_10.jpg']],
    ['case set aside', ['Zebra.jpg', 'apple.jpg'], ['apple.jpg', 'Zebra.jpg']],
    [
      'accents set aside',
      ['eclair.jpg', 'Zebra.jpg', 'Éclair.jpg', 'apple.jpg'],
      ['apple.jpg', 'eclair.jpg', 'Éclair.jpg', 'Zebra.jpg'],
    ],
    [
      'accents set aside, the other way',
      ['Éclair.jpg', 'eclair.jpg', 'fig.jpg'],
      ['Éclair.jpg', 'eclair.jpg', 'fig.jpg'],
    ],
    ['leading zeros', ['IMG_010.jpg', 'IMG_9.jpg'], ['IMG_9.jpg', 'IMG_010.jpg']],
    ['folders first by their own names', ['b/1.jpg', 'a10/1.jpg', 'a9/2.jpg'], ['a9/2.jpg', 'a10/1.jpg', 'b/1.jpg']],
  ])('%s', (_label, given, expected) => {
    expect(names(naturalOrder(pictures(...given)))).toEqual(expected);
  });

  it('breaks ties by the server order, so that the order is total and stable', () => {
    const items = pictures('B.jpg', 'b.jpg', 'a.jpg', 'A.jpg');
    expect(names(naturalOrder(items))).toEqual(['a.jpg', 'A.jpg', 'B.jpg', 'b.jpg']);
    expect(names(naturalOrder([...items].reverse()))).toEqual(['A.jpg', 'a.jpg', 'b.jpg', 'B.jpg']);
  });
});

const taken = (text: string, source: ItemDate['source'] = 'exif'): ItemDate => ({ taken: text, source });
const file = (text: string): ItemDate => taken(text, 'file');
const unread: ItemDate = { taken: null, source: null };
/** This computer two hours ahead of UTC. */
const plusTwo: ZoneOffset = () => 120;

describe('dateOrder', () => {
  it('puts the oldest first, then the items without a date taken by their file date, then the unreadable', () => {
    const items = pictures('a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg', 'f.mp4', 'g.jpg');
    const dates = [
      file('2001-01-01T00:00:00Z'),
      taken('2020-05-01T10:00:00'),
      unread,
      taken('2019-12-31T23:59:59'),
      file('1999-01-01T00:00:00Z'),
      taken('2020-05-01T09:00:00Z', 'movie'),
      taken('2020-05-01T10:30:00+09:00'),
    ];
    expect(names(dateOrder(items, dates, plusTwo))).toEqual([
      'd.jpg',
      'b.jpg',
      // The movie's 09:00 UTC is 11:00 on this computer's clock; the camera's 10:30 is as written.
      'g.jpg',
      'f.mp4',
      'e.jpg',
      'a.jpg',
      'c.jpg',
    ]);
  });

  it('breaks ties by the server order', () => {
    const items = pictures('z.jpg', 'y.jpg', 'x.jpg', 'w.jpg');
    const same = taken('2020-01-01T00:00:00');
    expect(names(dateOrder(items, [unread, same, unread, same]))).toEqual(['y.jpg', 'w.jpg', 'z.jpg', 'x.jpg']);
  });

  it('takes a date it cannot read, or a missing entry, as no date', () => {
    const items = pictures('a.jpg', 'b.jpg', 'c.jpg');
    expect(names(dateOrder(items, [taken('2020-13-45 junk'), taken('2020-01-01T00:00:00')]))).toEqual([
      'b.jpg',
      'a.jpg',
      'c.jpg',
    ]);
  });
});

describe('wallClock', () => {
  it.each<[string, number | null]>([
    ['2020-05-01T10:00:00', Date.UTC(2020, 4, 1, 10)],
    ['2020-05-01T10:00:00+09:00', Date.UTC(2020, 4, 1, 10)],
    ['2020-05-01T10:00:00Z', Date.UTC(2020, 4, 1, 12)],
    ['0050-01-01T00:00:00', -60589296000000],
    ['2020-05-01 10:00:00', null],
    ['2020:05:01T10:00:00', null],
    ['', null],
  ])('%s', (text, expected) => {
    expect(wallClock(text, plusTwo)).toBe(expected);
  });
});

describe('readItemDate', () => {
  it.each<[string, unknown, ItemDate]>([
    ['a date taken', { taken: '2020-01-01T00:00:00', source: 'exif' }, taken('2020-01-01T00:00:00')],
    ['a file date', { taken: '2020-01-01T00:00:00Z', source: 'file' }, file('2020-01-01T00:00:00Z')],
    ['an unreadable file', { taken: null, source: null }, unread],
    ['an unknown source', { taken: '2020-01-01T00:00:00', source: 'gps' }, unread],
    ['a number for a date', { taken: 1577836800, source: 'exif' }, unread],
    ['not an object', 'x', unread],
  ])('%s', (_label, value, expected) => {
    expect(readItemDate(value)).toEqual(expected);
  });
});

describe('orderItems', () => {
  const items = pictures('IMG_10.jpg', 'IMG_2.jpg');
  it.each([
    ['the server order', 'name', null, ['IMG_10.jpg', 'IMG_2.jpg']],
    ['numbers in order', 'natural', null, ['IMG_2.jpg', 'IMG_10.jpg']],
    ['by date, before the dates are in', 'date', null, ['IMG_10.jpg', 'IMG_2.jpg']],
    ['by date', 'date', [taken('2021-01-01T00:00:00'), taken('2020-01-01T00:00:00')], ['IMG_2.jpg', 'IMG_10.jpg']],
  ] as const)('%s', (_label, order, dates, expected) => {
    expect(names(orderItems(items, order, dates))).toEqual(expected);
  });
});
