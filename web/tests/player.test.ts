import { describe, expect, it, vi } from 'vitest';
import { PLAYER_ERROR_TEXT, Player } from '../src/model/player';
import { playerView } from '../src/model/player-view';
import { systemTimers } from '../src/model/timers';
import { pictures, seeded, useFakeTimers } from './fakes';

useFakeTimers();

function player(names: string[], shuffle = false, seed = 1, start = 0): Player {
  return new Player(pictures(...names), shuffle, seeded(seed), systemTimers, start);
}

/** Plays the current picture: loads it for the current generation. */
function load(p: Player): void {
  p.loaded(p.generation);
}

/** Steps forward `count` times and returns the names shown, the current one first. */
function walk(p: Player, count: number, step: (p: Player) => void = (q) => q.next()): (string | undefined)[] {
  const shown = [p.item?.name];
  for (let i = 0; i < count; i++) {
    step(p);
    shown.push(p.item?.name);
  }
  return shown;
}

/** What the page shows of the player, as a plain object. */
const shows = (p: Player) => {
  const { item, playing, ready, error, exhausted } = playerView(p);
  return { name: item?.name, playing, ready, error, exhausted };
};

const FIVE = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg'];
const { stalled: STOPPED_LOADING, permission: NEEDS_PERMISSION, image: IMAGE_FAILED } = PLAYER_ERROR_TEXT;

describe('order', () => {
  it.each([1, 2, 3, 42, 1234])(
    'starts with the first item even when shuffled, then shows the rest once (seed %i)',
    (seed) => {
      const shown = walk(player(FIVE, true, seed), 4);
      expect(shown[0]).toBe('a.jpg');
      expect(shown.slice(1).sort()).toEqual(['b.jpg', 'c.jpg', 'd.jpg', 'e.jpg']);
    },
  );

  it.each([
    [2, 7],
    [3, 11],
    [5, 99],
  ])('never shows the same item twice in a row across shuffled cycles (%i items)', (n, seed) => {
    const shown = walk(player(FIVE.slice(0, n), true, seed), 60);
    for (let i = 1; i < shown.length; i++) expect(shown[i]).not.toBe(shown[i - 1]);
  });

  it('each shuffled cycle shows every item once', () => {
    const shown = walk(player(FIVE, true, 5), 14);
    for (const cycle of [shown.slice(0, 5), shown.slice(5, 10), shown.slice(10, 15)]) {
      expect([...cycle].sort()).toEqual(FIVE);
    }
  });

  it('wraps from the last item to the first without shuffle', () => {
    expect(walk(player(['A', 'B', 'C']), 4)).toEqual(['A', 'B', 'C', 'A', 'B']);
  });

  it.each([
    ['in order from there, wrapping', false, ['c.jpg', 'd.jpg', 'e.jpg', 'a.jpg', 'b.jpg', 'c.jpg']],
    ['shuffled after it', true, null],
  ])('starts at a given item and goes on %s', (_label, shuffle, expected) => {
    const p = player(FIVE, shuffle, 8, 2);
    expect(shows(p)).toMatchObject({ name: 'c.jpg', playing: false });
    expect(p.canPrevious).toBe(false);
    const shown = walk(p, 5);
    if (expected) expect(shown).toEqual(expected);
    else expect(shown.slice(0, 5).sort()).toEqual(FIVE);
  });

  it.each([-1, 5, 1.5, Number.NaN])('starts at the first item when the start %s is not an index', (start) => {
    expect(player(FIVE, false, 1, start).item?.name).toBe('a.jpg');
  });

  it('shows a one-picture catalog again after each interval, as a new generation', () => {
    const p = player(['only.jpg'], true);
    p.play();
    load(p);
    expect(p.peekNext()?.name).toBe('only.jpg');
    const first = p.generation;
    vi.advanceTimersByTime(5000);
    expect(shows(p)).toMatchObject({ name: 'only.jpg', ready: false });
    expect(p.generation).toBe(first + 1);
  });

  it('replays history after going back, keeps it as it was, then draws new items', () => {
    const p = player(FIVE, true, 9);
    const shown = walk(p, 4);
    expect(walk(p, 3, (q) => q.previous())).toEqual(shown.slice(1).reverse());
    const replay: (string | undefined)[] = [];
    for (let i = 0; i < 3; i++) {
      expect(p.peekNext()?.name).toBe(shown[2 + i]);
      p.next();
      replay.push(p.item?.name);
    }
    expect(replay).toEqual(shown.slice(2, 5));
    // Going forward again replayed, it did not append: the way back is still the same.
    expect(walk(p, 4, (q) => q.previous())).toEqual([...shown].reverse());
    expect(p.canPrevious).toBe(false);
    // The cycle is spent, so the next step starts a new one.
    walk(p, 4);
    p.next();
    expect(p.item?.name).not.toBe(shown[4]);
  });

  it.each([true, false])('drops the forward steps when shuffle is set to %s', (shuffle) => {
    const p = player(FIVE, true, 3);
    const shown = walk(p, 4);
    p.previous();
    p.previous();
    p.setShuffle(shuffle);
    expect(p.shuffle).toBe(shuffle);
    p.next();
    if (!shuffle) expect(p.item?.name).toBe(FIVE[(FIVE.indexOf(shown[2]!) + 1) % 5]);
    // Three steps back lead to the start: the two dropped steps are not in the way back.
    expect(walk(p, 3, (q) => q.previous()).slice(1)).toEqual([shown[2], shown[1], shown[0]]);
    expect(p.canPrevious).toBe(false);
  });

  it('previous does nothing at the start of history', () => {
    const p = player(FIVE);
    const generation = p.generation;
    p.previous();
    expect(p.generation).toBe(generation);
    expect(p.canPrevious).toBe(false);
  });

  it.each([
    ['shuffle off, end of order', false, 'a.jpg'],
    ['shuffle on, undrawn cycle', true, undefined],
  ])('peekNext at the end of a cycle: %s', (_label, shuffle, expected) => {
    const p = player(['a.jpg', 'b.jpg'], shuffle as boolean, 4);
    p.next();
    expect(p.peekNext()?.name).toBe(expected);
  });

  it('does nothing without items', () => {
    const p = player([]);
    const changed = vi.fn();
    p.changed = changed;
    p.play();
    p.next();
    p.previous();
    expect(shows(p)).toMatchObject({ name: undefined, playing: false });
    expect(p.peekNext()).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
    expect(changed).not.toHaveBeenCalled();
  });
});

describe('timing', () => {
  it('resumes a picture paused at 3 of 5 seconds for the 2 seconds left', () => {
    const p = player(FIVE);
    p.play();
    load(p);
    vi.advanceTimersByTime(3000);
    p.pause();
    vi.advanceTimersByTime(60_000);
    expect(p.index).toBe(0);
    p.play();
    vi.advanceTimersByTime(1999);
    expect(p.index).toBe(0);
    vi.advanceTimersByTime(1);
    expect(p.index).toBe(1);
  });

  it('restarts a shown picture with the whole new interval', () => {
    const p = player(FIVE);
    p.play();
    load(p);
    vi.advanceTimersByTime(4000);
    p.setInterval(10);
    expect(p.interval).toBe(10);
    vi.advanceTimersByTime(9999);
    expect(p.index).toBe(0);
    vi.advanceTimersByTime(1);
    expect(p.index).toBe(1);
  });

  it('keeps the loading watchdog when the interval changes before the picture loads', () => {
    const p = player(FIVE);
    p.play();
    p.setInterval(1);
    vi.advanceTimersByTime(29_999);
    expect(p.error).toBe('');
    vi.advanceTimersByTime(1);
    expect(p.error).toBe(STOPPED_LOADING);
  });

  it.each([0, 0.5, 3601, Number.NaN, Number.POSITIVE_INFINITY])('ignores the interval %s', (seconds) => {
    const p = player(FIVE);
    p.setInterval(seconds);
    expect(p.interval).toBe(5);
    p.play();
    load(p);
    vi.advanceTimersByTime(4999);
    expect(p.index).toBe(0);
    vi.advanceTimersByTime(1);
    expect(p.index).toBe(1);
  });

  it('fails an item that does not load within 30 s, then skips it 2 s later', () => {
    const p = player(FIVE);
    p.play();
    vi.advanceTimersByTime(30_000);
    expect(shows(p)).toMatchObject({ name: 'a.jpg', error: STOPPED_LOADING });
    expect(p.errorKind).toBe('stalled');
    vi.advanceTimersByTime(2000);
    expect(shows(p)).toMatchObject({ name: 'b.jpg', error: '' });
    expect(p.errorKind).toBeNull();
  });

  it('pushes a playing video’s watchdog ahead with each progress report', () => {
    const p = player(['clip.mp4', 'b.jpg']);
    p.play();
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(20_000);
      p.progress(p.generation);
    }
    expect(shows(p)).toMatchObject({ error: '', ready: true });
    vi.advanceTimersByTime(30_000);
    expect(p.error).toBe(STOPPED_LOADING);
  });

  it('keeps at most one timer', () => {
    const p = player(FIVE);
    p.play();
    load(p);
    p.setInterval(7);
    p.next();
    load(p);
    expect(vi.getTimerCount()).toBe(1);
    p.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('reports', () => {
  it.each([
    ['loaded', (p: Player, g: number) => p.loaded(g)],
    ['progress', (p: Player, g: number) => p.progress(g)],
    ['ended', (p: Player, g: number) => p.ended(g)],
    ['fail', (p: Player, g: number) => p.fail(g, 'image')],
    ['blocked', (p: Player, g: number) => p.blocked(g)],
  ])('ignores a late %s from a replaced view', (_name, report) => {
    const p = player(['clip.mp4', 'b.mp4', 'c.jpg']);
    p.play();
    const old = p.generation;
    p.next();
    report(p, old);
    const expected = { name: 'b.mp4', ready: false, error: '', playing: true, exhausted: false };
    expect(shows(p)).toEqual(expected);
    // Nothing was armed or cut short by it: the new item waits on its own watchdog.
    vi.advanceTimersByTime(29_999);
    expect(shows(p)).toEqual(expected);
  });

  it('keeps a failed item on screen while paused', () => {
    const p = player(FIVE);
    p.fail(p.generation, 'image');
    vi.advanceTimersByTime(60_000);
    expect(shows(p)).toMatchObject({ name: 'a.jpg', error: IMAGE_FAILED, playing: false });
    p.play();
    vi.advanceTimersByTime(2000);
    expect(p.index).toBe(1);
  });

  it('keeps the first failure of an item', () => {
    const p = player(FIVE);
    p.fail(p.generation, 'image');
    p.fail(p.generation, 'stalled');
    expect(p.error).toBe(IMAGE_FAILED);
    expect(p.errorKind).toBe('image');
  });

  it('stops when every item failed in a row, and retry starts over', () => {
    const p = player(['a.jpg', 'b.jpg', 'c.jpg']);
    p.play();
    for (let i = 0; i < 3; i++) {
      p.fail(p.generation, 'image');
      vi.advanceTimersByTime(2000);
    }
    expect(shows(p)).toMatchObject({ exhausted: true, playing: false, name: 'c.jpg', error: IMAGE_FAILED });
    expect(vi.getTimerCount()).toBe(0);
    p.play();
    expect(p.playing).toBe(false);
    p.retry();
    expect(shows(p)).toMatchObject({ exhausted: false, error: '', name: 'c.jpg' });
    // The count started over too: one more failure does not stop the show again.
    p.fail(p.generation, 'image');
    expect(p.exhausted).toBe(false);
  });

  it('does not stop while an item is still untried, even after as many failures as items', () => {
    const p = player(['a.jpg', 'b.jpg', 'c.jpg']);
    p.fail(p.generation, 'image');
    p.next();
    p.fail(p.generation, 'image');
    p.previous();
    p.fail(p.generation, 'image');
    expect(p.exhausted).toBe(false);
    p.next();
    p.next();
    p.fail(p.generation, 'image');
    expect(p.exhausted).toBe(true);
  });

  it('forgets earlier failures once an item plays', () => {
    const p = player(['a.jpg', 'b.jpg', 'c.mp4']);
    p.play();
    p.fail(p.generation, 'image');
    vi.advanceTimersByTime(2000);
    p.fail(p.generation, 'image');
    vi.advanceTimersByTime(2000);
    p.progress(p.generation);
    // The video breaks after it played: the first failure since it played, not the third in a row.
    p.fail(p.generation, 'video');
    expect(shows(p)).toMatchObject({ exhausted: false, playing: true });
    vi.advanceTimersByTime(2000);
    expect(p.item?.name).toBe('a.jpg');
  });

  it('pauses on a refused autoplay, and play clears that message', () => {
    const p = player(['clip.mp4', 'b.jpg']);
    p.play();
    p.blocked(p.generation);
    expect(shows(p)).toMatchObject({ playing: false, error: NEEDS_PERMISSION });
    expect(p.errorKind).toBe('permission');
    vi.advanceTimersByTime(60_000);
    expect(p.index).toBe(0);
    p.play();
    expect(shows(p)).toMatchObject({ playing: true, error: '', name: 'clip.mp4' });
  });

  it('keeps any other error when play resumes after it', () => {
    const p = player(FIVE);
    p.fail(p.generation, 'image');
    p.play();
    expect(shows(p)).toMatchObject({ playing: true, error: IMAGE_FAILED });
  });

  it.each([
    ['playing', true, 1],
    ['paused', false, 0],
  ])('a video that ends while %s', (_label, playing, index) => {
    const p = player(['clip.mp4', 'b.jpg']);
    if (playing) p.play();
    p.ended(p.generation);
    expect(p.index).toBe(index);
    if (!playing) {
      // Resuming after the end moves on instead of replaying.
      p.play();
      expect(shows(p)).toMatchObject({ name: 'b.jpg', playing: true });
    }
  });

  it('announces every visible change', () => {
    const p = player(FIVE);
    const changed = vi.fn();
    p.changed = changed;
    p.play();
    load(p);
    p.next();
    p.pause();
    expect(changed).toHaveBeenCalledTimes(4);
  });
});

describe('reorder', () => {
  /** The same items as `p` holds, in the order of `names`. */
  const inOrder = (names: string[]) => pictures(...names);
  const REVERSED = [...FIVE].reverse();

  it('keeps the item on show, with its view, and goes on from it in the new order, wrapping', () => {
    const p = player(FIVE);
    p.next();
    p.next();
    const generation = p.generation;
    const changed = vi.fn();
    p.changed = changed;
    p.reorder(inOrder(REVERSED));
    expect(changed).toHaveBeenCalledOnce();
    expect(p.generation).toBe(generation);
    expect({ name: p.item?.name, index: p.index }).toEqual({ name: 'c.jpg', index: 2 });
    expect(walk(p, 5)).toEqual(['c.jpg', 'b.jpg', 'a.jpg', 'e.jpg', 'd.jpg', 'c.jpg']);
  });

  it('keeps the way back through the items shown before', () => {
    const p = player(FIVE);
    p.next();
    p.next();
    p.previous();
    // The step forward to c was drawn in the old order; what lies behind stays.
    p.reorder(inOrder(REVERSED));
    expect(walk(p, 1, (q) => q.previous())).toEqual(['b.jpg', 'a.jpg']);
    expect(p.canPrevious).toBe(false);
    expect(walk(p, 3)).toEqual(['a.jpg', 'b.jpg', 'a.jpg', 'e.jpg']);
  });

  it('leaves a picture’s time running', () => {
    const p = player(FIVE);
    p.play();
    load(p);
    vi.advanceTimersByTime(3000);
    p.reorder(inOrder(['c.jpg', 'a.jpg', 'e.jpg', 'b.jpg', 'd.jpg']));
    vi.advanceTimersByTime(1999);
    expect(p.item?.name).toBe('a.jpg');
    vi.advanceTimersByTime(1);
    expect(shows(p)).toMatchObject({ name: 'e.jpg', playing: true });
  });

  it('starts over on the new first item when asked to', () => {
    const p = player(FIVE);
    p.next();
    const generation = p.generation;
    p.reorder(inOrder(REVERSED), true);
    expect(shows(p)).toMatchObject({ name: 'e.jpg', playing: false });
    expect(p.generation).toBe(generation + 1);
    expect(p.canPrevious).toBe(false);
    expect(walk(p, 2)).toEqual(['e.jpg', 'd.jpg', 'c.jpg']);
  });

  it('keeps what a shuffled cycle still has to show', () => {
    const p = player(FIVE, true, 3);
    const shown = walk(p, 1);
    const peek = p.peekNext()?.name;
    p.reorder(inOrder(REVERSED));
    expect(p.item?.name).toBe(shown[1]);
    expect(p.peekNext()?.name).toBe(peek);
    expect([...shown, ...walk(p, 3).slice(1)].sort()).toEqual(FIVE);
  });
});
