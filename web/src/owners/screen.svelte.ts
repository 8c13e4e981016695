// The screen around the show: reduced motion, the pointer at rest, fullscreen, the page's
// visibility, the wake lock, the fade from one picture to the next, and the controls floating
// over a fullscreen picture. It follows the show
// through `showChanged` and never touches the player.

import { ControlsIdle } from '../model/controls-idle';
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
  /** The document is in fullscreen, as last told by the browser. */
  #fullscreenOn = $state(false);
  /** The fullscreen controls are floated in. */
  #controlsUp = $state(true);

  readonly #settings: Settings;
  readonly #notice: Notice;
  readonly #wake: ScreenWake;
  readonly #fullscreen: Fullscreen;
  readonly #pointer: PointerIdle;
  readonly #controls: ControlsIdle;
  /** Where the pointer was last seen; a move event to the same place is no activity. */
  #pointerX = Number.NaN;
  #pointerY = Number.NaN;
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
    this.#controls = new ControlsIdle(deps.timers, (shown) => (this.#controlsUp = shown));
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

  /** The page is laid out picture-only: the document is in fullscreen. */
  get fullscreenLayout(): boolean {
    return this.#fullscreenOn;
  }

  /**
   * The transport is in view: always outside fullscreen; in it, after activity, while paused,
   * while the stage shows an error and while there is a notice. What floats with the controls
   * follows this.
   */
  get controlsShown(): boolean {
    return !this.#fullscreenOn || this.#controlsUp || this.#notice.text !== '';
  }

  mount(): void {
    this.#mounted = true;
    this.#keepAwake();
  }

  teardown(): void {
    this.#mounted = false;
    this.#wake.want(false);
    this.#pointer.destroy();
    this.#controls.destroy();
  }

  setReducedMotion(reduced: boolean): void {
    this.#reducedMotion = reduced;
  }

  visibilityChanged(hidden: boolean): void {
    this.#hidden = hidden;
    this.#keepAwake();
  }

  /** `touch`: a finger's move, which shows nothing; a tap or a swipe decides. */
  pointerMoved(x: number, y: number, touch = false): void {
    this.#pointer.moved(x, y);
    if (touch || (x === this.#pointerX && y === this.#pointerY)) return;
    this.#pointerX = x;
    this.#pointerY = y;
    this.#controls.activity();
  }

  /**
   * A click, touch or key anywhere brings the pointer back, and the controls too, except for
   * a touch on the stage: that one's tap shows or hides them.
   */
  userActed(stageTouch = false): void {
    this.#pointer.activity();
    if (!stageTouch) this.#controls.activity();
  }

  /** A tap on the fullscreen picture shows or hides the controls. */
  tapped(): void {
    this.#controls.toggle();
  }

  /** The browser entered or left fullscreen, by the page's toggle or by its own means (Escape). */
  fullscreenChanged(): void {
    this.#fullscreenOn = this.#fullscreen.active();
    this.#controls.setActive(this.#fullscreenOn);
  }

  /** Leaves fullscreen when in it, otherwise asks for it; a refusal is told in the notice. */
  async toggleFullscreen(): Promise<void> {
    if (this.#fullscreen.active()) {
      await this.#fullscreen.exit().catch(() => {});
      this.fullscreenChanged();
      return;
    }
    try {
      await this.#fullscreen.enter();
    } catch {
      this.#notice.show(FULLSCREEN_UNAVAILABLE);
    }
    this.fullscreenChanged();
  }

  showChanged(show: ShownItem): void {
    this.#playing = show.playing;
    this.#keepAwake();
    this.#pointer.setPlaying(show.playing);
    this.#controls.setPlaying(show.playing);
    this.#controls.setHeld(show.failed);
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
