import { describe, expect, it, vi } from 'vitest';
import { CONTROLS_IDLE_MS, ControlsIdle } from '../src/model/controls-idle';
import { systemTimers } from '../src/model/timers';
import { useFakeTimers } from './fakes';

useFakeTimers();

/** Controls in fullscreen over a playing show, unless told otherwise. */
function setup({ active = true, playing = true } = {}) {
  const controls = new ControlsIdle(systemTimers, () => {});
  controls.setActive(active);
  controls.setPlaying(playing);
  return controls;
}

describe('ControlsIdle', () => {
  it('hides 3 s after the last activity of a playing show, with one timer however busy the pointer', () => {
    const controls = setup();
    for (let i = 0; i < 20; i++) {
      vi.advanceTimersByTime(200);
      controls.activity();
    }
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(CONTROLS_IDLE_MS - 1);
    expect(controls.shown).toBe(true);
    vi.advanceTimersByTime(1);
    expect(controls.shown).toBe(false);
    controls.activity();
    expect(controls.shown).toBe(true);
  });

  it.each<[string, (c: ControlsIdle) => void]>([
    ['the show is paused', (c) => c.setPlaying(false)],
    ['an error is shown', (c) => c.setHeld(true)],
    ['the page leaves fullscreen', (c) => c.setActive(false)],
  ])('comes back and stays while %s', (_label, act) => {
    const controls = setup();
    vi.advanceTimersByTime(CONTROLS_IDLE_MS);
    expect(controls.shown).toBe(false);
    act(controls);
    expect(controls.shown).toBe(true);
    vi.advanceTimersByTime(10 * CONTROLS_IDLE_MS);
    expect(controls.shown).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('counts afresh once what held it is over', () => {
    const controls = setup({ playing: false });
    vi.advanceTimersByTime(10 * CONTROLS_IDLE_MS);
    controls.setPlaying(true);
    vi.advanceTimersByTime(CONTROLS_IDLE_MS - 1);
    expect(controls.shown).toBe(true);
    vi.advanceTimersByTime(1);
    expect(controls.shown).toBe(false);
  });

  it('is shown and hidden by a tap, paused or playing, and only in fullscreen', () => {
    const paused = setup({ playing: false });
    paused.toggle();
    expect(paused.shown).toBe(false);
    paused.toggle();
    expect(paused.shown).toBe(true);

    const playing = setup();
    playing.toggle();
    playing.toggle();
    vi.advanceTimersByTime(CONTROLS_IDLE_MS);
    expect(playing.shown).toBe(false);

    const outside = setup({ active: false });
    outside.toggle();
    expect(outside.shown).toBe(true);
  });
});
