// The server as the page sees it: each request it can make, typed. Paths, queries and bodies
// are built here and nowhere else.

import type { ApiCall, ApiOptions } from './request';
import type { Catalog, DatesReply, Listing } from './types';

export class ApiClient {
  readonly #call: ApiCall;

  constructor(call: ApiCall) {
    this.#call = call;
  }

  /** The folder the server was started in. */
  listStart(): Promise<Listing> {
    return this.#call<Listing>('directories');
  }

  /** A folder the server has already shown, by its identifier. */
  listFolder(directoryId: string): Promise<Listing> {
    return this.#call<Listing>('directories?directoryId=' + encodeURIComponent(directoryId));
  }

  /** A folder by the path text the user typed, sent as typed. */
  listPath(path: string): Promise<Listing> {
    return this.#call<Listing>('directories?path=' + encodeURIComponent(path));
  }

  createCatalog(directoryId: string, recursive: boolean): Promise<Catalog> {
    return this.#call<Catalog>('catalogs', {
      method: 'POST',
      body: JSON.stringify({ directoryId, recursive }),
    });
  }

  /** With `keepalive`, the deletion is still delivered after the page has gone. */
  deleteCatalog(catalogId: string, { keepalive = false } = {}): Promise<void> {
    const options: ApiOptions = keepalive ? { method: 'DELETE', keepalive } : { method: 'DELETE' };
    return this.#call<void>('catalogs/' + encodeURIComponent(catalogId), options);
  }

  /** The dates of `count` items from position `start` on, one entry each, as the server reads them. */
  dates(catalogId: string, start: number, count: number, signal?: AbortSignal): Promise<DatesReply> {
    const path = 'catalogs/' + encodeURIComponent(catalogId) + '/dates?start=' + start + '&count=' + count;
    return this.#call<DatesReply>(path, signal ? { signal } : undefined);
  }

  /** An item's date taken, size and modification time, read from its file. */
  itemDetails(catalogId: string, itemId: string): Promise<unknown> {
    return this.#call<unknown>('catalogs/' + encodeURIComponent(catalogId) + '/items/' + encodeURIComponent(itemId));
  }

  heartbeat(catalogId: string): Promise<void> {
    return this.#call<void>('catalogs/' + encodeURIComponent(catalogId) + '/heartbeat', { method: 'POST' });
  }
}

/** Where the browser fetches an item's bytes; media requests carry no token. */
export function mediaUrl(catalogId: string, itemId: string): string {
  return '/media/' + encodeURIComponent(catalogId) + '/' + encodeURIComponent(itemId);
}
