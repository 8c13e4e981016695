// The live region's text. What the user does to the show (keys, buttons, taps, swipes, a new
// folder) is told: the item moved to and the status if it changed. What the show does by
// itself (the next picture when the time is up, the skip after a failure) is not, except that
// an item failing or the show stopping is always told.

import { announcement, itemWords, showStatus, type ShowStatus } from '../model/announce';
import type { ShowSession } from './show-session.svelte';

export const EMPTY_FOLDER_WORDS = 'This folder is empty.';

interface Said {
  status: ShowStatus;
  /** The catalog and generation shown: a new one is a move, even to the same item. */
  item: string;
}

export class Announcer {
  #text = $state('');
  readonly #session: ShowSession;
  /** What the listener knows of the show. */
  #known: Said = { status: 'none', item: '' };
  #settling = false;
  /** A screen reader may skip a text equal to the last; alternate a trailing space. */
  #flip = false;

  constructor(session: ShowSession) {
    this.#session = session;
    session.follow({
      showChanged: () => this.#changed(),
      acted: () => this.#acted(),
    });
  }

  get text(): string {
    return this.#text;
  }

  #now(): Said {
    const view = this.#session.view;
    const catalog = this.#session.catalog;
    return { status: showStatus(view), item: catalog ? catalog.catalogId + ':' + view.generation : '' };
  }

  #changed(): void {
    const now = this.#now();
    if (now.status !== this.#known.status && (now.status === 'failed' || now.status === 'stopped')) {
      this.#say(announcement({ status: now.status }));
      this.#known = { ...this.#known, status: now.status };
    }
    // Changes the show made by itself pass unsaid, once the turn that made them is over.
    if (!this.#settling) {
      this.#settling = true;
      queueMicrotask(() => {
        this.#settling = false;
        this.#known = this.#now();
      });
    }
  }

  #acted(): void {
    const now = this.#now();
    const parts: { status?: ShowStatus; item?: string } = {};
    if (now.status !== this.#known.status) parts.status = now.status;
    if (now.item !== this.#known.item) parts.item = this.#itemWords();
    this.#known = now;
    const text = announcement(parts);
    if (text) this.#say(text);
  }

  #itemWords(): string {
    const view = this.#session.view;
    const catalog = this.#session.catalog;
    if (!catalog) return '';
    if (!view.item) return EMPTY_FOLDER_WORDS;
    return itemWords(view.item, view.index, catalog.items.length);
  }

  #say(text: string): void {
    this.#flip = !this.#flip;
    this.#text = this.#flip ? text : text + '\u00a0';
  }
}
