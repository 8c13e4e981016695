// Warms the browser's cache with the picture that comes next, one picture at a time.

import { mediaUrl } from '../api/client';
import type { Catalog } from '../api/types';
import type { Player } from './player';

/** A detached image element, loading from the moment it gets its source. */
export interface PreloadImage {
  removeAttribute(name: 'src'): void;
}

/** The URL of the picture `next` will show, or "" when that is a video or still undrawn. */
export function preloadTarget(catalog: Catalog | null, player: Player): string {
  if (!catalog) return '';
  const next = player.peekNext();
  return next?.kind === 'image' ? mediaUrl(catalog.catalogId, next.id) : '';
}

export class Preloader {
  readonly #makeImage: (url: string) => PreloadImage;
  #image: PreloadImage | null = null;
  #url = '';

  constructor(makeImage: (url: string) => PreloadImage) {
    this.#makeImage = makeImage;
  }

  get url(): string {
    return this.#url;
  }

  /** Preloads `target` unless it already is; "" preloads nothing. */
  load(target: string): void {
    if (target === this.#url) return;
    this.drop();
    this.#url = target;
    if (target) this.#image = this.#makeImage(target);
  }

  /** Takes the source away so that the browser stops fetching a picture nobody will see. */
  drop(): void {
    this.#image?.removeAttribute('src');
    this.#image = null;
    this.#url = '';
  }
}
