// What History with many rows costs the page, beside a yardstick page that
// only sets the same rows' text once: the main thread's time for a queue
// change with History showing 5,000 rows, the time a × takes to take
// effect, the time to draw History when it opens on 10,000 rows, and the
// main thread's time per poll of an unchanged queue as rows grow. The page
// is the real one, served by the test host and drawn by Debian's Chromium,
// and the queue the test host's own, loaded from the bench's queue.json.
// Main-thread time is Chromium's own count (the TaskDuration metric). Each
// figure is the median of RUNS.
// usage: node bench/history_redraw_bench.mjs [build folder]   (default build)
// needs: the build's tallowen-testhost, and tests/e2e's npm packages

import { appendFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.TALLOWEN_BUILD_DIR ??= path.resolve(process.argv[2] ?? path.join(root, "build"));
const { launch_browser, open_page, start_host, until } = await import("../tests/e2e/harness.mjs");

const RUNS = 5;
const CHANGE_ROWS = 5000;
const OPEN_ROWS = 10000;
const POLL_ROWS = [1000, 5000, 10000];
const POLLS_TIMED = 4;

function rows(count) {
  const start = Date.UTC(2026, 0, 1);
  return Array.from({ length: count }, (_, i) => ({
    id: i.toString(16).padStart(16, "0"),
    url: `https://www.youtube.com/watch?v=${String(i).padStart(11, "0")}`,
    status: i === 0 ? "waiting" : "done",
    title: `A filed video, number ${i}`,
    note_path: `/home/you/Vault/Clips/2026-01-01-video-${i}-captions.md`,
    fetched_by: "\uE000{\"k\":\"fetch.direct\"}",
    fell_back: false,
    source_words: null,
    last_error: i === 0 ? "\uE000{\"k\":\"err.lib.nothing_to_queue\"}" : null,
    attempts: 1,
    next_attempt_at: i === 0 ? Date.now() + 600000 : null,
    provider: null,
    model: null,
    created_at: start + i * 60000,
    finished_at: i === 0 ? null : start + i * 60000 + 5000,
    mode: "captions",
  }));
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
const ms = (value) => `${value.toFixed(1)} ms`;
const spread = (s) => `median ${ms(s.median)} (min ${ms(s.min)}, max ${ms(s.max)})`;

function table_row(measure, figure, yardstick, goal, met) {
  console.log(`${measure}: ${figure} | yardstick ${yardstick} | goal ${goal} | ${met}`);
  const file = process.env.TALLOWEN_BENCH_TABLE;
  if (file) appendFileSync(file, [measure, figure, yardstick, goal, met].join("\t") + "\n");
}

async function main_thread_ms(session) {
  const { metrics } = await session.send("Performance.getMetrics");
  return metrics.find((metric) => metric.name === "TaskDuration").value * 1000;
}

// Two frames: what the change drew has been laid out and painted.
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

async function with_queue(browser, list, body) {
  const host = await start_host({ files: { "queue.json": JSON.stringify(list) } });
  try {
    const { page, context } = await open_page(browser, host);
    const session = await context.newCDPSession(page);
    await session.send("Performance.enable");
    try {
      await body({ host, page, session });
    } finally {
      await context.close();
    }
  } finally {
    await host.stop();
  }
}

const polls = async (host) => (await host.calls()).invocations.filter((name) => name === "queue_snapshot").length;

async function show_history(page, count) {
  await page.click(".tab[data-tab='history']");
  await page.waitForSelector(`#history > li[aria-setsize="${count}"]`);
}

// The yardstick: a bare page that makes the rows' list and sets each row's
// title and status text once, laid out.
async function yardstick_ms(browser, count) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const taken = [];
    for (let run = 0; run < RUNS; run += 1)
      taken.push(
        await page.evaluate((list) => {
          document.body.replaceChildren();
          const started = performance.now();
          const ul = document.createElement("ul");
          for (const row of list) {
            const li = document.createElement("li");
            li.textContent = `${row.title} Saved to Clips: ${row.note_path}`;
            ul.append(li);
          }
          document.body.append(ul);
          void ul.offsetHeight;
          return performance.now() - started;
        }, rows(count)),
      );
    return stats(taken);
  } finally {
    await context.close();
  }
}

async function change_in_history(browser) {
  const costs = [];
  const removals = [];
  await with_queue(browser, rows(CHANGE_ROWS), async ({ host, page, session }) => {
    await show_history(page, CHANGE_ROWS);
    for (let run = 0; run < RUNS; run += 1) {
      // The newest row goes, taken out by another hand than the page's.
      const newest = await page.getAttribute("#history > li", "data-id");
      const before = await main_thread_ms(session);
      await host.invoke("remove_queue_item", { id: newest });
      // The refresh an action forces: it waits for a poll on its way, so
      // whichever of the two takes the change, both are counted.
      const still = await page.evaluate(async (id) => {
        await (await import("/js/queue.js")).refresh_queue(true);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return document.querySelector(`#history > li[data-id="${id}"]`) !== null;
      }, newest);
      costs.push((await main_thread_ms(session)) - before);
      if (still) throw new Error("the removed row is still drawn");

      // × on the first row on view.
      removals.push(
        await page.evaluate(async () => {
          const row = document.querySelector("#history > li");
          const started = performance.now();
          row.querySelector("button.remove").click();
          while (row.isConnected) await new Promise((resolve) => requestAnimationFrame(resolve));
          return performance.now() - started;
        }),
      );
      // The × goes on to fetch the rows again; that is its own cost, and
      // must not fall into the next change's count.
      await page.evaluate(async () => {
        await (await import("/js/queue.js")).refresh_queue(true);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      });
    }
  });
  return { cost: stats(costs), removal: stats(removals) };
}

async function open_history(browser) {
  const taken = [];
  await with_queue(browser, rows(OPEN_ROWS), async ({ page }) => {
    for (let run = 0; run < RUNS; run += 1) {
      taken.push(
        await page.evaluate(async (count) => {
          const started = performance.now();
          document.querySelector(".tab[data-tab='history']").click();
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          if (!document.querySelector(`#history > li[aria-setsize="${count}"]`)) throw new Error("History not drawn");
          return performance.now() - started;
        }, OPEN_ROWS),
      );
      await page.click(".tab[data-tab='captions']");
    }
  });
  return stats(taken);
}

// The main thread's time per poll of an unchanged queue, History showing.
async function idle_poll(browser, count) {
  const taken = [];
  await with_queue(browser, rows(count), async ({ host, page, session }) => {
    await show_history(page, count);
    for (let run = 0; run < RUNS; run += 1) {
      const asked = await polls(host);
      const before = await main_thread_ms(session);
      await until(async () => (await polls(host)) >= asked + POLLS_TIMED, "polls");
      await page.evaluate(frames);
      taken.push(((await main_thread_ms(session)) - before) / ((await polls(host)) - asked));
    }
  });
  return stats(taken);
}

const browser = await launch_browser();
try {
  const change = await change_in_history(browser);
  const change_yardstick = await yardstick_ms(browser, CHANGE_ROWS);
  table_row(
    `queue change, History showing ${CHANGE_ROWS} rows: page's main thread`,
    spread(change.cost),
    `a page setting the rows' text once: ${ms(change_yardstick.median)}`,
    "<= 16 ms",
    change.cost.median <= 16 ? "met" : "MISSED",
  );
  table_row(
    `× on a History row of ${CHANGE_ROWS} until it is gone`,
    spread(change.removal),
    `a page setting the rows' text once: ${ms(change_yardstick.median)}`,
    "<= 100 ms",
    change.removal.median <= 100 ? "met" : "MISSED",
  );
  const opened = await open_history(browser);
  const open_yardstick = await yardstick_ms(browser, OPEN_ROWS);
  table_row(
    `History opened on ${OPEN_ROWS} rows, drawn`,
    spread(opened),
    `a page setting the rows' text once: ${ms(open_yardstick.median)}`,
    "<= 100 ms",
    opened.median <= 100 ? "met" : "MISSED",
  );
  const polls = [];
  for (const count of POLL_ROWS) polls.push([count, await idle_poll(browser, count)]);
  const fewest = polls[0][1].median;
  for (const [count, poll] of polls)
    table_row(
      `unchanged poll, History showing ${count} rows: page's main thread`,
      spread(poll),
      `the same at ${POLL_ROWS[0]} rows: ${ms(fewest)}`,
      "no growth with rows",
      count === POLL_ROWS[0] ? "-" : poll.median <= Math.max(2 * fewest, fewest + 1) ? "met" : "MISSED",
    );
} finally {
  await browser.close();
}
