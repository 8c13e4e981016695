// The panel that lists the page's keys: opened by "?" or the "Keys" button, closed by either
// again, by Escape or by its own button.

export class KeysPanel {
  #open = $state(false);

  get open(): boolean {
    return this.#open;
  }

  show(): void {
    this.#open = true;
  }

  close(): void {
    this.#open = false;
  }

  toggle(): void {
    this.#open = !this.#open;
  }
}
