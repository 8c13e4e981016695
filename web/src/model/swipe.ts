// Tells a horizontal swipe on the stage from a vertical move, a tap or a pinch.

export const SWIPE_MIN_PX = 50;

export type SwipeCommand = 'next' | 'previous' | null;

export class SwipeTracker {
  readonly #touches = new Map<number, { x: number; y: number }>();
  /** More than one finger took part: a pinch or a two-finger gesture, never a swipe. */
  #several = false;

  down(id: number, x: number, y: number): void {
    this.#touches.set(id, { x, y });
    if (this.#touches.size > 1) this.#several = true;
  }

  /** The command of a finger lifted at (x, y): left goes to the next item, as in photo viewers. */
  up(id: number, x: number, y: number): SwipeCommand {
    const start = this.#touches.get(id);
    const several = this.#several;
    this.cancel(id);
    if (!start || several) return null;
    const dx = x - start.x;
    const dy = y - start.y;
    if (Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dx) < 2 * Math.abs(dy)) return null;
    return dx < 0 ? 'next' : 'previous';
  }

  /** The browser took the gesture over (scrolling, zoom) or the finger left. */
  cancel(id: number): void {
    this.#touches.delete(id);
    if (this.#touches.size === 0) this.#several = false;
  }
}
