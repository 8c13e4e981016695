// The screen around the show: reduced motion, the pointer at rest, fullscreen, the page's
// visibility, the wake lock, and the fade from one picture to the next. It follows the show
// through `showChanged` and never touches the player.

import { PointerIdle } from '../model/pointer-idle';
import type { Timers } from '../model/timers';
import { ScreenWake, type WakeRequest } from '../model/wake-lock';
import type { Notice } from './notice.svelte';
import type { Settings } from './settings.svelte';

export const FULLSCREEN_UNAVAILABLE = 'Fullscreen is not available in this browser.';

/** The document's fullscreen, behind the page's one toggle. */
export interface Fullscreen {
  active(): boolean;
  enter(): Promise<void>;
  exit(): Promise<void>;
}

const NO_FULLSCREEN: Fullscreen = {
  active: () => false,
  enter: () => Promise.reject(new Error('no fullscreen')),
  exit: () => Promise.resolve(),
};

/** What the screen needs to know of the show after each of its changes. */
export interface ShownItem {
  /** "" without a catalog. */
  catalogId: string;
  generation: number;
  /** The media URL of the current item when it is a picture, otherwise "". */
  picture: string;
  ready: boolean;
  failed: boolean;
  playing: boolean;
}

export interface ScreenDeps {
  timers: Timers;
  settings: Settings;
  notice: Notice;
  wakeLock?: WakeRequest;
  fullscreen?: Fullscreen;
}

export class Screen {
  /** The system asks for reduced motion; then nothing fades, whatever the switch says. */
  #reducedMotion = $state(false);
  /** The pointer rests over a playing show and is hidden. */
  #pointerHidden = $state(false);
  /** The picture the current one fades in over, "" when it does not fade. */
  #fadeFrom = $state('');

  readonly #settings: Settings;
  readonly #notice: Notice;
  readonly #wake: ScreenWake;
  readonly #fullscreen: Fullscreen;
  readonly #pointer: PointerIdle;
  #mounted = false;
  #hidden = false;
  #playing = false;
  /** The catalog and generation on screen, and the URL of its picture once that has loaded. */
  #shownCatalog = '';
  #shownGeneration = -1;
  #shownPicture = '';

  constructor(deps: ScreenDeps) {
    this.#settings = deps.settings;
    this.#notice = deps.notice;
    this.#wake = new ScreenWake(deps.wakeLock ?? null);
    this.#fullscreen = deps.fullscreen ?? NO_FULLSCREEN;
    this.#pointer = new PointerIdle(deps.timers, (hidden) => (this.#pointerHidden = hidden));
  }

  get reducedMotion(): boolean {
    return this.#reducedMotion;
  }

  get pointerHidden(): boolean {
    return this.#pointerHidden;
  }

  get fadeFrom(): string {
    return this.#fadeFrom;
  }

  get fullscreenActive(): boolean {
    return this.#fullscreen.active();
  }

  mount(): void {
    this.#mounted = true;
    this.#keepAwake();
  }

  teardown(): void {
    this.#mounted = false;
    this.#wake.want(false);
    this.#pointer.destroy();
  }

  setReducedMotion(reduced: boolean): void {
    this.#reducedMotion = reduced;
  }

  visibilityChanged(hidden: boolean): void {
    this.#hidden = hidden;
    this.#keepAwake();
  }

  pointerMoved(x: number, y: number): void {
    this.#pointer.moved(x, y);
  }

  /** A click, touch or key anywhere brings the pointer back. */
  userActed(): void {
    this.#pointer.activity();
  }

  /** Leaves fullscreen when in it, otherwise asks for it; a refusal is told in the notice. */
  async toggleFullscreen(): Promise<void> {
    if (this.#fullscreen.active()) {
      await this.#fullscreen.exit().catch(() => {});
      return;
    }
    try {
      await this.#fullscreen.enter();
    } catch {
      this.#notice.show(FULLSCREEN_UNAVAILABLE);
    }
  }

  showChanged(show: ShownItem): void {
    this.#playing = show.playing;
    this.#keepAwake();
    this.#pointer.setPlaying(show.playing);
    this.#trackFade(show);
  }

  /** The picture of `generation` has faded in; what lay under it goes. */
  fadeDone(generation: number): void {
    if (generation === this.#shownGeneration) this.#fadeFrom = '';
  }

  /** The screen stays on while the show plays in a visible page. */
  #keepAwake(): void {
    this.#wake.want(this.#mounted && this.#playing && !this.#hidden);
  }

  /**
   * A picture fades in over the picture before it, and only over one of the same catalog that
   * was on screen: never from or to a video, an error or the empty stage.
   */
  #trackFade(show: ShownItem): void {
    if (show.catalogId !== this.#shownCatalog || show.generation !== this.#shownGeneration) {
      const before = show.catalogId === this.#shownCatalog ? this.#shownPicture : '';
      this.#shownCatalog = show.catalogId;
      this.#shownGeneration = show.generation;
      this.#shownPicture = '';
      this.#fadeFrom = show.picture && this.#settings.fade && !this.#reducedMotion ? before : '';
    }
    if (show.failed) this.#fadeFrom = '';
    if (show.picture && show.ready && !show.failed) this.#shownPicture = show.picture;
  }
}
