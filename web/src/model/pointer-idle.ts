// Hides the pointer over the stage while the show plays and the pointer rests.

import type { TimerHandle, Timers } from './timers';

export const POINTER_IDLE_MS = 3_000;

export class PointerIdle {
  readonly #timers: Timers;
  readonly #shown: (hidden: boolean) => void;
  #playing = false;
  #hidden = false;
  #last = 0;
  #x = Number.NaN;
  #y = Number.NaN;
  #timer: TimerHandle | null = null;

  /** `shown` hears every change of the hidden state. */
  constructor(timers: Timers, shown: (hidden: boolean) => void) {
    this.#timers = timers;
    this.#shown = shown;
  }

  /** Paused, the pointer never hides. */
  setPlaying(playing: boolean): void {
    if (playing === this.#playing) return;
    this.#playing = playing;
    if (playing) {
      this.#last = this.#timers.now();
      this.#arm(POINTER_IDLE_MS);
    } else {
      this.#clear();
      this.#show();
    }
  }

  /** A pointer move to (x, y); one that does not move (sent on layout changes) is no activity. */
  moved(x: number, y: number): void {
    if (x === this.#x && y === this.#y) return;
    this.#x = x;
    this.#y = y;
    this.activity();
  }

  /** A click, a touch or a key: the pointer comes back at once. */
  activity(): void {
    this.#last = this.#timers.now();
    this.#show();
    if (this.#playing && this.#timer === null) this.#arm(POINTER_IDLE_MS);
  }

  destroy(): void {
    this.#clear();
  }

  // One timer, not one per move: when it fires early it waits out the rest of the quiet time.
  #arm(ms: number): void {
    this.#clear();
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = null;
      if (!this.#playing) return;
      const quiet = this.#timers.now() - this.#last;
      if (quiet >= POINTER_IDLE_MS) this.#hide();
      else this.#arm(POINTER_IDLE_MS - quiet);
    }, ms);
  }

  #clear(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #show(): void {
    if (!this.#hidden) return;
    this.#hidden = false;
    this.#shown(false);
  }

  #hide(): void {
    if (this.#hidden) return;
    this.#hidden = true;
    this.#shown(true);
  }
}
