// The settings: time per picture, order, shuffle, sound, subfolders and fade, and where each is
// kept. The four preferences live under their own key; the fade switch and the order live with
// the remembered show. The show follows the interval, order and shuffle as they change.

import { DEFAULT_PREFERENCES, isValidInterval, readPreferences, savePreferences } from '../model/preferences';
import type { ShowOrder } from '../model/order';
import type { RememberedShow } from '../model/show-memory';
import type { LocalStore } from '../model/storage';

export const INTERVAL_ERROR = 'Enter a time from 1 to 3600 seconds.';

/** Told of every change that a running show must apply at once. */
export interface PlaybackFollower {
  intervalChanged(seconds: number): void;
  shuffleChanged(shuffle: boolean): void;
  orderChanged?(order: ShowOrder): void;
}

export class Settings {
  #recursive = $state(DEFAULT_PREFERENCES.recursive);
  #shuffle = $state(DEFAULT_PREFERENCES.shuffle);
  #muted = $state(DEFAULT_PREFERENCES.muted);
  #intervalSeconds = $state(DEFAULT_PREFERENCES.interval);
  /** What the "Time per photo" field holds, valid or not. */
  #intervalText = $state(String(DEFAULT_PREFERENCES.interval));
  #intervalError = $state('');
  /** "Fade between pictures", as the user set it. */
  #fade = $state(false);
  /** "Play when a folder is chosen", kept with the remembered show. */
  #autoplay = $state(false);
  #order = $state<ShowOrder>('name');

  readonly #storage: LocalStore;
  readonly #remembered: RememberedShow;
  readonly #followers: PlaybackFollower[] = [];

  constructor(storage: LocalStore, remembered: RememberedShow) {
    this.#storage = storage;
    this.#remembered = remembered;
  }

  get recursive(): boolean {
    return this.#recursive;
  }

  get shuffle(): boolean {
    return this.#shuffle;
  }

  get muted(): boolean {
    return this.#muted;
  }

  get intervalSeconds(): number {
    return this.#intervalSeconds;
  }

  get intervalText(): string {
    return this.#intervalText;
  }

  get intervalError(): string {
    return this.#intervalError;
  }

  get fade(): boolean {
    return this.#fade;
  }

  get autoplay(): boolean {
    return this.#autoplay;
  }

  /** The order the show follows while shuffle is off. */
  get order(): ShowOrder {
    return this.#order;
  }

  /** Reads what is stored; once, when the page starts. */
  load(): void {
    const preferences = readPreferences(this.#storage);
    this.#recursive = preferences.recursive;
    this.#shuffle = preferences.shuffle;
    this.#muted = preferences.muted;
    this.#intervalSeconds = preferences.interval;
    this.#intervalText = String(preferences.interval);
    this.#fade = this.#remembered.fade;
    this.#autoplay = this.#remembered.autoplay;
    this.#order = this.#remembered.order;
  }

  follow(follower: PlaybackFollower): void {
    this.#followers.push(follower);
  }

  setIntervalText(text: string): void {
    this.#intervalText = text;
    const seconds = text.trim() === '' ? Number.NaN : Number(text);
    if (!isValidInterval(seconds)) {
      this.#intervalError = INTERVAL_ERROR;
      return;
    }
    this.#intervalError = '';
    this.#intervalSeconds = seconds;
    for (const follower of this.#followers) follower.intervalChanged(seconds);
    this.#save();
  }

  setShuffle(shuffle: boolean): void {
    this.#shuffle = shuffle;
    for (const follower of this.#followers) follower.shuffleChanged(shuffle);
    this.#save();
  }

  /** The "Video sound" switch is on when videos are not muted. */
  setSound(on: boolean): void {
    this.#muted = !on;
    this.#save();
  }

  /** Takes effect at the next choice or refresh. */
  setRecursive(recursive: boolean): void {
    this.#recursive = recursive;
    this.#save();
  }

  setFade(on: boolean): void {
    this.#fade = on;
    this.#remembered.setFade(on);
  }

  setAutoplay(on: boolean): void {
    this.#autoplay = on;
    this.#remembered.setAutoplay(on);
  }

  setOrder(order: ShowOrder): void {
    if (order === this.#order) return;
    this.#order = order;
    this.#remembered.setOrder(order);
    for (const follower of this.#followers) follower.orderChanged?.(order);
  }

  #save(): void {
    savePreferences(this.#storage, {
      recursive: this.#recursive,
      shuffle: this.#shuffle,
      muted: this.#muted,
      interval: this.#intervalSeconds,
    });
  }
}
