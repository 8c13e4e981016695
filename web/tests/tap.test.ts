import { describe, expect, it } from 'vitest';
import { TAP_MAX_MS, TAP_SLOP_PX, tapCommand, TapTracker } from '../src/model/tap';

describe('tapCommand', () => {
  it.each([
    [0, 'previous'],
    [0.19, 'previous'],
    [0.2, 'toggle'],
    [0.5, 'toggle'],
    [0.8, 'toggle'],
    [0.81, 'next'],
    [1, 'next'],
    [-0.01, null],
    [1.01, null],
    [Number.NaN, null],
  ])('a tap %f across the stage means %s', (across, command) => {
    expect(tapCommand(across)).toBe(command);
  });
});

describe('TapTracker', () => {
  function tracker() {
    let now = 1_000;
    const taps = new TapTracker(() => now);
    return { taps, wait: (ms: number) => (now += ms) };
  }

  it.each<[string, number, number, number, boolean]>([
    ['still', 0, 0, 50, true],
    ['wobbling a little', TAP_SLOP_PX, -TAP_SLOP_PX, 50, true],
    ['sliding sideways', TAP_SLOP_PX + 1, 0, 50, false],
    ['sliding down', 0, TAP_SLOP_PX + 1, 50, false],
    ['held a moment', 0, 0, TAP_MAX_MS, true],
    ['pressed long', 0, 0, TAP_MAX_MS + 1, false],
  ])('a finger %s is a tap: %s', (_label, dx, dy, held, tap) => {
    const { taps, wait } = tracker();
    taps.down(1, 100, 100);
    wait(held);
    expect(taps.up(1, 100 + dx, 100 + dy)).toBe(tap);
  });

  it('takes no finger of a pinch, nor one it never saw go down or that was cancelled', () => {
    const { taps } = tracker();
    taps.down(1, 100, 100);
    taps.down(2, 200, 100);
    expect(taps.up(1, 100, 100)).toBe(false);
    expect(taps.up(2, 200, 100)).toBe(false);
    expect(taps.up(3, 100, 100)).toBe(false);
    taps.down(4, 100, 100);
    taps.cancel(4);
    expect(taps.up(4, 100, 100)).toBe(false);
    taps.down(5, 100, 100);
    expect(taps.up(5, 100, 100)).toBe(true);
  });
});
