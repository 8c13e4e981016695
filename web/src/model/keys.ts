// What a key press on the window means for the slideshow.

export type KeyCommand = 'close' | 'toggle' | 'next' | 'previous' | 'fullscreen' | 'help' | 'info' | null;

export interface KeyPress {
  code: string;
  key?: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey?: boolean;
}

/** One line of the keys panel: the key as printed on it, and what it does. */
export interface KeyHelp {
  key: string;
  does: string;
}

/** Every key the page knows, in the order the keys panel lists them. */
export const KEY_HELP: readonly KeyHelp[] = [
  { key: 'Space', does: 'Play or pause' },
  { key: '→', does: 'Next picture or video' },
  { key: '←', does: 'Previous picture or video' },
  { key: 'F', does: 'Fullscreen on or off' },
  { key: 'I', does: "Show or hide the item's details" },
  { key: '?', does: 'Show or hide this list of keys' },
  { key: 'Escape', does: 'Close the folder browser or this list' },
];

/** "?" wherever the layout puts it, and Shift+Slash where it is printed there. */
function isHelpKey(press: KeyPress): boolean {
  return press.key === '?' || (press.code === 'Slash' && press.shiftKey === true);
}

/**
 * `fromControl` is true when the press comes from inside an input, button, select, text area,
 * video or editable element, which keep their keys. Keys go by physical code (`event.code`).
 */
export function keyCommand(press: KeyPress, dialogOpen: boolean, fromControl: boolean, helpOpen = false): KeyCommand {
  if (dialogOpen) return press.code === 'Escape' || press.key === 'Escape' ? 'close' : null;
  // The open keys panel holds the focus, on its own button, and keeps every other key.
  if (helpOpen) return press.code === 'Escape' || press.key === 'Escape' || isHelpKey(press) ? 'help' : null;
  if (press.altKey || press.ctrlKey || press.metaKey || fromControl) return null;
  if (isHelpKey(press)) return 'help';
  switch (press.code) {
    case 'Space':
      return 'toggle';
    case 'ArrowRight':
      return 'next';
    case 'ArrowLeft':
      return 'previous';
    case 'KeyF':
      return 'fullscreen';
    case 'KeyI':
      return 'info';
    default:
      return null;
  }
}
