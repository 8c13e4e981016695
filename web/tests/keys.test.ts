import { describe, expect, it } from 'vitest';
import { KEY_HELP, keyCommand, type KeyPress } from '../src/model/keys';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  ...mods,
});

describe('keyCommand', () => {
  it.each([
    ['Space', press('Space'), false, false, 'toggle'],
    ['ArrowRight', press('ArrowRight'), false, false, 'next'],
    ['ArrowLeft', press('ArrowLeft'), false, false, 'previous'],
    ['KeyK', press('KeyK'), false, false, null],
    ['Space in a control', press('Space'), false, true, null],
    ['Ctrl+ArrowRight', press('ArrowRight', { ctrlKey: true }), false, false, null],
    ['Alt+ArrowLeft', press('ArrowLeft', { altKey: true }), false, false, null],
    ['Meta+Space', press('Space', { metaKey: true }), false, false, null],
    ['Escape with the dialog open', press('Escape'), true, false, 'close'],
    ['Escape from the dialog path field', press('Escape'), true, true, 'close'],
    ['Space with the dialog open', press('Space'), true, false, null],
    ['Escape with the dialog closed', press('Escape'), false, false, null],
    ['F', press('KeyF'), false, false, 'fullscreen'],
    ['F in a field', press('KeyF'), false, true, null],
    ['Ctrl+F', press('KeyF', { ctrlKey: true }), false, false, null],
    ['Meta+F', press('KeyF', { metaKey: true }), false, false, null],
    ['F with the dialog open', press('KeyF'), true, false, null],
    ['Shift+Slash', press('Slash', { shiftKey: true, key: '?' }), false, false, 'help'],
    ['"?" where the layout puts it elsewhere', press('Minus', { shiftKey: true, key: '?' }), false, false, 'help'],
    ['Slash without Shift', press('Slash', { key: '/' }), false, false, null],
    ['"?" typed in a field', press('Slash', { shiftKey: true, key: '?' }), false, true, null],
    ['Ctrl+"?"', press('Slash', { shiftKey: true, key: '?', ctrlKey: true }), false, false, null],
    ['"?" with the dialog open', press('Slash', { shiftKey: true, key: '?' }), true, false, null],
    ['I', press('KeyI'), false, false, 'info'],
    ['I on a button', press('KeyI'), false, true, null],
    ['Ctrl+I', press('KeyI', { ctrlKey: true }), false, false, null],
    ['Alt+I', press('KeyI', { altKey: true }), false, false, null],
    ['I with the dialog open', press('KeyI'), true, false, null],
  ])('%s', (_label, key, dialogOpen, fromControl, command) => {
    expect(keyCommand(key, dialogOpen, fromControl)).toBe(command);
  });
});

describe('keyCommand with the keys panel open', () => {
  // The panel's own close button has the focus, so its keys come from a control.
  it.each([
    ['Escape', press('Escape'), 'help'],
    ['"?"', press('Slash', { shiftKey: true, key: '?' }), 'help'],
    ['Space', press('Space'), null],
    ['ArrowRight', press('ArrowRight'), null],
    ['F', press('KeyF'), null],
  ])('%s', (_label, key, command) => {
    expect(keyCommand(key, false, true, true)).toBe(command);
    expect(keyCommand(key, false, false, true)).toBe(command);
  });

  it('leaves Escape to the folder dialog when both are open', () => {
    expect(keyCommand(press('Escape'), true, false, true)).toBe('close');
  });
});

describe('KEY_HELP', () => {
  /** How the panel prints a physical key. */
  const printed = (code: string) =>
    ({ Space: 'Space', ArrowRight: '→', ArrowLeft: '←', Escape: 'Escape', Slash: '?' })[code] ??
    code.replace(/^Key|^Digit/, '');
  const letters = Array.from({ length: 26 }, (_, i) => 'Key' + String.fromCharCode(65 + i));
  const digits = Array.from({ length: 10 }, (_, i) => 'Digit' + i);
  const others = ['Space', 'Enter', 'Tab', 'Backspace', 'ArrowRight', 'ArrowLeft', 'ArrowUp', 'ArrowDown', 'Slash'];

  it('lists every key the page acts on, each once', () => {
    const listed = KEY_HELP.map((line) => line.key);
    expect(new Set(listed).size).toBe(listed.length);
    for (const code of [...letters, ...digits, ...others]) {
      for (const shiftKey of [false, true]) {
        const key = code === 'Slash' && shiftKey ? '?' : undefined;
        const acts = keyCommand(press(code, { shiftKey, key }), false, false) !== null;
        if (acts) expect(listed, code).toContain(printed(code));
      }
    }
    expect(listed).toContain('Escape');
  });

  it('says what each key does, in a few words', () => {
    for (const line of KEY_HELP) expect(line.does).toMatch(/^[A-Z].{5,60}$/);
    expect(KEY_HELP).toContainEqual({ key: 'I', does: "Show or hide the item's details" });
  });
});
