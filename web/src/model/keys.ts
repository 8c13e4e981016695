// What a key press on the window means for the slideshow.

export type KeyCommand = 'close' | 'toggle' | 'next' | 'previous' | 'fullscreen' | 'info' | null;

export interface KeyPress {
  code: string;
  key?: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/**
 * `fromControl` is true when the press comes from inside an input, button, select, text area,
 * video or editable element, which keep their keys. Keys go by physical code (`event.code`).
 */
export function keyCommand(press: KeyPress, dialogOpen: boolean, fromControl: boolean): KeyCommand {
  if (dialogOpen) return press.code === 'Escape' || press.key === 'Escape' ? 'close' : null;
  if (press.altKey || press.ctrlKey || press.metaKey || fromControl) return null;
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
