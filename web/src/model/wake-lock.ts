// Keeps the screen on while the show plays, through the browser's Screen Wake Lock.
// A browser without it, or one that refuses, changes nothing and shows nothing.

/** The part of a WakeLockSentinel the page uses. */
export interface WakeSentinel {
  release(): Promise<void>;
  addEventListener(type: 'release', listener: () => void): void;
}

/** Asks for a screen lock; null when the browser has no such thing. */
export type WakeRequest = (() => Promise<WakeSentinel>) | null;

export class ScreenWake {
  readonly #request: WakeRequest;
  #wanted = false;
  #sentinel: WakeSentinel | null = null;
  #asking = false;

  constructor(request: WakeRequest) {
    this.#request = request;
  }

  /** Whether the lock is held now; the browser may take it back by itself (hidden page). */
  get held(): boolean {
    return this.#sentinel !== null;
  }

  /** Holds the lock while `wanted`; called on every change, it only acts on a new wish. */
  want(wanted: boolean): void {
    if (wanted === this.#wanted) return;
    this.#wanted = wanted;
    if (wanted) void this.#take();
    else this.#giveBack();
  }

  async #take(): Promise<void> {
    if (!this.#request || this.#sentinel || this.#asking) return;
    this.#asking = true;
    let sentinel: WakeSentinel;
    try {
      sentinel = await this.#request();
    } catch {
      return; // refused (battery saver, policy, hidden page): the show goes on without it
    } finally {
      this.#asking = false;
    }
    if (!this.#wanted) {
      // Paused while the request was out.
      sentinel.release().catch(() => {});
      return;
    }
    this.#sentinel = sentinel;
    sentinel.addEventListener('release', () => {
      if (this.#sentinel === sentinel) this.#sentinel = null;
    });
  }

  #giveBack(): void {
    const sentinel = this.#sentinel;
    this.#sentinel = null;
    sentinel?.release().catch(() => {});
  }
}
