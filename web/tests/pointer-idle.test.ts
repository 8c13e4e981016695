import { describe, expect, it, vi } from 'vitest';
import { POINTER_IDLE_MS, PointerIdle } from '../src/model/pointer-idle';
import { systemTimers } from '../src/model/timers';
import { useFakeTimers } from './fakes';

useFakeTimers();

function setup() {
  const changes: boolean[] = [];
  const idle = new PointerIdle(systemTimers, (hidden) => changes.push(hidden));
  return { idle, changes, hidden: () => changes.at(-1) ?? false };
}

describe('PointerIdle', () => {
  it('hides the pointer after 3 s without movement while playing', () => {
    const t = setup();
    t.idle.setPlaying(true);
    vi.advanceTimersByTime(POINTER_IDLE_MS - 1);
    expect(t.hidden()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.hidden()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('counts the 3 s from the last movement, with one timer however often it moves', () => {
    const t = setup();
    t.idle.setPlaying(true);
    for (let i = 1; i <= 20; i++) {
      vi.advanceTimersByTime(100);
      t.idle.moved(i, 0);
    }
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(POINTER_IDLE_MS - 1);
    expect(t.hidden()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.hidden()).toBe(true);
  });

  it.each([
    ['a movement', (idle: PointerIdle) => idle.moved(5, 5)],
    ['a click or a key', (idle: PointerIdle) => idle.activity()],
  ])('brings it back at once on %s, and hides it again later', (_label, act) => {
    const t = setup();
    t.idle.setPlaying(true);
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    act(t.idle);
    expect(t.changes).toEqual([true, false]);
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    expect(t.changes).toEqual([true, false, true]);
  });

  it('takes a move event that does not move for no movement', () => {
    const t = setup();
    t.idle.moved(5, 5);
    t.idle.setPlaying(true);
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    t.idle.moved(5, 5);
    expect(t.hidden()).toBe(true);
  });

  it('shows it when the show pauses, and never hides it while paused', () => {
    const t = setup();
    t.idle.setPlaying(true);
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    t.idle.setPlaying(false);
    expect(t.changes).toEqual([true, false]);
    t.idle.activity();
    vi.advanceTimersByTime(60_000);
    expect(t.changes).toEqual([true, false]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
