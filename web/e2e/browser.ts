// One fresh Chromium profile and one fresh server per test; every console error, uncaught
// page error and content-security-policy violation fails the test unless it was expected.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterEach, expect, inject } from 'vitest';
import { startServer, type RunningServer } from './server';

const CHROMIUM = '/usr/bin/chromium';
const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export interface SessionOptions {
  /** Folder the server starts in; the fixture tree by default. */
  directory?: string;
  width?: number;
  height?: number;
  /** The browser's language and time zone, for texts in the user's locale; the system's by default. */
  locale?: string;
  timezoneId?: string;
  /** A touch screen, as a phone's: taps and touches through `page.touchscreen`. */
  touch?: boolean;
  /** Install Playwright's fake clock before the page loads. */
  clock?: boolean;
  /** A script to run in the page before its own, to observe or stand in for what the page uses. */
  init?: (() => void) | string;
}

export interface Session {
  server: RunningServer;
  /**
   * Stops the server and starts a new one on the same port, so the page keeps its origin and
   * with it its local storage, as after a restart on the default port.
   */
  restartServer(): Promise<void>;
  context: BrowserContext;
  page: Page;
  fixtures: string;
  problems: string[];
  /** Accepts console errors matching `pattern` (text or resource URL) for this test. */
  allow(pattern: RegExp): void;
}

async function open(options: SessionOptions): Promise<Session & { close(): Promise<void> }> {
  const fixtures = inject('fixtures');
  const directory = options.directory ?? fixtures;
  const server = await startServer(directory);
  const profile = mkdtempSync(join(tmpdir(), 'orvessa-chromium-'));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ARGS,
      viewport: { width: options.width ?? 1400, height: options.height ?? 900 },
      hasTouch: options.touch ?? false,
      ...(options.locale ? { locale: options.locale } : {}),
      ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
    });
  } catch (error) {
    await server.stop();
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }

  const problems: string[] = [];
  const allowed: RegExp[] = [];
  const page = context.pages()[0] ?? (await context.newPage());
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = `${message.text()} ${message.location().url}`;
    if (!allowed.some((pattern) => pattern.test(text))) problems.push(text);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));

  if (options.init) await context.addInitScript(options.init);
  if (options.clock) await page.clock.install();
  await page.goto(server.url + '/');

  const session = {
    server,
    context,
    page,
    fixtures,
    problems,
    allow: (pattern: RegExp) => void allowed.push(pattern),
    async restartServer() {
      await session.server.stop();
      session.server = await startServer(directory, session.server.port);
    },
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
      await session.server.stop();
    },
  };
  return session;
}

/** Use once per test file; `open` in each test, and the session is checked and closed after it. */
export function browserSessions() {
  let current: (Session & { close(): Promise<void> }) | null = null;
  afterEach(async () => {
    const session = current;
    current = null;
    if (!session) return;
    await session.close();
    expect(session.problems, 'console errors, page errors or CSP violations').toEqual([]);
  });
  return {
    async open(options: SessionOptions = {}): Promise<Session> {
      current = await open(options);
      return current;
    },
  };
}

/** An API failure the browser logs by itself ("Failed to load resource …") for that path. */
export function failedResource(path: string): RegExp {
  return new RegExp(`Failed to load resource.*${path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`);
}
