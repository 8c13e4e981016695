// Small DOM helpers for the components: focus trapping, key origin and touch swipes.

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

interface TouchReceiver {
  touchStart(id: number, x: number, y: number): void;
  /** `across`: where the finger lifted, from 0 at the stage's left edge to 1 at its right. */
  touchEnd(id: number, x: number, y: number, across: number): void;
  touchCancel(id: number): void;
}

/** Hands the stage's touches to the page; a touch on a control (a video's own bar) stays there. */
export function swipe(stage: HTMLElement, page: TouchReceiver): { destroy(): void } {
  function down(event: PointerEvent): void {
    if (event.pointerType === 'touch' && !isFromControl(event.target)) {
      page.touchStart(event.pointerId, event.clientX, event.clientY);
    }
  }
  function up(event: PointerEvent): void {
    if (event.pointerType !== 'touch') return;
    const box = stage.getBoundingClientRect();
    const across = box.width > 0 ? (event.clientX - box.left) / box.width : Number.NaN;
    page.touchEnd(event.pointerId, event.clientX, event.clientY, across);
  }
  function cancel(event: PointerEvent): void {
    page.touchCancel(event.pointerId);
  }
  stage.addEventListener('pointerdown', down);
  stage.addEventListener('pointerup', up);
  stage.addEventListener('pointercancel', cancel);
  return {
    destroy() {
      stage.removeEventListener('pointerdown', down);
      stage.removeEventListener('pointerup', up);
      stage.removeEventListener('pointercancel', cancel);
    },
  };
}
