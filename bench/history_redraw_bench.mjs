// How long one redraw of the queue lists takes with History open and many
// rows, as the page does every second while a row waits. The rows are the
// test's own answer to queue_snapshot; the page is the real one, served by
// the test host and drawn by Debian's Chromium.
// usage: node bench/history_redraw_bench.mjs [build folder]   (default build)
// needs: the build's tallowen-testhost, and tests/e2e's npm packages

import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.TALLOWEN_BUILD_DIR ??= path.resolve(process.argv[2] ?? path.join(root, "build"));
const { launch_browser, open_page, start_host } = await import("../tests/e2e/harness.mjs");
const { route_command } = await import("../tests/e2e/page_tools.mjs");

const ROW_COUNTS = [1000, 5000];
const REDRAWS = 5;

function rows(count) {
  const start = Date.UTC(2026, 0, 1);
  return Array.from({ length: count }, (_, i) => ({
    id: i.toString(16).padStart(16, "0"),
    url: `https://www.youtube.com/watch?v=${String(i).padStart(11, "0")}`,
    status: i === 0 ? "waiting" : "done",
    title: `A filed video, number ${i}`,
    note_path: `/home/you/Vault/Clips/2026-01-01-video-${i}-captions.md`,
    attempts: 1,
    next_attempt_at: i === 0 ? Date.now() + 600000 : null,
    last_error: null,
    mode: "captions",
    created_at: start + i * 60000,
    finished_at: start + i * 60000 + 5000,
  }));
}

const browser = await launch_browser();
try {
  for (const count of ROW_COUNTS) {
    const host = await start_host();
    try {
      const answer = JSON.stringify(rows(count));
      const { page, context } = await open_page(browser, host, {
        prepare_page: (page) =>
          route_command(page, "queue_snapshot", (route) => route.fulfill({ contentType: "application/json", body: answer })),
      });
      await page.click(".tab[data-tab='history']");
      await page.waitForSelector(`#history > li:nth-child(${count})`);
      const times = await page.evaluate(async (redraws) => {
        const { render_queue } = await import("/js/queue.js");
        const taken = [];
        for (let i = 0; i < redraws; i += 1) {
          const started = performance.now();
          render_queue();
          taken.push(performance.now() - started);
        }
        return taken;
      }, REDRAWS);
      const median = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
      console.log(`history redraw, ${count} rows: median ${median.toFixed(1)} ms of ${REDRAWS}`);
      await context.close();
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
