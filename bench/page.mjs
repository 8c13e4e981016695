// The page with a large folder, in Chromium against the real executable: from the click on
// "Select folder" to the first picture shown, the longest main-thread task meanwhile, and the
// server's reply within it. Run through bench/page.sh, which says what the arguments are.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const bin = process.env.ORVESSA_BIN;
const rounds = Number(process.argv[2] ?? 5);
const only = process.argv[3] ?? '';
const profileTo = process.env.ORVESSA_PROFILE ?? '';

// A 64 × 48 JPEG of one colour, 241 bytes: the picture is not what is measured.
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgQEBMQExYWFhYWFhoYGhsbGxoaGhobGxsdHR0iIiIdHR0bGx0dICAiIiUmJSMjIiMmJigoKDAwLi44ODpFRVP/xABMAAEBAAAAAAAAAAAAAAAAAAAABQEBAQAAAAAAAAAAAAAAAAAAAAUQAQAAAAAAAAAAAAAAAAAAAAARAQAAAAAAAAAAAAAAAAAAAAD/wAARCAAwAEADASIAAhEAAxEA/9oADAMBAAIRAxEAPwCGArJgAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
);

const CASES = [
  { name: 'flat-20000', label: '20,000 flat', count: 20_000, folders: 0, targetMs: 400, taskMs: 100 },
  { name: 'nested-20000', label: '20,000 in 300 folders', count: 20_000, folders: 300, targetMs: 400, taskMs: 100 },
  { name: 'flat-100000', label: '100,000 flat', count: 100_000, folders: 0, targetMs: 1200, taskMs: null },
];

const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** `count` pictures, flat or spread over `folders` subfolders with names of some length. */
function makeTree(root, count, folders) {
  mkdirSync(root, { recursive: true });
  for (let i = 0; i < count; i++) {
    const name = 'picture-' + String(i).padStart(6, '0') + '.jpg';
    if (folders === 0) {
      writeFileSync(join(root, name), JPEG);
      continue;
    }
    const folder = join(root, 'album ' + String(i % folders).padStart(3, '0'), 'day ' + String(i % 7));
    if (i < folders * 7) mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, name), JPEG);
  }
}

async function startServer(directory) {
  const child = spawn(bin, ['--port', '0', '--directory', directory], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error('the server exited with ' + code)));
  });
  child.stdout.resume();
  const url = /^Orvessa: (http:\/\/\S+)$/.exec(line)?.[1];
  if (!url) throw new Error('unexpected banner ' + line);
  return {
    url,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGINT');
      await exited;
    },
  };
}

// Runs in the page before its own script: notes the click, the first picture's load and the
// frame after it, and every long task.
function hooks() {
  const bench = { click: 0, loaded: 0, shown: 0, tasks: [] };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) bench.tasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener(
    'click',
    (event) => {
      if (event.target instanceof Element && event.target.closest('.dialog-footer .primary, .folder-section .wide')) {
        bench.click = performance.now();
        bench.loaded = 0;
        bench.shown = 0;
      }
    },
    true,
  );
  document.addEventListener(
    'load',
    (event) => {
      if (!bench.click || bench.loaded || !(event.target instanceof HTMLImageElement)) return;
      if (!event.target.matches('.stage img.media')) return;
      bench.loaded = performance.now();
      requestAnimationFrame(() => (bench.shown = performance.now()));
    },
    true,
  );
}

/**
 * Clicks `selector`, waits for the first picture after the click, then a second more for work
 * that trails it, and reads it all: the wall times, and the main thread's CPU time over the
 * whole span (steadier than wall time on a machine shared with other work).
 */
async function measure(page, cdp, selector) {
  const cpu = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const before = await cpu();
  await page.click(selector);
  await page.waitForFunction(() => window.__bench.shown > 0, null, { timeout: 60_000, polling: 20 });
  await page.waitForTimeout(1000);
  const after = await cpu();
  const seen = await page.evaluate(() => {
    const b = window.__bench;
    const reply = performance
      .getEntriesByType('resource')
      .filter((e) => new URL(e.name).pathname === '/api/catalogs' && e.startTime >= b.click - 1)
      .at(-1);
    const tasks = b.tasks.filter((t) => t.start + t.duration >= b.click);
    return {
      shown: b.shown - b.click,
      reply: reply ? reply.responseEnd - reply.startTime : NaN,
      longest: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
    };
  });
  return { ...seen, cpu: after - before };
}

async function runCase(browser, root, c) {
  const server = await startServer(root);
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(hooks);
  await context.addInitScript(
    (recursive) =>
      localStorage.setItem(
        'orvessa-preferences',
        JSON.stringify({ recursive, shuffle: false, muted: true, interval: 5 }),
      ),
    c.folders > 0,
  );
  const first = [];
  const again = [];
  try {
    for (let round = 0; round < rounds; round++) {
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
      await page.goto(server.url + '/');
      await page.click('.folder-action');
      await page.waitForSelector('.directory-list[aria-busy="false"]');
      const tracing = profileTo !== '' && round === 0;
      if (tracing) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      first.push(await measure(page, cdp, '.dialog-footer .primary'));
      if (tracing) {
        const trace = await browser.stopTracing();
        writeFileSync(join(profileTo, c.name + '.trace.json'), trace);
        report(JSON.parse(trace.toString()), c.name);
      }
      // Chosen again: the refresh makes a new catalog and drops the old one.
      again.push(await measure(page, cdp, '.folder-section .wide'));
      await page.close();
    }
  } finally {
    await context.close();
    await server.stop();
  }
  return { first, again };
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'loading'];

/**
 * The tasks of the page's main thread that took over 20 ms of its CPU, each with what inside
 * took most (CPU time, nested events counted in their parents too).
 */
function report(trace, name) {
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const mine = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.tdur);
  console.log(`  main-thread tasks over 20 ms of CPU, ${name} (wall / CPU, ms):`);
  for (const task of mine.filter((e) => e.name === 'RunTask' && e.tdur > 20_000)) {
    const inside = mine.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur);
    const parts = new Map();
    for (const e of inside) {
      const label = e.name + (e.args?.data?.functionName ? ' ' + e.args.data.functionName : '');
      parts.set(label, Math.max(parts.get(label) ?? 0, e.tdur));
    }
    const top = [...parts].sort((a, b) => b[1] - a[1]).slice(0, 6);
    const ms = (us) => (us / 1000).toFixed(1);
    console.log(`    ${ms(task.dur)} / ${ms(task.tdur)}: ` + top.map(([k, d]) => `${k} ${ms(d)}`).join(', '));
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const ms = (value) => (Number.isFinite(value) ? Math.round(value) + ' ms' : '-');
const longest = (list) => Math.max(...list.map((r) => r.longest));
const task = (value) => (value > 0 ? ms(value) : 'none over 50 ms');

const work = mkdtempSync(join(tmpdir(), 'orvessa-page-bench-'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS });
try {
  const rows = [];
  for (const c of CASES) {
    if (only && c.name !== only) continue;
    const root = join(work, c.name);
    process.stdout.write(`making ${c.label} in ${root} ... `);
    makeTree(root, c.count, c.folders);
    console.log('measuring');
    const { first, again } = await runCase(browser, root, c);
    rmSync(root, { recursive: true, force: true });
    rows.push({ c, first, again });
  }
  console.log(`\nmedians of ${rounds} fresh pages; the longest task is the longest of all rounds\n`);
  console.log('| Folder | Choice | First picture | Server reply | Longest task | Main-thread CPU | Target |');
  console.log('|---|---|---|---|---|---|---|');
  for (const { c, first, again } of rows) {
    const target = `under ${c.targetMs} ms` + (c.taskMs ? `, no task over ${c.taskMs} ms` : '');
    for (const [label, list] of [
      ['first', first],
      ['again', again],
    ]) {
      const m = (key) => ms(median(list.map((r) => r[key])));
      console.log(
        `| ${c.label} | ${label} | ${m('shown')} | ${m('reply')} | ${task(longest(list))} | ${m('cpu')} | ${target} |`,
      );
    }
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
