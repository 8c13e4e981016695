// Shapes of the server's JSON replies, as the page reads them.

export interface Directory {
  id: string;
  name: string;
  path: string;
}

export interface Listing {
  current: Directory;
  parent: Directory | null;
  roots: Directory[];
  directories: Directory[];
}

export type MediaKind = 'image' | 'video';

export interface MediaItem {
  id: string;
  name: string;
  kind: MediaKind;
}

/** Entries in the items' order; each is read with suspicion (see model/order.ts). */
export interface DatesReply {
  dates: unknown[];
}

export interface Catalog {
  catalogId: string;
  items: readonly MediaItem[];
  warnings: string[];
}
