// The dates of a catalog's items, read from the server in slices when the show is to follow
// them, with the progress the page shows meanwhile. Kept for the catalog's life; a reading
// stopped part-way goes on from the first slice it still lacks.

import type { ApiClient } from '../api/client';
import type { Catalog } from '../api/types';
import { NO_DATE, readItemDate, type ItemDate } from '../model/order';

/** The most items the server reads for one request. */
export const DATES_SLICE = 2000;

export class CatalogDates {
  #reading = $state(false);
  #done = $state(0);
  #total = $state(0);

  readonly #server: ApiClient;
  /** The catalog whose dates are held, and its dates from the first item on, as read so far. */
  #catalogId = '';
  #dates: ItemDate[] = [];
  #abort: AbortController | null = null;
  #pending: Promise<readonly ItemDate[] | null> | null = null;

  constructor(server: ApiClient) {
    this.#server = server;
  }

  /** Slices are being read. */
  get reading(): boolean {
    return this.#reading;
  }

  /** Items whose dates are in, of `total`. */
  get done(): number {
    return this.#done;
  }

  get total(): number {
    return this.#total;
  }

  /** All of `catalog`'s dates, or null while any is missing. */
  known(catalog: Catalog): readonly ItemDate[] | null {
    return catalog.catalogId === this.#catalogId && this.#dates.length === catalog.items.length ? this.#dates : null;
  }

  /**
   * Reads what is missing of `catalog`'s dates. Resolves to all of them, or to null when the
   * reading was stopped; rejects with the failure of a slice.
   */
  read(catalog: Catalog): Promise<readonly ItemDate[] | null> {
    if (catalog.catalogId !== this.#catalogId) {
      this.forget();
      this.#catalogId = catalog.catalogId;
    }
    const known = this.known(catalog);
    if (known) return Promise.resolve(known);
    return (this.#pending ??= this.#readSlices(catalog));
  }

  /** Aborts the reading under way; what was read stays. */
  stop(): void {
    this.#abort?.abort();
    this.#abort = null;
    this.#pending = null;
    this.#reading = false;
  }

  /** Stops and drops everything: the catalog has ended. */
  forget(): void {
    this.stop();
    this.#catalogId = '';
    this.#dates = [];
    this.#done = 0;
    this.#total = 0;
  }

  async #readSlices(catalog: Catalog): Promise<readonly ItemDate[] | null> {
    const abort = new AbortController();
    this.#abort = abort;
    const dates = this.#dates;
    const total = catalog.items.length;
    this.#total = total;
    this.#done = dates.length;
    this.#reading = true;
    try {
      while (dates.length < total) {
        const start = dates.length;
        const count = Math.min(DATES_SLICE, total - start);
        const reply = await this.#server.dates(catalog.catalogId, start, count, abort.signal);
        if (abort.signal.aborted) return null;
        const entries: unknown[] = Array.isArray(reply?.dates) ? reply.dates : [];
        // One entry per item asked for, whatever came: a short reply must not stall the reading.
        for (let i = 0; i < count; i++) dates.push(i < entries.length ? readItemDate(entries[i]) : NO_DATE);
        this.#done = dates.length;
      }
      return dates;
    } catch (failure) {
      if (abort.signal.aborted) return null;
      throw failure;
    } finally {
      if (this.#abort === abort) {
        this.#abort = null;
        this.#pending = null;
        this.#reading = false;
      }
    }
  }
}
