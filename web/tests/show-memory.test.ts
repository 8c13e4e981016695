import { describe, expect, it } from 'vitest';
import {
  MAX_PLACES,
  RememberedShow,
  SHOW_KEY,
  forgetPlace,
  placeCaption,
  readShowMemory,
  rememberPlace,
  resumeIndex,
  type Place,
} from '../src/model/show-memory';
import { memoryStore, pictures, refusingStore } from './fakes';

const place = (path: string, extra: Partial<Place> = {}): Place => ({
  path,
  name: path.split('/').pop()!,
  recursive: false,
  item: 'b.jpg',
  kind: 'image',
  position: 1,
  count: 3,
  at: 1_700_000_000_000,
  ...extra,
});

/** Storage whose show memory's key holds `value`. */
function store(value: string | null) {
  return memoryStore(value === null ? {} : { [SHOW_KEY]: value });
}

const EMPTY = { fade: false, order: 'name', autoplay: false, places: [] };
const json = (value: unknown) => JSON.stringify(value);

describe('readShowMemory', () => {
  it.each([
    ['absent', null, EMPTY],
    ['not JSON', '{"fade": tr', EMPTY],
    ['JSON null', 'null', EMPTY],
    ['an array', '[1,2]', EMPTY],
    ['a foreign object', '{"theme":"dark","places":"all"}', EMPTY],
    ['fade as text', '{"fade":"true"}', EMPTY],
    ['fade as 1', '{"fade":1}', EMPTY],
    ['fade on, no places', '{"fade":true}', { ...EMPTY, fade: true }],
    ['one good place', json({ places: [place('/p/a')] }), { ...EMPTY, places: [place('/p/a')] }],
    ['order by date', '{"order":"date"}', { ...EMPTY, order: 'date' }],
    ['order by natural name', '{"order":"natural"}', { ...EMPTY, order: 'natural' }],
    ['an unknown order', '{"order":"size"}', EMPTY],
    ['an order in capitals', '{"order":"Date"}', EMPTY],
    ['autoplay as 1', '{"autoplay":1}', EMPTY],
    ['autoplay on', '{"autoplay":true}', { ...EMPTY, autoplay: true }],
  ])('%s', (_label, stored, expected) => {
    expect(readShowMemory(store(stored).store)).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>]>([
    ['an empty path', { path: '' }],
    ['a path that is not text', { path: 7 }],
    ['no name', { name: undefined }],
    ['recursive as text', { recursive: 'false' }],
    ['an item that is not text', { item: null }],
    ['an unknown kind', { kind: 'audio' }],
    ['a negative position', { position: -1 }],
    ['a fractional position', { position: 1.5 }],
    ['a position past the count', { position: 3, count: 3 }],
    ['a count as text', { count: '3' }],
    ['no time', { at: undefined }],
  ])('drops a place with %s and keeps the others', (_label, change) => {
    const bad = { ...place('/p/bad'), ...change };
    const memory = readShowMemory(store(json({ fade: true, places: [place('/p/a'), bad, place('/p/c')] })).store);
    expect(memory).toEqual({ ...EMPTY, fade: true, places: [place('/p/a'), place('/p/c')] });
  });

  it('keeps the first of two entries for one folder, and at most the newest 20', () => {
    const many = Array.from({ length: 25 }, (_, i) => place('/p/' + i));
    const stored = [place('/p/0', { item: 'first.jpg', position: 0 }), ...many];
    const { places } = readShowMemory(store(json({ places: stored })).store);
    expect(places).toHaveLength(MAX_PLACES);
    expect(places[0].item).toBe('first.jpg');
    expect(places.at(-1)!.path).toBe('/p/19');
  });

  it('keeps the defaults when storage cannot be read', () => {
    expect(readShowMemory(refusingStore('read'))).toEqual(EMPTY);
  });
});

describe('RememberedShow', () => {
  it('writes every change at once, members in a fixed order', () => {
    const { store: s, log } = store(null);
    const remembered = new RememberedShow(s);
    remembered.setFade(true);
    remembered.remember({
      at: 5,
      count: 2,
      position: 0,
      kind: 'video',
      item: 'x.mp4',
      recursive: true,
      name: 'a',
      path: '/a',
    });
    expect(log).toEqual([
      [SHOW_KEY, '{"fade":true,"order":"name","places":[],"autoplay":false}'],
      [
        SHOW_KEY,
        '{"fade":true,"order":"name","places":[{"path":"/a","name":"a","recursive":true,"item":"x.mp4","kind":"video","position":0,"count":2,"at":5}],"autoplay":false}',
      ],
    ]);
    expect(remembered.newest?.path).toBe('/a');
    remembered.forget(place('/a', { recursive: true }));
    expect(remembered.newest).toBeNull();
  });

  it('ignores a storage that refuses to write', () => {
    const remembered = new RememberedShow(refusingStore('write'));
    expect(() => remembered.remember(place('/a'))).not.toThrow();
    expect(remembered.newest?.path).toBe('/a');
  });
});

describe('the list of places', () => {
  it('puts the latest first and replaces the folder’s older entry', () => {
    let places = [place('/a'), place('/b'), place('/c')];
    places = rememberPlace(places, place('/b', { position: 2 }));
    expect(places.map((p) => p.path)).toEqual(['/b', '/a', '/c']);
    expect(places[0].position).toBe(2);
  });

  it('keeps a folder with and without its subfolders apart', () => {
    const places = rememberPlace([place('/a')], place('/a', { recursive: true }));
    expect(places.map((p) => [p.path, p.recursive])).toEqual([
      ['/a', true],
      ['/a', false],
    ]);
    expect(forgetPlace(places, place('/a'))).toEqual([place('/a', { recursive: true })]);
  });

  it('lets the oldest fall off past 20', () => {
    let places: Place[] = [];
    for (let i = 0; i < 21; i++) places = rememberPlace(places, place('/p/' + i));
    expect(places).toHaveLength(MAX_PLACES);
    expect(places[0].path).toBe('/p/20');
    expect(places.map((p) => p.path)).not.toContain('/p/0');
  });
});

describe('resumeIndex', () => {
  const items = pictures('a.jpg', 'Trips\\b.jpg', 'c.jpg', 'd.jpg');
  it.each([
    ['by relative path, where it now is', { item: 'Trips\\b.jpg', position: 3 }, 1],
    ['by position when the item is gone', { item: 'gone.jpg', position: 2 }, 2],
    ['the first when both are gone', { item: 'gone.jpg', position: 9 }, 0],
    ['the path, not a look-alike name', { item: 'b.jpg', position: 3 }, 3],
  ])('finds the saved item %s', (_label, saved, index) => {
    expect(resumeIndex(items, place('/p', { ...saved, count: 10 }))).toBe(index);
  });
});

it.each([
  ['image', 36, 120, 'Picture 37 of 120'],
  ['video', 0, 1, 'Video 1 of 1'],
] as const)('says where a %s stopped', (kind, position, count, text) => {
  expect(placeCaption(place('/p', { kind, position, count }))).toBe(text);
});
