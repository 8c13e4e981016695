import { describe, expect, it } from 'vitest';
import { ApiRequestError } from '../src/api/request';
import { SHOW_KEY } from '../src/model/show-memory';
import { DATES_SLICE } from '../src/owners/catalog-dates.svelte';
import { catalog, choose, dir, listing, makePage, settle, useFakeTimers, type TestPage } from './fakes';

useFakeTimers();

const dateCalls = (t: TestPage) => t.server.calls.filter((c) => c.path.includes('/dates?'));
const exif = (text: string) => ({ taken: text, source: 'exif' });
/** Dates that put the items in the reverse of their given order. */
const reversedDates = (count: number) =>
  Array.from({ length: count }, (_, i) => exif(new Date(Date.UTC(2020, 0, 1) - i * 1000).toISOString().slice(0, 19)));
const shownName = (t: TestPage) => t.session.view.item?.name;

/** Answers the newest dates request with `dates` and lets the page act on it. */
async function answerDates(t: TestPage, dates: unknown[]): Promise<void> {
  dateCalls(t).at(-1)!.reply.resolve({ dates });
  await settle();
}

/** The names the show goes through from the current item, `count` steps on. */
function walk(t: TestPage, count: number): (string | undefined)[] {
  const shown = [shownName(t)];
  for (let i = 0; i < count; i++) {
    t.session.next();
    shown.push(shownName(t));
  }
  return shown;
}

describe('the order of the show', () => {
  it('follows names with their numbers in order from the choice on, and keeps the item when it changes', async () => {
    const t = makePage({ show: '{"order":"natural"}' });
    expect(t.settings.order).toBe('natural');
    await choose(t, dir('one'), catalog('c1', ['IMG_10.jpg', 'IMG_2.jpg', 'Zebra.jpg', 'apple.jpg']));
    expect(walk(t, 2)).toEqual(['apple.jpg', 'IMG_2.jpg', 'IMG_10.jpg']);

    t.settings.setOrder('name');
    expect(shownName(t)).toBe('IMG_10.jpg');
    expect(walk(t, 3)).toEqual(['IMG_10.jpg', 'IMG_2.jpg', 'Zebra.jpg', 'apple.jpg']);
    expect(t.show()).toMatchObject({ order: 'name' });
    expect(dateCalls(t)).toEqual([]);
  });

  it('reads the dates only once "Date taken" is chosen, in slices, and goes on from the item on show', async () => {
    const t = makePage();
    const names = Array.from({ length: DATES_SLICE + 3 }, (_, i) => `p${String(i).padStart(4, '0')}.jpg`);
    await choose(t, dir('one'), catalog('c1', names));
    t.session.next();
    expect(dateCalls(t)).toEqual([]);

    t.settings.setOrder('date');
    expect(dateCalls(t).map((c) => c.path)).toEqual(['catalogs/c1/dates?start=0&count=2000']);
    expect(t.session.dates).toMatchObject({ reading: true, done: 0, total: DATES_SLICE + 3 });
    // Until all are in, the show goes on as it was.
    expect(shownName(t)).toBe('p0001.jpg');
    await answerDates(t, reversedDates(DATES_SLICE));
    expect(dateCalls(t).at(-1)!.path).toBe('catalogs/c1/dates?start=2000&count=3');
    expect(t.session.dates).toMatchObject({ reading: true, done: DATES_SLICE });
    // The last three have no date taken: they follow the others, by their file dates.
    await answerDates(t, [
      { taken: '2001-01-01T00:00:00Z', source: 'file' },
      { taken: '2000-01-01T00:00:00Z', source: 'file' },
      { taken: null, source: null },
    ]);
    expect(t.session.dates.reading).toBe(false);
    expect(shownName(t)).toBe('p0001.jpg');
    expect(walk(t, 4)).toEqual(['p0001.jpg', 'p0000.jpg', 'p2001.jpg', 'p2000.jpg', 'p2002.jpg']);

    // Kept for the catalog's life: back to date order asks for nothing more.
    t.settings.setOrder('name');
    t.settings.setOrder('date');
    expect(dateCalls(t)).toHaveLength(2);
    expect(shownName(t)).toBe('p2002.jpg');
    expect(walk(t, 1)).toEqual(['p2002.jpg', `p${DATES_SLICE - 1}.jpg`]);
  });

  it('starts a fresh show by date on its oldest item, unless it was moved or started meanwhile', async () => {
    for (const move of [false, true]) {
      const t = makePage({ show: '{"order":"date"}' });
      await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
      expect(shownName(t)).toBe('a.jpg');
      if (move) t.session.play();
      await answerDates(t, reversedDates(3));
      expect(walk(t, 1)).toEqual(move ? ['a.jpg', 'c.jpg'] : ['c.jpg', 'b.jpg']);
    }
  });

  it('stops reading when another folder is chosen, and reads the new one’s from the start', async () => {
    const t = makePage({ show: '{"order":"date"}' });
    const names = Array.from({ length: DATES_SLICE * 2 }, (_, i) => `p${i}.jpg`);
    await choose(t, dir('one'), catalog('c1', names));
    await answerDates(t, reversedDates(DATES_SLICE));
    const reading = dateCalls(t)[1];
    expect(reading.options?.signal?.aborted).toBe(false);

    await choose(t, dir('two'), catalog('c2', ['x.jpg', 'y.jpg']));
    expect(reading.options?.signal?.aborted).toBe(true);
    expect(
      dateCalls(t)
        .map((c) => c.path)
        .at(-1),
    ).toBe('catalogs/c2/dates?start=0&count=2');
    expect(t.session.dates).toMatchObject({ reading: true, done: 0, total: 2 });
    // A late reply for the old catalog changes nothing.
    reading.reply.resolve({ dates: reversedDates(DATES_SLICE) });
    await answerDates(t, reversedDates(2));
    expect(walk(t, 1)).toEqual(['y.jpg', 'x.jpg']);
    expect(dateCalls(t)).toHaveLength(3);
  });

  it('stops reading when the folder chosen next is empty, or the session expires', async () => {
    for (const end of ['empty folder', 'expiry']) {
      const t = makePage({ show: '{"order":"date"}' });
      await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
      const reading = dateCalls(t)[0];
      if (end === 'empty folder') await choose(t, dir('two'), catalog('c2', []));
      else {
        void t.session.heartbeat();
        t.server.last('catalogs/c1/heartbeat').reply.reject(new ApiRequestError('notFound', 'Gone.'));
        await settle();
      }
      expect(reading.options?.signal?.aborted).toBe(true);
      expect(t.session.dates.reading).toBe(false);
      expect(dateCalls(t)).toHaveLength(1);
    }
  });

  it('stops reading when the order changes away from dates, and goes on from there when it comes back', async () => {
    const t = makePage();
    const names = Array.from({ length: DATES_SLICE + 1 }, (_, i) => `p${i}.jpg`);
    await choose(t, dir('one'), catalog('c1', names));
    t.settings.setOrder('date');
    await answerDates(t, reversedDates(DATES_SLICE));
    t.settings.setOrder('natural');
    expect(dateCalls(t)[1].options?.signal?.aborted).toBe(true);
    expect(t.session.dates.reading).toBe(false);
    t.settings.setOrder('date');
    expect(dateCalls(t).at(-1)!.path).toBe('catalogs/c1/dates?start=2000&count=1');
  });

  it('tells the user when the dates cannot be read, and keeps the show as it is', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.next();
    t.settings.setOrder('date');
    dateCalls(t)[0].reply.reject(new ApiRequestError('notFound', 'Unknown slideshow. Choose the folder again.'));
    await settle();
    expect(t.notice.text).toBe('Unknown slideshow. Choose the folder again.');
    expect(t.session.dates.reading).toBe(false);
    expect(walk(t, 1)).toEqual(['b.jpg', 'a.jpg']);
  });

  it('resumes on the saved item in any order', async () => {
    const place = {
      path: '/photos/two',
      name: 'two',
      recursive: false,
      item: 'IMG_2.jpg',
      kind: 'image',
      position: 1,
      count: 3,
      at: 1,
    };
    for (const order of ['natural', 'date']) {
      const t = makePage({ show: JSON.stringify({ order, places: [place] }) });
      const done = t.session.resume();
      t.server.calls[0].reply.resolve(listing('two'));
      await settle();
      t.server.last('catalogs').reply.resolve(catalog('c9', ['IMG_10.jpg', 'IMG_1.jpg', 'IMG_2.jpg']));
      await done;
      expect(shownName(t)).toBe('IMG_2.jpg');
      if (order === 'date') {
        await answerDates(t, reversedDates(3));
        // A resumed show keeps its item when the dates come.
        expect(walk(t, 1)).toEqual(['IMG_2.jpg', 'IMG_1.jpg']);
      } else {
        expect(walk(t, 1)).toEqual(['IMG_2.jpg', 'IMG_10.jpg']);
      }
    }
  });

  it('ignores a stored order it does not know', () => {
    const t = makePage({ show: '{"order":"size"}' });
    expect(t.settings.order).toBe('name');
    t.settings.setOrder('date');
    expect(t.show()).toMatchObject({ order: 'date' });
    expect(SHOW_KEY).toBe('orvessa-show');
    // The preferences keep their four members and are not written for it.
    expect(t.saved()).toEqual([]);
  });
});
