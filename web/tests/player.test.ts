import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NEEDS_PERMISSION,
  Player,
  STOPPED_LOADING,
  IMAGE_FAILED,
} from '../src/model/player';
import { systemTimers } from '../src/model/timers';
import { pictures, seeded } from './helpers';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function player(names: string[], shuffle = false, seed = 1): Player {
  return new Player(pictures(...names), shuffle, seeded(seed), systemTimers);
}

/** Plays the current picture: loads it for the current generation. */
function load(p: Player): void {
  p.loaded(p.generation);
}

const FIVE = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg'];

describe('order', () => {
  it.each([1, 2, 3, 42, 1234])('starts with the first item even when shuffled (seed %i)', (seed) => {
    const p = player(FIVE, true, seed);
    expect(p.item?.name).toBe('a.jpg');
    expect([...p.order].sort()).toEqual([1, 2, 3, 4]);
  });

  it.each([
    [2, 7],
    [3, 11],
    [5, 99],
  ])('never shows the same item twice in a row across shuffled cycles (%i items)', (n, seed) => {
    const p = player(FIVE.slice(0, n), true, seed);
    for (let step = 0; step < 60; step++) {
      const before = p.index;
      p.next();
      expect(p.index).not.toBe(before);
    }
  });

  it('each shuffled cycle shows every item once', () => {
    const p = player(FIVE, true, 5);
    const seen = [p.index];
    for (let step = 0; step < 14; step++) {
      p.next();
      seen.push(p.index);
    }
    for (const cycle of [seen.slice(0, 5), seen.slice(5, 10), seen.slice(10, 15)]) {
      expect([...cycle].sort()).toEqual([0, 1, 2, 3, 4]);
    }
  });

  it('wraps from the last item to the first without shuffle', () => {
    const p = player(['A', 'B', 'C']);
    const shown = [p.item?.name];
    for (let i = 0; i < 4; i++) {
      p.next();
      shown.push(p.item?.name);
    }
    expect(shown).toEqual(['A', 'B', 'C', 'A', 'B']);
  });

  it('shows a one-picture catalog again after each interval, as a new generation', () => {
    const p = player(['only.jpg'], true);
    p.play();
    load(p);
    expect(p.peekNext()?.name).toBe('only.jpg');
    const first = p.generation;
    vi.advanceTimersByTime(5000);
    expect(p.item?.name).toBe('only.jpg');
    expect(p.generation).toBe(first + 1);
    expect(p.ready).toBe(false);
  });

  it('replays history after going back, then draws new items', () => {
    const p = player(FIVE, true, 9);
    for (let i = 0; i < 4; i++) p.next();
    const shown = p.history.map((i) => p.items[i].name);
    for (let i = 0; i < 3; i++) p.previous();
    expect(p.item?.name).toBe(shown[1]);
    const replay: (string | undefined)[] = [];
    for (let i = 0; i < 3; i++) {
      expect(p.peekNext()?.name).toBe(shown[2 + i]);
      p.next();
      replay.push(p.item?.name);
    }
    expect(replay).toEqual(shown.slice(2, 5));
    expect(p.history).toHaveLength(5);
    p.next();
    expect(p.history).toHaveLength(6);
  });

  it.each([true, false])('drops the forward steps when shuffle is set to %s', (shuffle) => {
    const p = player(FIVE, true, 3);
    for (let i = 0; i < 4; i++) p.next();
    p.previous();
    p.previous();
    const here = p.index;
    p.setShuffle(shuffle);
    expect(p.history).toHaveLength(3);
    expect(p.canPrevious).toBe(true);
    p.next();
    expect(p.history).toHaveLength(4);
    if (!shuffle) expect(p.index).toBe((here + 1) % 5);
    else expect(p.index).not.toBe(here);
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
    expect(p.order).toEqual([]);
    expect(p.peekNext()?.name).toBe(expected);
  });

  it('does nothing without items', () => {
    const p = player([]);
    const changed = vi.fn();
    p.changed = changed;
    p.play();
    p.next();
    p.previous();
    expect(p.playing).toBe(false);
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
  });

  it('fails an item that does not load within 30 s, then skips it 2 s later', () => {
    const p = player(FIVE);
    p.play();
    vi.advanceTimersByTime(30_000);
    expect(p.error).toBe(STOPPED_LOADING);
    expect(p.index).toBe(0);
    vi.advanceTimersByTime(2000);
    expect(p.index).toBe(1);
    expect(p.error).toBe('');
  });

  it('pushes a playing video’s watchdog ahead with each progress report', () => {
    const p = player(['clip.mp4', 'b.jpg']);
    p.play();
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(20_000);
      p.progress(p.generation);
    }
    expect(p.error).toBe('');
    expect(p.ready).toBe(true);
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
    ['fail', (p: Player, g: number) => p.fail(g, IMAGE_FAILED)],
    ['blocked', (p: Player, g: number) => p.blocked(g)],
  ])('ignores a late %s from a replaced view', (_name, report) => {
    const p = player(['clip.mp4', 'b.mp4', 'c.jpg']);
    p.play();
    const old = p.generation;
    p.next();
    report(p, old);
    expect(p).toMatchObject({ index: 1, ready: false, error: '', finished: false, playing: true, failures: 0 });
  });

  it('keeps a failed item on screen while paused', () => {
    const p = player(FIVE);
    p.fail(p.generation, IMAGE_FAILED);
    vi.advanceTimersByTime(60_000);
    expect(p).toMatchObject({ index: 0, error: IMAGE_FAILED, failures: 1, playing: false });
    p.play();
    vi.advanceTimersByTime(2000);
    expect(p.index).toBe(1);
  });

  it('keeps the first failure of an item', () => {
    const p = player(FIVE);
    p.fail(p.generation, IMAGE_FAILED);
    p.fail(p.generation, STOPPED_LOADING);
    expect(p.error).toBe(IMAGE_FAILED);
    expect(p.failures).toBe(1);
  });

  it('stops when every item failed in a row, and retry starts over', () => {
    const p = player(['a.jpg', 'b.jpg', 'c.jpg']);
    p.play();
    for (let i = 0; i < 3; i++) {
      p.fail(p.generation, IMAGE_FAILED);
      vi.advanceTimersByTime(2000);
    }
    expect(p).toMatchObject({ exhausted: true, playing: false, index: 2, error: IMAGE_FAILED });
    expect(vi.getTimerCount()).toBe(0);
    p.play();
    expect(p.playing).toBe(false);
    p.retry();
    expect(p).toMatchObject({ exhausted: false, failures: 0, error: '', index: 2 });
  });

  it('does not stop while an item is still untried, even after as many failures as items', () => {
    const p = player(['a.jpg', 'b.jpg', 'c.jpg']);
    p.fail(p.generation, IMAGE_FAILED);
    p.next();
    p.fail(p.generation, IMAGE_FAILED);
    p.previous();
    p.fail(p.generation, IMAGE_FAILED);
    expect(p.failures).toBe(3);
    expect(p.exhausted).toBe(false);
    p.next();
    p.next();
    p.fail(p.generation, IMAGE_FAILED);
    expect(p.exhausted).toBe(true);
  });

  it('resets the failure count when one item loads', () => {
    const p = player(['a.jpg', 'b.jpg', 'c.jpg']);
    p.play();
    p.fail(p.generation, IMAGE_FAILED);
    vi.advanceTimersByTime(2000);
    p.fail(p.generation, IMAGE_FAILED);
    vi.advanceTimersByTime(2000);
    load(p);
    expect(p.failures).toBe(0);
    vi.advanceTimersByTime(5000);
    p.fail(p.generation, IMAGE_FAILED);
    expect(p.exhausted).toBe(false);
    expect(p.playing).toBe(true);
  });

  it('pauses on a refused autoplay, and play clears that message', () => {
    const p = player(['clip.mp4', 'b.jpg']);
    p.play();
    p.blocked(p.generation);
    expect(p).toMatchObject({ playing: false, error: NEEDS_PERMISSION });
    vi.advanceTimersByTime(60_000);
    expect(p.index).toBe(0);
    p.play();
    expect(p).toMatchObject({ playing: true, error: '', index: 0 });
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
      expect(p.index).toBe(1);
      expect(p.playing).toBe(true);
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
