// Floats the show's controls in and out over a fullscreen picture: in at any activity, out after
// a quiet while of a playing show; a paused show, or one with something to tell, keeps them.

import type { TimerHandle, Timers } from './timers';

export const CONTROLS_IDLE_MS = 3_000;

export class ControlsIdle {
  readonly #timers: Timers;
  readonly #changed: (shown: boolean) => void;
  #active = false;
  #playing = false;
  #held = false;
  #shown = true;
  #last = 0;
  #timer: TimerHandle | null = null;

  /** `changed` hears every change of the shown state. */
  constructor(timers: Timers, changed: (shown: boolean) => void) {
    this.#timers = timers;
    this.#changed = changed;
  }

  get shown(): boolean {
    return this.#shown;
  }

  /** Out of fullscreen the controls are part of the page and always shown. */
  setActive(active: boolean): void {
    if (active === this.#active) return;
    this.#active = active;
    this.activity();
  }

  setPlaying(playing: boolean): void {
    if (playing === this.#playing) return;
    this.#playing = playing;
    // Starting to play counts from now; pausing brings them back to stay.
    this.activity();
  }

  /** Something the user must see (an error on the stage) keeps the controls up while it lasts. */
  setHeld(held: boolean): void {
    if (held === this.#held) return;
    this.#held = held;
    this.activity();
  }

  /** A pointer move, a click or a key: the controls come in and stay for the quiet time. */
  activity(): void {
    this.#last = this.#timers.now();
    this.#set(true);
    if (this.#hides()) {
      if (this.#timer === null) this.#arm(CONTROLS_IDLE_MS);
    } else {
      this.#clear();
    }
  }

  /** A tap on the picture: out when they are in, in when they are out. */
  toggle(): void {
    if (!this.#active) return;
    if (!this.#shown) {
      this.activity();
      return;
    }
    this.#clear();
    this.#set(false);
  }

  destroy(): void {
    this.#clear();
  }

  #hides(): boolean {
    return this.#active && this.#playing && !this.#held;
  }

  // One timer, not one per move: when it fires early it waits out the rest of the quiet time.
  #arm(ms: number): void {
    this.#clear();
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = null;
      if (!this.#hides()) return;
      const quiet = this.#timers.now() - this.#last;
      if (quiet >= CONTROLS_IDLE_MS) this.#set(false);
      else this.#arm(CONTROLS_IDLE_MS - quiet);
    }, ms);
  }

  #clear(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #set(shown: boolean): void {
    if (shown === this.#shown) return;
    this.#shown = shown;
    this.#changed(shown);
  }
}
