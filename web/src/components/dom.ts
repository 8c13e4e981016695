// Small DOM helpers for the components: focus trapping and key origin.

const CONTROLS = 'input, button, select, textarea, video';

/** True when a key event comes from an element that keeps its own keys. */
export function isFromControl(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(CONTROLS)) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

function tabStops(box: HTMLElement): HTMLElement[] {
  const found = box.querySelectorAll<HTMLElement>('button, input, [tabindex="0"]');
  return Array.from(found).filter((el) => !(el as HTMLButtonElement | HTMLInputElement).disabled);
}

/**
 * Keeps Tab and Shift+Tab inside a modal box, focuses its first stop once it is shown,
 * and gives focus back to whatever had it when the box goes away.
 */
export function trapFocus(box: HTMLElement): { destroy(): void } {
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  // Wait a turn so the box's contents exist and the opening click has finished.
  const timer = setTimeout(() => tabStops(box)[0]?.focus(), 0);

  function onKeydown(event: KeyboardEvent): void {
    if (event.key !== 'Tab') return;
    const stops = tabStops(box);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const active = document.activeElement;
    const inside = stops.includes(active as HTMLElement);
    if (event.shiftKey && (active === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  }

  box.addEventListener('keydown', onKeydown);
  return {
    destroy() {
      clearTimeout(timer);
      box.removeEventListener('keydown', onKeydown);
      previous?.focus();
    },
  };
}
