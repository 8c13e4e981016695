// The notice line under the slideshow: one message at a time, the newest replacing the last,
// until the user dismisses it. The controller holds it; owners with news for the user get it.

export class Notice {
  #text = $state('');

  get text(): string {
    return this.#text;
  }

  show(text: string): void {
    this.#text = text;
  }

  clear(): void {
    this.#text = '';
  }
}
