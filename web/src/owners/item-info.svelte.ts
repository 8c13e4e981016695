// The info panel: whether it is open, and what is known of the items of the catalog on show.
// Each item's details are asked of the server once, the first time the panel shows that item,
// and kept until the catalog changes; sizes are what the browser measured as it showed them.
// Nothing here waits on the server: the show goes on while a request is under way.

import { SvelteMap } from 'svelte/reactivity';
import type { ApiClient } from '../api/client';
import {
  fileName,
  folderWithin,
  readDetails,
  type DetailsState,
  type ItemDetails,
  type MediaSize,
  type ShownInfo,
} from '../model/item-info';
import type { ShowSession } from './show-session.svelte';

export interface ItemInfoDeps {
  server: Pick<ApiClient, 'itemDetails'>;
  session: ShowSession;
}

export class ItemInfo {
  #open = $state(false);
  /** Per item of `#catalogId`; replaced, not cleared, so a late reply can tell it is stale. */
  #details = $state.raw(new SvelteMap<string, DetailsState>());
  #sizes = $state.raw(new SvelteMap<string, MediaSize>());
  #catalogId = '';
  /** The item the panel last looked up, so that one showing asks at most once. */
  #lookedUp = '';

  readonly #server: Pick<ApiClient, 'itemDetails'>;
  readonly #session: ShowSession;

  constructor(deps: ItemInfoDeps) {
    this.#server = deps.server;
    this.#session = deps.session;
    deps.session.follow({ showChanged: () => this.#sync() });
  }

  get open(): boolean {
    return this.#open;
  }

  /** Shows or hides the panel; it opens only over an item, but may always be closed. */
  toggle(): void {
    if (!this.#open && !this.#session.view.item) return;
    this.#open = !this.#open;
    this.#lookedUp = '';
    this.#sync();
  }

  get shown(): ShownInfo | null {
    const catalog = this.#session.catalog;
    const view = this.#session.view;
    const item = view.item;
    if (!catalog || !item || catalog.catalogId !== this.#catalogId) return null;
    return {
      name: fileName(item.name),
      folder: folderWithin(item.name) || (this.#session.chosenFolder?.name ?? ''),
      kind: item.kind,
      index: view.index,
      count: catalog.items.length,
      details: this.#details.get(item.id) ?? null,
      size: this.#sizes.get(item.id) ?? null,
    };
  }

  /** The browser has the picture, or the video's metadata, of `itemId` in `catalogId`. */
  measured(catalogId: string, itemId: string, size: MediaSize): void {
    if (catalogId === this.#catalogId) this.#sizes.set(itemId, size);
  }

  /** Follows the show: forgets a catalog that went, and looks up the item on show if open. */
  #sync(): void {
    const catalog = this.#session.catalog;
    const catalogId = catalog?.catalogId ?? '';
    if (catalogId !== this.#catalogId) {
      this.#catalogId = catalogId;
      this.#details = new SvelteMap();
      this.#sizes = new SvelteMap();
      this.#lookedUp = '';
    }
    const item = this.#session.view.item;
    if (!this.#open || !catalog || !item || item.id === this.#lookedUp) return;
    this.#lookedUp = item.id;
    // A failed lookup is tried again when the item is shown again, never in a loop.
    const known = this.#details.get(item.id);
    if (known && known.state !== 'failed') return;
    void this.#lookUp(catalogId, item.id);
  }

  async #lookUp(catalogId: string, itemId: string): Promise<void> {
    const details = this.#details;
    details.set(itemId, { state: 'reading' });
    let read: ItemDetails | null = null;
    try {
      read = readDetails(await this.#server.itemDetails(catalogId, itemId));
    } catch {
      // Said in the panel; the show itself is not concerned.
    }
    if (details !== this.#details) return;
    details.set(itemId, read ? { state: 'ready', details: read } : { state: 'failed' });
  }
}
