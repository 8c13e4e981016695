// Keeps keyboard focus off controls pressed with a pointer, so the page's keys (Space, the
// arrows) keep working after a click; a control reached with Tab keeps focus and its ring.

/** For a container of buttons or switches: a pointer press leaves no control of it focused. */
export function pointerKeepsKeys(box: HTMLElement): { destroy(): void } {
  // Set from the press until its click is over: a label passes focus to its switch while
  // handling the click, after every listener has run.
  let pressed = false;
  let release: ReturnType<typeof setTimeout> | undefined;

  function down(): void {
    clearTimeout(release);
    pressed = true;
    // What had focus (the interval field, say) lets go of it, as a press anywhere else would.
    const active = document.activeElement;
    if (active instanceof HTMLElement && active !== document.body && !box.contains(active)) active.blur();
  }
  function done(): void {
    clearTimeout(release);
    release = setTimeout(() => (pressed = false), 0);
  }
  // Focus goes where a press on plain content puts it: to the nearest focusable holder (a
  // dialog, whose focus trap then still works), else nowhere.
  function focused(event: FocusEvent): void {
    if (!pressed || !(event.target instanceof HTMLElement)) return;
    const holder = box.parentElement?.closest<HTMLElement>('[tabindex]');
    if (holder) holder.focus({ preventScroll: true });
    else event.target.blur();
  }
  // A key press ends any pointer press that never became a click, so Tab focuses as ever.
  function key(): void {
    clearTimeout(release);
    pressed = false;
  }

  box.addEventListener('pointerdown', down);
  box.addEventListener('click', done);
  box.addEventListener('pointercancel', done);
  box.addEventListener('focusin', focused);
  window.addEventListener('keydown', key, true);
  return {
    destroy() {
      clearTimeout(release);
      box.removeEventListener('pointerdown', down);
      box.removeEventListener('click', done);
      box.removeEventListener('pointercancel', done);
      box.removeEventListener('focusin', focused);
      window.removeEventListener('keydown', key, true);
    },
  };
}
