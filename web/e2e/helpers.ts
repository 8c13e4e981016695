// What the browser tests do again and again: read the page's texts, open the dialog, choose a
// folder, wait for a picture, set the interval, and stand in for a hidden tab.
import { expect } from 'vitest';
import type { Page, Request } from 'playwright-core';
import type { Catalog } from '../src/api/types';

/** Generous, for a busy two-core machine; conditions are polled, never slept on. */
export const WAIT = { timeout: 20_000, interval: 50 };

export const text = (page: Page, selector: string) => page.locator(selector).first().innerText();

export const caption = async (page: Page) => ({
  status: await text(page, '.caption .status'),
  filename: await text(page, '.caption .filename'),
  counter: await text(page, '.caption .counter'),
});

export const status = (page: Page) => text(page, '.caption .status');

export const stored = (page: Page, key = 'orvessa-preferences') => page.evaluate((k) => localStorage.getItem(k), key);

export const pathField = (page: Page) => page.locator('#folder-path').inputValue();

export const isCatalogPost = (r: Request) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/catalogs';

/** Opens the dialog from the header and waits for its listing. */
export async function openDialog(page: Page): Promise<void> {
  await page.click('.folder-action');
  await page.locator('.folder-dialog').waitFor();
  await expect.poll(() => page.locator('.directory-list').getAttribute('aria-busy'), WAIT).toBe('false');
}

/** Lists a typed path in the open dialog. */
export async function goToPath(page: Page, path: string): Promise<void> {
  await page.locator('#folder-path').fill(path);
  await page.locator('#folder-path').press('Enter');
  await expect.poll(() => pathField(page), WAIT).toBe(path);
  await expect.poll(() => page.locator('.directory-list').getAttribute('aria-busy'), WAIT).toBe('false');
}

/** Chooses the start folder, or the absolute `path`, through the dialog; returns the catalog the page got. */
export async function choose(page: Page, path = ''): Promise<Catalog> {
  await openDialog(page);
  if (path) await goToPath(page, path);
  const reply = page.waitForResponse((r) => isCatalogPost(r.request()));
  await page.click('.dialog-footer .primary');
  const catalog = (await (await reply).json()) as Catalog;
  await page.locator('.folder-dialog').waitFor({ state: 'detached' });
  return catalog;
}

/** Waits until `name` is the caption and its picture is on the stage, decoded. */
export async function imageShown(page: Page, name: string): Promise<void> {
  await expect.poll(() => text(page, '.caption .filename'), WAIT).toBe(name);
  await expect
    .poll(
      () =>
        page.evaluate(() => {
          const img = document.querySelector<HTMLImageElement>('.stage img.media');
          return img && img.complete ? `${img.alt}:${img.naturalWidth > 0}` : '';
        }),
      WAIT,
    )
    .toBe(`${name}:true`);
}

/** Frees the keys from the button that has focus, as a click on the page's background would. */
export async function leaveControls(page: Page): Promise<void> {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
}

export async function setInterval(page: Page, seconds: string): Promise<void> {
  await page.locator('#interval').fill(seconds);
  await page.locator('body').click({ position: { x: 2, y: 2 } });
}

/** Tells the page it is hidden or shown, as switching tabs would. */
export async function setHidden(page: Page, hidden: boolean): Promise<void> {
  await page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/** "fullscreen", "notice" when the page said it cannot, or "" while neither. */
export const fullscreenOutcome = (page: Page) =>
  page.evaluate(() =>
    document.fullscreenElement
      ? 'fullscreen'
      : (document.querySelector('.notice')?.textContent ?? '').includes('Fullscreen is not available in this browser.')
        ? 'notice'
        : '',
  );
