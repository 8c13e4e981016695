import { describe, expect, it } from 'vitest';
import { keyCommand, type KeyPress } from '../src/model/keys';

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
    ['I', press('KeyI'), false, false, 'info'],
    ['I on a button', press('KeyI'), false, true, null],
    ['Ctrl+I', press('KeyI', { ctrlKey: true }), false, false, null],
    ['Alt+I', press('KeyI', { altKey: true }), false, false, null],
    ['I with the dialog open', press('KeyI'), true, false, null],
  ])('%s', (_label, key, dialogOpen, fromControl, command) => {
    expect(keyCommand(key, dialogOpen, fromControl)).toBe(command);
  });
});
