// The folder browser: the dialog, what it lists and the path typed into it. Only the latest
// listing request may touch the dialog. Choosing hands the folder to the show session, whose
// outcome closes the dialog or shows its error here.

import type { ApiClient } from '../api/client';
import { errorText } from '../api/request';
import type { Listing } from '../api/types';
import type { ShowSession } from './show-session.svelte';

export class FolderBrowser {
  #dialogOpen = $state(false);
  #listing = $state.raw<Listing | null>(null);
  #pathText = $state('');
  #dialogError = $state('');
  /** A listing request is under way. */
  #listingBusy = $state(false);

  readonly #server: ApiClient;
  readonly #session: ShowSession;
  /** The number of the latest listing request. */
  #latest = 0;

  constructor(server: ApiClient, session: ShowSession) {
    this.#server = server;
    this.#session = session;
    // Whatever started it (the dialog, a refresh or a resume), making a catalog clears the
    // dialog's error, a new catalog closes the dialog and a refusal is shown in it.
    session.follow({
      creating: () => (this.#dialogError = ''),
      switched: () => (this.#dialogOpen = false),
      refused: (text) => (this.#dialogError = text),
    });
  }

  get dialogOpen(): boolean {
    return this.#dialogOpen;
  }

  get listing(): Listing | null {
    return this.#listing;
  }

  get pathText(): string {
    return this.#pathText;
  }

  /** The path field is the user's to type in. */
  set pathText(text: string) {
    this.#pathText = text;
  }

  get dialogError(): string {
    return this.#dialogError;
  }

  get listingBusy(): boolean {
    return this.#listingBusy;
  }

  /** A catalog is being made, from here or elsewhere; the dialog cannot choose meanwhile. */
  get scanning(): boolean {
    return this.#session.scanning;
  }

  /** The header's button reopens where the user left off; the empty stage's starts afresh. */
  openDialog(fromEmptyStage = false): Promise<void> {
    this.#dialogOpen = true;
    const folder = fromEmptyStage ? null : this.#session.chosenFolder;
    return folder ? this.browseFolder(folder.id) : this.#browse(() => this.#server.listStart());
  }

  /** The "×" button: also abandons a pending catalog creation. */
  closeDialog(): void {
    this.#dialogOpen = false;
    this.#session.abandonCreation();
  }

  /** Escape only hides the dialog; a pending creation still takes effect. */
  escapeDialog(): void {
    this.#dialogOpen = false;
  }

  browseFolder(directoryId: string): Promise<void> {
    return this.#browse(() => this.#server.listFolder(directoryId));
  }

  submitPath(): Promise<void> {
    const path = this.#pathText;
    return this.#browse(() => this.#server.listPath(path));
  }

  /** "Select folder": the folder listed now becomes the show. */
  chooseListed(): Promise<void> {
    const listing = this.#listing;
    return listing ? this.#session.chooseFolder(listing.current, listing) : Promise.resolve();
  }

  async #browse(request: () => Promise<Listing>): Promise<void> {
    const number = ++this.#latest;
    this.#listingBusy = true;
    this.#dialogError = '';
    try {
      const listing = await request();
      if (number !== this.#latest) return;
      this.#listing = listing;
      this.#pathText = listing.current.path;
    } catch (failure) {
      if (number !== this.#latest) return;
      this.#dialogError = errorText(failure);
    } finally {
      if (number === this.#latest) this.#listingBusy = false;
    }
  }
}
