// Tells a tap on the stage from a swipe, a pinch or a long press, and what a tap means where
// it lands.

/** A finger that moves further than this is a drag or a swipe, not a tap. */
export const TAP_SLOP_PX = 12;
/** A finger held longer than this is a long press, which belongs to the browser. */
export const TAP_MAX_MS = 600;

export type TapCommand = 'previous' | 'toggle' | 'next';

/**
 * `across` is where the tap landed, from 0 at the stage's left edge to 1 at its right: the
 * outer fifths step back and forward, the middle plays or pauses. Outside the stage, nothing.
 */
export function tapCommand(across: number): TapCommand | null {
  if (!(across >= 0 && across <= 1)) return null;
  if (across < 0.2) return 'previous';
  if (across > 0.8) return 'next';
  return 'toggle';
}

export class TapTracker {
  readonly #now: () => number;
  readonly #touches = new Map<number, { x: number; y: number; at: number }>();
  /** More than one finger took part: a pinch or a two-finger gesture, never a tap. */
  #several = false;

  constructor(now: () => number = () => Date.now()) {
    this.#now = now;
  }

  down(id: number, x: number, y: number): void {
    this.#touches.set(id, { x, y, at: this.#now() });
    if (this.#touches.size > 1) this.#several = true;
  }

  /** True when the finger lifted at (x, y) made a tap. */
  up(id: number, x: number, y: number): boolean {
    const start = this.#touches.get(id);
    const several = this.#several;
    this.cancel(id);
    if (!start || several) return false;
    if (Math.abs(x - start.x) > TAP_SLOP_PX || Math.abs(y - start.y) > TAP_SLOP_PX) return false;
    return this.#now() - start.at <= TAP_MAX_MS;
  }

  cancel(id: number): void {
    this.#touches.delete(id);
    if (this.#touches.size === 0) this.#several = false;
  }
}
