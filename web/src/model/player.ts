// The slideshow model: which item is shown, for how long, in what order, and what went wrong.
// Every report from a view carries the generation it was made for; stale ones are ignored.

import type { MediaItem } from '../api/types';
import { systemTimers, type TimerHandle, type Timers } from './timers';

type TimerPurpose = 'watchdog' | 'photo' | 'error';

export const WATCHDOG_MS = 30_000;
export const ERROR_SKIP_MS = 2_000;

/** What went wrong with the current item; the page decides what to offer by this, not by text. */
export type PlayerErrorKind = 'stalled' | 'permission' | 'image' | 'video' | 'codec';

export const PLAYER_ERROR_TEXT: Readonly<Record<PlayerErrorKind, string>> = Object.freeze({
  stalled: 'This file stopped loading. Try again or skip it.',
  permission: 'Playback needs your permission. Press Play to continue.',
  image: 'The browser could not display this image. It may be missing or damaged.',
  video: 'The browser cannot play this MP4. The file may be missing, damaged, or use an unsupported codec.',
  codec: 'The browser cannot play this MP4. It may use an unsupported codec.',
});

export interface PictureTime {
  left: number;
  total: number;
  running: boolean;
}

export class Player {
  /** Called after every change the page shows; the page attaches its redraw here. */
  changed: () => void = () => {};

  #items: readonly MediaItem[];
  readonly #random: () => number;
  readonly #timers: Timers;
  #shuffle: boolean;
  #index: number;
  #generation = 0;
  #playing = false;
  #ready = false;
  #error: PlayerErrorKind | null = null;
  #exhausted = false;
  #interval = 5;
  /** Time left on the timer of the current purpose, kept across a pause. */
  #remaining = WATCHDOG_MS;
  #started = 0;
  #timer: TimerHandle | null = null;
  #purpose: TimerPurpose = 'watchdog';
  /** The current video ended while paused; resuming moves on. */
  #finished = false;
  /** Items that failed since the last successful load; stopping needs every one of them. */
  readonly #failed = new Set<number>();
  /** Indices shown, in order, and where the current one sits in it. */
  readonly #history: number[];
  #cursor = 0;
  /** The cycle's order; the indices from `#next` on are still to come. */
  #order: number[] = [];
  /** Read forward rather than shifted, which would move the whole list at every step. */
  #next = 0;

  /**
   * A player paused on `items[start]`: the first item, unless a saved place says otherwise.
   * Shuffling applies from the next item on.
   */
  constructor(
    items: readonly MediaItem[],
    shuffle = false,
    random: () => number = Math.random,
    timers: Timers = systemTimers,
    start = 0,
  ) {
    this.#items = items;
    this.#shuffle = shuffle;
    this.#random = random;
    this.#timers = timers;
    this.#index = Number.isInteger(start) && start > 0 && start < items.length ? start : 0;
    this.#history = [this.#index];
    // In order, a show resumed part-way finishes the cycle it was in: what came before was seen.
    if (shuffle) this.#rebuild();
    else for (let i = this.#index + 1; i < items.length; i++) this.#order.push(i);
  }

  get item(): MediaItem | undefined {
    return this.#items[this.#index];
  }

  get index(): number {
    return this.#index;
  }

  /** Raised at every transition; views stamp their reports with it. */
  get generation(): number {
    return this.#generation;
  }

  get playing(): boolean {
    return this.#playing;
  }

  /** The current item has loaded (picture) or progressed (video). */
  get ready(): boolean {
    return this.#ready;
  }

  get errorKind(): PlayerErrorKind | null {
    return this.#error;
  }

  /** The message about the current item, empty when all is well. */
  get error(): string {
    return this.#error ? PLAYER_ERROR_TEXT[this.#error] : '';
  }

  /** Every item failed in a row; play is refused until `retry`. */
  get exhausted(): boolean {
    return this.#exhausted;
  }

  get canPrevious(): boolean {
    return this.#cursor > 0;
  }

  get interval(): number {
    return this.#interval;
  }

  get shuffle(): boolean {
    return this.#shuffle;
  }

  /**
   * The time the shown picture has left before the show moves on, and its whole time, in ms;
   * `running` while it counts down. Null while there is no such time: a video, a picture still
   * loading, an error.
   */
  get pictureTime(): PictureTime | null {
    if (this.#purpose !== 'photo' || !this.#ready || this.#error || this.item?.kind !== 'image') return null;
    const total = this.#interval * 1000;
    const running = this.#timer !== null;
    const spent = running ? this.#timers.now() - this.#started : 0;
    return { left: Math.min(total, Math.max(0, this.#remaining - spent)), total, running };
  }

  /** The item `next` will show, or undefined while that is still undrawn. */
  peekNext(): MediaItem | undefined {
    if (this.#cursor < this.#history.length - 1) return this.#items[this.#history[this.#cursor + 1]];
    if (this.#next < this.#order.length) return this.#items[this.#order[this.#next]];
    if (!this.#shuffle) return this.#items[0];
    // A fresh shuffled cycle is still undrawn, unless there is only one thing it can hold.
    return this.#items.length === 1 ? this.#items[0] : undefined;
  }

  play(): void {
    if (!this.item || this.#exhausted || this.#playing) return;
    if (this.#error === 'permission') this.#error = null;
    if (this.#finished) {
      // The video ended while paused: resuming moves on rather than replaying it.
      this.#playing = true;
      this.next();
      return;
    }
    this.#playing = true;
    this.#arm();
    this.changed();
  }

  pause(): void {
    if (this.#playing && this.#timer !== null) {
      this.#remaining = Math.max(0, this.#remaining - (this.#timers.now() - this.#started));
    }
    this.#playing = false;
    this.#clear();
    this.changed();
  }

  /** The browser refused to start a video (autoplay policy). */
  blocked(generation: number): void {
    if (generation !== this.#generation) return;
    this.pause();
    this.#error = 'permission';
    this.changed();
  }

  next(): void {
    if (!this.item) return;
    if (this.#cursor < this.#history.length - 1) {
      this.#cursor += 1;
      this.#transition(this.#history[this.#cursor]);
      return;
    }
    if (this.#next >= this.#order.length) {
      this.#order = this.#items.map((_, i) => i);
      this.#next = 0;
      if (this.#shuffle) this.#shuffleList(this.#order);
      // A new cycle never opens with the item that closed the last one.
      if (this.#order.length > 1 && this.#order[0] === this.#index) {
        [this.#order[0], this.#order[1]] = [this.#order[1], this.#order[0]];
      }
    }
    const target = this.#order[this.#next++] ?? this.#index;
    this.#history.push(target);
    this.#cursor += 1;
    this.#transition(target);
  }

  previous(): void {
    if (!this.canPrevious) return;
    this.#cursor -= 1;
    this.#transition(this.#history[this.#cursor]);
  }

  setShuffle(shuffle: boolean): void {
    this.#shuffle = shuffle;
    // Steps already taken forward were drawn under the old order; they no longer apply.
    this.#history.length = this.#cursor + 1;
    this.#rebuild();
    this.changed();
  }

  /**
   * Replaces the sequence with `items`, the same items in another order. The item on show
   * stays, and the show goes on from it in the new order; with `restart`, it starts over on
   * the new first item instead, as a fresh show would.
   */
  reorder(items: readonly MediaItem[], restart = false): void {
    const position = new Map<string, number>();
    items.forEach((item, i) => position.set(item.id, i));
    const moved = (i: number) => position.get(this.#items[i]?.id ?? '') ?? -1;
    const current = moved(this.#index);
    const failed = [...this.#failed].map(moved).filter((i) => i >= 0);
    // Steps taken before stay reachable with Previous; those ahead were drawn in the old order.
    const history = this.#history
      .slice(0, this.#cursor + 1)
      .map(moved)
      .filter((i) => i >= 0);
    const rest = this.#order.slice(this.#next).map(moved);
    this.#items = items;
    this.#failed.clear();
    for (const i of failed) this.#failed.add(i);
    if (restart || current < 0) {
      this.#history.length = 0;
      this.#history.push(0);
      this.#cursor = 0;
      this.#index = 0;
      this.#rebuild();
      this.#transition(0);
      return;
    }
    this.#history.length = 0;
    this.#history.push(...history);
    this.#cursor = this.#history.length - 1;
    this.#index = current;
    if (this.#shuffle && rest.every((i) => i >= 0)) {
      // A shuffled cycle keeps what it still has to show; the order does not decide it.
      this.#order = rest;
      this.#next = 0;
    } else {
      // In order, the cycle runs on from the item to the end; the next one starts at the top.
      this.#order = [];
      for (let i = current + 1; i < items.length; i++) this.#order.push(i);
      this.#next = 0;
    }
    this.changed();
  }

  setInterval(seconds: number): void {
    if (!Number.isFinite(seconds) || seconds < 1 || seconds > 3600) return;
    this.#interval = seconds;
    if (this.item?.kind === 'image' && this.#ready && !this.#error) {
      this.#remaining = seconds * 1000;
      this.#arm();
    }
    this.changed();
  }

  loaded(generation: number): void {
    if (generation !== this.#generation || this.#error) return;
    this.#ready = true;
    this.#failed.clear();
    if (this.item?.kind === 'image') {
      this.#purpose = 'photo';
      this.#remaining = this.#interval * 1000;
      this.#arm();
    }
    this.changed();
  }

  progress(generation: number): void {
    if (generation !== this.#generation || this.item?.kind !== 'video') return;
    this.#ready = true;
    this.#failed.clear();
    this.#error = null;
    this.#purpose = 'watchdog';
    this.#remaining = WATCHDOG_MS;
    this.#arm();
    this.changed();
  }

  ended(generation: number): void {
    if (generation !== this.#generation) return;
    this.#clear();
    this.#finished = true;
    if (this.#playing) this.next();
    else this.changed();
  }

  fail(generation: number, kind: PlayerErrorKind): void {
    if (generation !== this.#generation || this.#error) return;
    this.#error = kind;
    this.#failed.add(this.#index);
    this.#purpose = 'error';
    this.#remaining = ERROR_SKIP_MS;
    // Counting distinct items, not failures: the same broken file met twice (going back, or
    // a shuffled cycle) must not stop a show whose other files were never tried.
    if (this.#failed.size >= this.#items.length) {
      this.#exhausted = true;
      this.#clear(); // first, so that pausing does not count the pending timer's time
      this.pause();
    } else {
      this.#arm();
    }
    this.changed();
  }

  /** Starts over on the current item after playback stopped. */
  retry(): void {
    this.#failed.clear();
    this.#exhausted = false;
    this.#transition(this.#index);
  }

  destroy(): void {
    this.#clear();
  }

  #transition(index: number): void {
    this.#clear();
    this.#index = index;
    this.#generation += 1;
    this.#ready = false;
    this.#finished = false;
    this.#error = null;
    this.#purpose = 'watchdog';
    this.#remaining = WATCHDOG_MS;
    this.#arm();
    this.changed();
  }

  /** The rest of the cycle from the current item: ascending and wrapping, or shuffled. */
  #rebuild(): void {
    const n = this.#items.length;
    const others: number[] = [];
    if (this.#shuffle) {
      // Shuffled from ascending order, so that a seed always gives the same cycle.
      for (let i = 0; i < n; i++) if (i !== this.#index) others.push(i);
      this.#shuffleList(others);
    } else {
      for (let i = this.#index + 1; i < n; i++) others.push(i);
      for (let i = 0; i < this.#index && i < n; i++) others.push(i);
    }
    this.#order = others;
    this.#next = 0;
  }

  #clear(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }

  /** One timer at most, and only while playing. */
  #arm(): void {
    this.#clear();
    if (!this.#playing || !this.item) return;
    const generation = this.#generation;
    this.#started = this.#timers.now();
    this.#timer = this.#timers.setTimeout(
      () => {
        this.#timer = null;
        if (generation !== this.#generation || !this.#playing) return;
        if (this.#purpose === 'watchdog') this.fail(generation, 'stalled');
        else this.next();
      },
      Math.max(0, this.#remaining),
    );
  }

  /** Fisher–Yates. */
  #shuffleList(list: number[]): void {
    for (let r = list.length - 1; r >= 1; r--) {
      const a = Math.floor(this.#random() * (r + 1));
      [list[r], list[a]] = [list[a], list[r]];
    }
  }
}
