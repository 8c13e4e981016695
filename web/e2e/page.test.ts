// The page as it works before any folder is chosen: frame, texts, dialog, focus, settings, keys.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { browserSessions } from './browser';
import { WAIT, openDialog, stored, text } from './helpers';

const sessions = browserSessions();

const activeLabel = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el?.getAttribute('aria-label') ?? el?.id ?? el?.textContent?.trim() ?? '';
  });

describe('frame', () => {
  it('loads its head, layout texts and empty stage without errors', async () => {
    const { page } = await sessions.open();
    await page.locator('.app-shell').waitFor();
    expect(await page.title()).toBe('Orvessa');
    expect(await page.locator('meta[name=description]').getAttribute('content')).toBe(
      'Your photos and videos, at your pace.',
    );
    expect(await page.locator('html').getAttribute('lang')).toBe('en');

    const expected: [string, string][] = [
      ['.brand-mark', '▧'],
      ['.brand strong', 'Orvessa'],
      ['.brand .subtle', 'Your collection, at your pace.'],
      ['.folder-action', 'Choose folder'],
      ['.empty-stage h2', 'Make room for your pictures.'],
      ['.empty-stage p', 'Choose a folder, settle in, and let your collection play.'],
      ['.empty-stage button.primary', 'Choose folder'],
      ['.empty-stage .formats', 'JPEG, PNG, WebP, GIF, AVIF and MP4'],
      ['.caption .status', 'Ready when you are'],
      ['.caption .filename', 'No folder selected'],
      ['.caption .counter', '0 / 0'],
      ['.transport .play', '▶ Play'],
      ['.transport .skip', 'Skip'],
      ['aside h2', 'Playback'],
      ['aside .settings-heading p', 'Made for a slower look.'],
      ['label[for=interval]', 'Time per photo'],
      ['.interval-row span', 'seconds'],
      ['.folder-section h2', 'Collection'],
      ['.folder-section .folder-path', 'No folder selected'],
      ['.folder-section button.wide', 'Refresh folder'],
      ['.app-footer span:first-child', 'Local files. A little breathing room.'],
      ['.app-footer span:last-child', 'Pictures stay on this computer.'],
    ];
    for (const [selector, value] of expected) expect(await text(page, selector), selector).toBe(value);

    const settings = await page.locator('aside[aria-label="Slideshow settings"]').innerText();
    for (const line of [
      'Videos play to the end.',
      'Shuffle',
      'A fresh order each cycle',
      'Video sound',
      'Start muted for quiet viewing',
      'Include subfolders',
      'Applies when choosing or refreshing a folder.',
      'Space',
      'Play / pause',
      '← →',
      'Previous / next',
    ]) {
      expect(settings).toContain(line);
    }
    expect(await page.locator('.keyboard-hint b').allInnerTexts()).toEqual(['Play / pause', 'Previous / next']);
    expect(await page.locator('.brand-mark').getAttribute('aria-hidden')).toBe('true');
    expect(await page.locator('section.viewer').getAttribute('aria-label')).toBe('Slideshow');
    expect(await page.locator('.status-dot.active').count()).toBe(0);
    expect(await page.locator('.notice').count()).toBe(0);

    const interval = page.locator('#interval');
    expect(await interval.inputValue()).toBe('5');
    for (const [name, value] of [
      ['type', 'number'],
      ['min', '1'],
      ['max', '3600'],
      ['step', 'any'],
    ]) {
      expect(await interval.getAttribute(name)).toBe(value);
    }
  });

  it('labels the transport and enables none of it without a folder', async () => {
    const { page } = await sessions.open();
    const buttons = await page.locator('.transport button').evaluateAll((list) =>
      list.map((b) => ({
        text: b.textContent?.trim(),
        label: b.getAttribute('aria-label'),
        title: b.getAttribute('title'),
        disabled: (b as HTMLButtonElement).disabled,
      })),
    );
    expect(buttons).toEqual([
      { text: '⛶', label: 'Toggle fullscreen', title: 'Fullscreen', disabled: true },
      { text: 'Info', label: null, title: 'Info (I)', disabled: true },
      { text: '⏮', label: 'Previous photo', title: 'Previous', disabled: true },
      { text: '▶ Play', label: 'Play slideshow', title: null, disabled: true },
      { text: '⏭', label: 'Next photo', title: 'Next / skip', disabled: true },
      { text: 'Skip', label: null, title: null, disabled: true },
    ]);
    expect(await page.locator('.transport-main button').count()).toBe(3);
    expect(await page.locator('.folder-section button.wide').isDisabled()).toBe(true);
  });

  it('ignores the slideshow keys while there is nothing to show', async () => {
    const { page } = await sessions.open();
    await page.locator('.app-shell').waitFor();
    for (const key of ['Space', 'ArrowRight', 'ArrowLeft', 'Control+ArrowRight']) await page.keyboard.press(key);
    expect(await text(page, '.caption .status')).toBe('Ready when you are');
    expect(await text(page, '.caption .counter')).toBe('0 / 0');
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
  });
});

describe('folder dialog', () => {
  it('opens with its texts and shows the server’s answer', async () => {
    const session = await sessions.open();
    const { page } = session;
    await openDialog(page);
    const dialog = page.locator('.modal-backdrop .folder-dialog');
    for (const [name, value] of [
      ['role', 'dialog'],
      ['aria-modal', 'true'],
      ['aria-labelledby', 'folder-title'],
      ['tabindex', '-1'],
    ]) {
      expect(await dialog.getAttribute(name)).toBe(value);
    }
    expect(await text(page, '#folder-title')).toBe('Choose a picture folder');
    expect(await dialog.innerText()).toContain('Browse folders on this computer.');
    expect(await page.locator('label[for=folder-path]').innerText()).toBe('Folder path');
    expect(await page.locator('#folder-path').getAttribute('placeholder')).toBe('Enter an absolute folder path');
    expect(await page.locator('.path-form button').innerText()).toBe('Go');
    expect(await page.locator('.dialog-footer').innerText()).toContain('Include subfolders');

    expect(await page.locator('#folder-path').inputValue()).toBe(session.fixtures);
    expect(await page.locator('.dialog-footer .primary').innerText()).toBe('Select folder');
    expect(await page.locator('.dialog-footer .primary').isEnabled()).toBe(true);

    // A click on the backdrop is not a way out.
    await page.mouse.click(4, 4);
    expect(await dialog.isVisible()).toBe(true);
  });

  it('keeps focus inside while open and gives it back when closed', async () => {
    const session = await sessions.open();
    const { page } = session;
    await openDialog(page);
    await expect.poll(() => activeLabel(page), WAIT).toBe('Close folder browser');

    const stops = await page.locator('.folder-dialog').evaluate((box) =>
      Array.from(box.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input, [tabindex="0"]'))
        .filter((el) => !el.disabled)
        .map((el) => el.getAttribute('aria-label') ?? el.id ?? el.textContent?.trim() ?? ''),
    );
    expect(stops.length).toBeGreaterThanOrEqual(4);
    for (const expected of [...stops.slice(1), stops[0]]) {
      await page.keyboard.press('Tab');
      expect(await activeLabel(page)).toBe(expected);
    }
    await page.keyboard.press('Shift+Tab');
    expect(await activeLabel(page)).toBe(stops[stops.length - 1]);
    await page.keyboard.press('Tab');
    expect(await activeLabel(page)).toBe(stops[0]);

    await page.keyboard.press('Escape');
    await page.locator('.folder-dialog').waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('folder-action');
  });

  it.each(['×', 'Escape'])('closes with %s', async (how) => {
    const session = await sessions.open();
    const { page } = session;
    await openDialog(page);
    if (how === 'Escape') {
      await page.locator('#folder-path').focus();
      await page.keyboard.press('Escape');
    } else {
      await page.click('button[aria-label="Close folder browser"]');
    }
    await page.locator('.modal-backdrop').waitFor({ state: 'detached' });
    expect(await page.locator('.folder-dialog').count()).toBe(0);
  });
});

describe('settings', () => {
  it('refuses intervals outside 1 to 3600 s and keeps the one in effect', async () => {
    const { page } = await sessions.open();
    const field = page.locator('#interval');
    const error = page.locator('aside .error-text[role=alert]');
    await field.fill('7');
    await expect.poll(() => stored(page), WAIT).toBe('{"recursive":false,"shuffle":false,"muted":true,"interval":7}');

    for (const value of ['0', '', '4000', '-2']) {
      await field.fill(value);
      await error.waitFor();
      expect(await error.innerText()).toBe('Enter a time from 1 to 3600 seconds.');
      expect(JSON.parse((await stored(page))!).interval).toBe(7);
    }

    await field.fill('2.5');
    await error.waitFor({ state: 'detached' });
    expect(JSON.parse((await stored(page))!).interval).toBe(2.5);
    await page.reload();
    await expect.poll(() => field.inputValue(), WAIT).toBe('2.5');
  });

  it('draws the switches as sliders and keeps their settings across a reload', async () => {
    const { page } = await sessions.open();
    const sw = (label: string) => page.locator('aside .toggle-row', { hasText: label }).locator('input.switch');
    const look = await sw('Shuffle').evaluate((el) => {
      const style = getComputedStyle(el);
      return { appearance: style.appearance, width: style.width, height: style.height };
    });
    expect(look).toEqual({ appearance: 'none', width: '44px', height: '24px' });

    await page.locator('aside .toggle-row', { hasText: 'Shuffle' }).click();
    await page.locator('aside .toggle-row', { hasText: 'Video sound' }).click();
    await page.locator('aside .toggle-row', { hasText: 'Include subfolders' }).click();
    await expect.poll(() => stored(page), WAIT).toBe('{"recursive":true,"shuffle":true,"muted":false,"interval":5}');

    await page.reload();
    await page.locator('aside').waitFor();
    for (const label of ['Shuffle', 'Video sound', 'Include subfolders']) {
      expect(await sw(label).isChecked(), label).toBe(true);
    }
  });

  it('reads back only exact values from storage', async () => {
    const { page } = await sessions.open();
    await page.evaluate(() => localStorage.setItem('orvessa-preferences', '{"muted":0,"interval":0,"shuffle":"yes"}'));
    await page.reload();
    await page.locator('aside').waitFor();
    expect(await page.locator('#interval').inputValue()).toBe('5');
    const sound = page.locator('aside .toggle-row', { hasText: 'Video sound' }).locator('input');
    const shuffle = page.locator('aside .toggle-row', { hasText: 'Shuffle' }).locator('input');
    expect(await sound.isChecked()).toBe(false);
    expect(await shuffle.isChecked()).toBe(false);
  });
});
