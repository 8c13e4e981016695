import { describe, expect, it } from 'vitest';
import { SwipeTracker, type SwipeCommand } from '../src/model/swipe';

type Step = ['down' | 'up' | 'cancel', number, number, number];

// Each gesture on one line, as its steps happen.
// prettier-ignore
const GESTURES: [string, Step[], SwipeCommand][] = [
  ['a swipe to the left', [['down', 1, 300, 200], ['up', 1, 180, 215]], 'next'],
  ['a swipe to the right', [['down', 1, 100, 200], ['up', 1, 260, 190]], 'previous'],
  ['a short move', [['down', 1, 300, 200], ['up', 1, 260, 200]], null],
  ['a tap', [['down', 1, 300, 200], ['up', 1, 300, 200]], null],
  ['a vertical move', [['down', 1, 300, 100], ['up', 1, 290, 400]], null],
  ['a steep diagonal', [['down', 1, 300, 100], ['up', 1, 200, 180]], null],
  ['a lift without a start', [['up', 1, 100, 100]], null],
  ['a move the browser took over', [['down', 1, 300, 200], ['cancel', 1, 0, 0], ['up', 1, 100, 200]], null],
  [
    'a pinch',
    [['down', 1, 300, 200], ['down', 2, 400, 200], ['up', 2, 600, 200], ['up', 1, 100, 200]],
    null,
  ],
];

describe('SwipeTracker', () => {
  it.each(GESTURES)('%s', (_label, steps, expected) => {
    const tracker = new SwipeTracker();
    let last: SwipeCommand = null;
    for (const [kind, id, x, y] of steps) {
      if (kind === 'down') tracker.down(id, x, y);
      else if (kind === 'up') last = tracker.up(id, x, y);
      else tracker.cancel(id);
    }
    expect(last).toBe(expected);
  });

  it('takes a swipe again once every finger of a pinch is up', () => {
    const tracker = new SwipeTracker();
    tracker.down(1, 300, 200);
    tracker.down(2, 400, 200);
    expect(tracker.up(1, 100, 200)).toBeNull();
    expect(tracker.up(2, 600, 200)).toBeNull();
    tracker.down(3, 300, 200);
    expect(tracker.up(3, 100, 200)).toBe('next');
  });
});
