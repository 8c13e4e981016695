// Keeps a video element's playback in step with the player, and tells a refused start
// (autoplay policy) apart from a video the browser cannot play at all.

/** The part of a video element that `sync` drives. */
export interface Playable {
  play(): Promise<void> | void;
  pause(): void;
}

export class VideoSync {
  request = 0;
  active = true;
  wantsPlay = false;

  readonly #blocked: () => void;
  readonly #failed: () => void;

  constructor(blocked: () => void, failed: () => void) {
    this.#blocked = blocked;
    this.#failed = failed;
  }

  /** Resolves once the outcome of this request has been handled. */
  async sync(video: Playable, play: boolean): Promise<void> {
    const request = ++this.request;
    this.wantsPlay = play;
    if (!play) {
      video.pause();
      return;
    }
    try {
      await video.play();
    } catch (refusal) {
      // A refusal that a later request, a pause or teardown has overtaken says nothing now.
      if (!this.active || request !== this.request || !this.wantsPlay) return;
      const name = (refusal as { name?: unknown } | null)?.name;
      if (name === 'AbortError') return;
      if (name === 'NotAllowedError') this.#blocked();
      else this.#failed();
    }
  }

  destroy(): void {
    this.active = false;
    this.request += 1;
  }
}
