// The captions road in the page: links, pasted transcripts and dropped
// caption files go in; rows come out, live, through the test host's real
// queue and scheduler fetching from its fake video site.

import assert from "node:assert/strict";
import { readdir, readFile, rm } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { launch_browser, open_page, start_host, until, with_page } from "./harness.mjs";
import { filled, record_calls, route_command } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const link = (id) => `https://www.youtube.com/watch?v=${id}`;

async function with_vault(host) {
  const vault = path.join(host.home, "vault");
  const answer = await host.invoke("set_vault_dir", { vaultDir: vault });
  assert.equal(answer?.error, undefined);
  return vault;
}

// The status and message lines as read, without the isolates around the
// values in them (the page's own unit tests check those).
const rows = (page, list = "captions-queue") =>
  page.$$eval(`#${list} > li`, (items) =>
    items.map((item) => ({
      classes: item.className,
      title: item.querySelector(".item-title")?.textContent,
      status: item.querySelector(".item-status")?.textContent.replace(/[\u2066-\u2069]/g, ""),
      message: item.querySelector(".item-status + .item-via")?.textContent.replace(/[\u2066-\u2069]/g, ""),
      buttons: [...item.querySelectorAll(".item-actions button")].map((button) => button.textContent),
    })),
  );

async function until_row(page, predicate, what, timeout_ms = 10000, list = "captions-queue") {
  await until(async () => (await rows(page, list)).some(predicate), what, timeout_ms);
  return (await rows(page, list)).find(predicate);
}

// A button of the row whose title holds `title`, found afresh at each use:
// the lists are rebuilt as the queue changes.
const row_button = (page, list, title, kind) =>
  page.locator(`#${list} > li`, { has: page.locator(".item-title", { hasText: title }) }).locator(`button.${kind}`);

async function notes_in(vault) {
  const found = [];
  const walk = async (folder) => {
    for (const entry of await readdir(folder, { withFileTypes: true }).catch(() => [])) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) await walk(full);
      else if (entry.name.endsWith(".md")) found.push(full);
    }
  };
  await walk(vault);
  return found;
}

test("a pasted link goes queued, working, done, and Show in folder reveals the filed note", () =>
  with_page(browser, { video_site: true }, async ({ host, page, problems }) => {
    const vault = await with_vault(host);
    await host.video_site({ hold: true });
    await page.fill("#captions-input", link("AAAAAAAAAA1"));
    await page.click("#captions-btn");
    await until(
      async () => (await page.textContent("#captions-msg")) === "Link queued. Its note shows under Latest once it is filed.",
      "the link-queued message",
    );
    assert.equal(await page.inputValue("#captions-input"), "");
    const working = await until_row(page, (row) => row.classes === "item working", "a working row");
    assert.equal(working.status, "working");
    assert.deepEqual(working.buttons, ["\u00d7"]);

    await host.video_site({ hold: false });
    const done = await until_row(page, (row) => row.classes === "item done", "a done row");
    assert.equal(done.title, "Fake video AAAAAAAAAA1");
    assert.match(done.status, /^Saved to vault: .+-captions\.md$/);
    assert.deepEqual(done.buttons, ["Show in folder", "\u00d7"]);
    // The queue went idle: the link-queued message is gone.
    await until(async () => (await page.textContent("#captions-msg")) === "", "the message cleared");

    const notes = await notes_in(vault);
    assert.equal(notes.length, 1);
    assert.ok(done.status.endsWith(path.basename(notes[0])));
    const bytes = await readFile(notes[0], "utf8");
    assert.match(bytes, /^---\n/);
    assert.match(bytes, /# Fake video AAAAAAAAAA1/);
    assert.match(bytes, /second line/);

    await page.click("#captions-queue .item.done button:has-text('Show in folder')");
    await until(async () => (await host.calls()).revealed_files?.length === 1, "the reveal");
    assert.deepEqual((await host.calls()).revealed_files, [notes[0]]);
    assert.deepEqual(problems, []);
  }));

test("a 503 from the site leaves the row waiting with a moving countdown, then the retry files it", () =>
  with_page(browser, { video_site: true }, async ({ host, page }) => {
    const vault = await with_vault(host);
    await host.video_site(503, 1);
    await page.fill("#captions-input", link("BBBBBBBBBB2"));
    await page.click("#captions-btn");
    const waiting = await until_row(page, (row) => row.classes === "item waiting", "a waiting row");
    const countdown = (status) => Number(status.match(/^retrying in (\d+)s, attempt 1 of 5: .+/)?.[1]);
    const first = countdown(waiting.status);
    assert.ok(first > 0 && first <= 20, waiting.status);
    assert.match(waiting.status, /503/);
    await until(
      async () => countdown((await rows(page))[0].status) < first,
      "the countdown to move",
      4000,
    );
    // The scheduler's own retry, 20 s after the failure.
    const done = await until_row(page, (row) => row.classes === "item done", "the retried row done", 30000);
    assert.match(done.status, /^Saved to vault: /);
    assert.equal((await notes_in(vault)).length, 1);
  }));

// The back end's rows as {url: [status, attempts, finished_at]}.
const stored = async (host) =>
  Object.fromEntries((await host.invoke("queue_snapshot")).map((row) => [row.url, [row.status, row.attempts, row.finished_at]]));

test("Retry runs a failed row again and × removes a row, each on its own row, in Latest, in History and in the back end", () =>
  with_page(browser, { video_site: true }, async ({ host, page, problems }) => {
    const vault = await with_vault(host);
    const [first, second] = [link("AAAAAAAAAA1"), link("BBBBBBBBBB2")];
    // The site refuses the player request: a final failure at the first try.
    await host.video_site(404, 2);
    for (const url of [first, second]) {
      await page.fill("#captions-input", url);
      await page.click("#captions-btn");
      await until_row(page, (row) => row.title === url && row.classes === "item failed", `${url} failed`);
    }
    // Latest shows the newest finished row only.
    const [failed, ...others] = await rows(page);
    assert.deepEqual(others, []);
    assert.equal(failed.title, second);
    assert.match(failed.status, /^failed after 1 try: player API 404\b/);
    assert.deepEqual(failed.buttons, ["Retry", "\u00d7"]);

    // While the site still refuses, Retry runs the row once more and it fails again.
    const before = await stored(host);
    await host.video_site(404, 1);
    await row_button(page, "captions-queue", second, "retry").click();
    await until(async () => {
      const [status, attempts, finished_at] = (await stored(host))[second];
      return status === "failed" && attempts === 1 && finished_at > before[second][2];
    }, "the second row run and failed again");
    await until_row(page, (row) => row.title === second && row.classes === "item failed", "the failed row shown again");

    // In History, Retry on the older row files it and leaves the newer one be.
    await page.click(".tab[data-tab='history']");
    await until(async () => (await rows(page, "history")).length === 2, "both rows in History");
    const untouched = (await stored(host))[second];
    await row_button(page, "history", first, "retry").click();
    const done = await until_row(page, (row) => row.classes === "item done", "the older row filed", 10000, "history");
    assert.equal(done.title, "Fake video AAAAAAAAAA1");
    const after_retry = await stored(host);
    assert.deepEqual(after_retry[first].slice(0, 2), ["done", 1]);
    assert.deepEqual(after_retry[second], untouched);
    assert.deepEqual(
      (await rows(page, "history")).map((row) => [row.title, row.classes]),
      [
        [second, "item failed"],
        ["Fake video AAAAAAAAAA1", "item done"],
      ],
    );
    const notes = await notes_in(vault);
    assert.equal(notes.length, 1);

    // × on the lower row removes that row only; its note stays.
    await row_button(page, "history", "Fake video AAAAAAAAAA1", "remove").click();
    await until(async () => (await rows(page, "history")).length === 1, "the done row removed");
    assert.equal((await rows(page, "history"))[0].title, second);
    assert.deepEqual(await stored(host), { [second]: untouched });
    assert.deepEqual(await notes_in(vault), notes);

    // × on the captions tab's row empties the queue.
    await page.click(".tab[data-tab='captions']");
    await row_button(page, "captions-queue", second, "remove").click();
    await until(async () => (await rows(page)).length === 0, "the failed row removed");
    assert.equal(await page.isVisible("#captions-empty"), true);
    assert.deepEqual(await host.invoke("queue_snapshot"), []);
    await page.click(".tab[data-tab='history']");
    await page.waitForSelector("#history-empty:not([hidden])");
    assert.deepEqual(problems, []);
  }));

test("Show in folder reveals the note of the row pressed; for a note deleted meanwhile that row says so", () =>
  with_page(browser, { video_site: true }, async ({ host, page, problems }) => {
    await with_vault(host);
    for (const id of ["AAAAAAAAAA1", "BBBBBBBBBB2"]) {
      await page.fill("#captions-input", link(id));
      await page.click("#captions-btn");
      await until_row(page, (row) => row.title === `Fake video ${id}` && row.classes === "item done", `${id} filed`);
    }
    const note = Object.fromEntries((await host.invoke("queue_snapshot")).map((row) => [row.title, row.note_path]));
    await page.click(".tab[data-tab='history']");
    await until(async () => (await rows(page, "history")).length === 2, "both rows in History");

    await row_button(page, "history", "Fake video AAAAAAAAAA1", "show-folder").click();
    await until(async () => (await host.calls()).revealed_files.length === 1, "the reveal");
    assert.deepEqual((await host.calls()).revealed_files, [note["Fake video AAAAAAAAAA1"]]);

    await rm(note["Fake video BBBBBBBBBB2"]);
    const gone = `Could not show the note in its folder: the note is no longer at ${note["Fake video BBBBBBBBBB2"]}; it was moved or deleted`;
    await row_button(page, "history", "Fake video BBBBBBBBBB2", "show-folder").click();
    await until(async () => (await rows(page, "history")).some((row) => row.message === gone), "the error in its row");
    assert.deepEqual(
      (await rows(page, "history")).map((row) => [row.title, row.message]),
      [
        ["Fake video BBBBBBBBBB2", gone],
        ["Fake video AAAAAAAAAA1", ""],
      ],
    );
    assert.equal((await host.calls()).revealed_files.length, 1);
    assert.deepEqual(problems, []);
  }));

const TWENTY_WORDS =
  "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty";

test("a pasted transcript of twenty words is filed at once under the pasted-transcript name", () =>
  with_page(browser, { video_site: true }, async ({ host, page }) => {
    const vault = await with_vault(host);
    await page.fill("#captions-input", TWENTY_WORDS);
    await page.click("#captions-btn");
    await until(async () => /^Filed .+\. It is in your notes folder\.$/.test(await page.textContent("#captions-msg")), "filed");
    const done = await until_row(page, (row) => row.classes === "item done", "a done row");
    assert.equal(done.title, "Pasted transcript");
    const notes = await notes_in(vault);
    assert.equal(notes.length, 1);
    assert.match(await readFile(notes[0], "utf8"), /seventeen eighteen nineteen twenty/);
    assert.equal(await page.inputValue("#captions-input"), "");
  }));

test("a caption file dropped on the window is filed; a dropped link is queued from any tab", () =>
  with_page(browser, { video_site: true }, async ({ host, page }) => {
    const vault = await with_vault(host);
    await page.click(".tab[data-tab='history']");
    const drop = (files, text) =>
      page.evaluate(
        ({ files, text }) => {
          const data = new DataTransfer();
          for (const [name, body] of files) data.items.add(new File([body], name, { type: "text/plain" }));
          if (text) data.setData("text/plain", text);
          window.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, cancelable: true }));
          const marked = document.body.classList.contains("dropping");
          window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, cancelable: true }));
          return marked && !document.body.classList.contains("dropping");
        },
        { files, text },
      );
    const srt = "1\n00:00:01,000 --> 00:00:03,000\nA dropped caption line\n\n2\n00:00:04,000 --> 00:00:06,000\nand its second line\n";
    assert.equal(await drop([["talk.srt", srt]], link("CCCCCCCCCC3")), true);
    await until(async () => (await page.textContent("#captions-msg")).startsWith("Filed "), "the file filed");
    assert.equal(await page.$eval("#tab-captions", (panel) => panel.hidden), false);
    const notes = await notes_in(vault);
    assert.equal(notes.length, 1, "only the caption file, not the link beside it");
    assert.match(await readFile(notes[0], "utf8"), /A dropped caption line/);

    await drop([["notes.pdf", "x".repeat(70000)]]);
    assert.equal(
      await page.textContent("#captions-msg"),
      filled`Tallowen takes a video link, or a .vtt, .srt or .txt file. ${"notes.pdf"} is none of these.`,
    );

    await page.click(".tab[data-tab='history']");
    await drop([["clip.url", "[InternetShortcut]\nURL=" + link("DDDDDDDDDD4") + "\n"]]);
    await until_row(page, (row) => row.title === "Fake video DDDDDDDDDD4" && row.classes === "item done", "the dropped link");
    assert.equal(await page.$eval("#tab-captions", (panel) => panel.hidden), false);
  }));

test("drafts survive a reload, and rows survive a restart of the host", async () => {
  let host = await start_host({ video_site: true });
  try {
    await with_vault(host);
    let opened = await open_page(browser, host);
    await opened.page.fill("#captions-input", link("EEEEEEEEEE5"));
    await opened.page.click("#captions-btn");
    await until_row(opened.page, (row) => row.classes === "item done", "a done row");
    await opened.page.fill("#captions-input", "a captions draft ");
    await opened.page.click(".tab[data-tab='distill']");
    await opened.page.fill("#link-input", "a distill draft");
    await opened.page.reload();
    await opened.page.waitForSelector("#captions-queue > li");
    assert.equal(await opened.page.inputValue("#captions-input"), "a captions draft ");
    assert.equal(await opened.page.inputValue("#link-input"), "a distill draft");
    await opened.context.close();

    await host.stop({ keep_home: true });
    host = await start_host({ video_site: true, home: host.home });
    opened = await open_page(browser, host);
    const done = await until_row(opened.page, (row) => row.classes === "item done", "the row after the restart");
    assert.equal(done.title, "Fake video EEEEEEEEEE5");
    await opened.page.click(".tab[data-tab='history']");
    assert.equal((await rows(opened.page, "history")).length, 1);
    assert.equal(await opened.page.$eval("#history-empty", (note) => note.hidden), true);
    await opened.context.close();
  } finally {
    await host.stop();
  }
});

// A long-time user's queue: thousands of filed rows, every fiftieth failed.
const HISTORY_ROWS = 3000;
function long_history() {
  const start = Date.UTC(2026, 0, 1);
  return Array.from({ length: HISTORY_ROWS }, (_, i) => {
    const id = i.toString(16).padStart(16, "0");
    const failed = i % 50 === 25;
    return {
      id,
      url: link(`H${String(i).padStart(10, "0")}`),
      status: failed ? "failed" : "done",
      title: failed ? null : `Filed video ${i}`,
      note_path: failed ? null : `/home/you/Vault/Clips/filed-video-${i}-captions.md`,
      fetched_by: null,
      fell_back: false,
      source_words: null,
      last_error: failed ? "not this time" : null,
      attempts: failed ? 5 : 1,
      next_attempt_at: null,
      provider: null,
      model: null,
      created_at: start + i * 60000,
      finished_at: start + i * 60000 + 5000,
      mode: "captions",
    };
  });
}

// The rows History draws: their place in the whole list, id and status.
const drawn_history = (page) =>
  page.$$eval("#history > li", (items) =>
    items.map((item) => ({
      place: Number(item.getAttribute("aria-posinset")),
      of: Number(item.getAttribute("aria-setsize")),
      id: item.dataset.id,
      classes: item.className,
    })),
  );

const newest_first = (list) => [...list].reverse().sort((a, b) => (b.created_at ?? 0) - (a.created_at ?? 0));

// Whether every row History draws is the back end's row at that place, in
// its state, and the list counts the back end's rows.
async function history_matches(page, host) {
  const back_end = newest_first(await host.invoke("queue_snapshot"));
  const shown = await drawn_history(page);
  return (
    shown.length > 0 &&
    shown.every(
      (row) =>
        row.of === back_end.length &&
        back_end[row.place - 1]?.id === row.id &&
        row.classes === `item ${back_end[row.place - 1].status}`,
    )
  );
}

// The History row drawn in the middle of the window, as its id.
const row_on_view = (page) =>
  page.evaluate(() => {
    const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest("#history > li");
    return hit?.dataset.id ?? null;
  });

test("History with thousands of rows draws what is on view, follows scrolling and the keyboard, and shows each change", () =>
  with_page(
    browser,
    { video_site: true, files: { "queue.json": JSON.stringify(long_history()) }, prepare: with_vault },
    async ({ host, page }) => {
      const polls = await record_calls(page, "queue_snapshot");
      await page.click(".tab[data-tab='history']");
      await page.waitForSelector("#history > li");
      let shown = await drawn_history(page);
      assert.ok(shown.length < 100, `${shown.length} rows drawn of ${HISTORY_ROWS}`);
      assert.deepEqual([shown[0].place, shown[0].of, shown[0].id], [1, HISTORY_ROWS, (HISTORY_ROWS - 1).toString(16).padStart(16, "0")]);
      assert.ok(await history_matches(page, host));

      // Polls of an unchanged queue leave every drawn row as it was.
      await page.evaluate(() => {
        window.kept_rows = [...document.querySelectorAll("#history > li")];
      });
      const asked = polls.length;
      const rows_asked = polls.filter((args) => !("revision" in args)).length;
      await until(() => polls.length >= asked + 3, "three more polls");
      assert.equal(polls.filter((args) => !("revision" in args)).length, rows_asked, "no rows asked for");
      assert.equal(
        await page.evaluate(() => window.kept_rows.every((row, i) => document.querySelectorAll("#history > li")[i] === row)),
        true,
      );

      // Scrolled to the middle of the list, the rows there are drawn.
      await page.evaluate(() => {
        const list = document.getElementById("history");
        window.scrollTo(0, list.getBoundingClientRect().top + scrollY + list.offsetHeight / 2);
      });
      await until(async () => (await row_on_view(page)) !== null, "a row drawn mid-list");
      shown = await drawn_history(page);
      assert.ok(shown[0].place > 1000 && shown.length < 100, `drawn from ${shown[0].place}, ${shown.length} rows`);
      assert.ok(await history_matches(page, host));

      // Tab walks on from row to row past the rows first drawn.
      const last_drawn = shown[shown.length - 1].place;
      await page.locator(`#history > li[data-id="${shown[shown.length - 4].id}"] button.remove`).focus();
      const places = [];
      for (let i = 0; i < 20; i += 1) {
        await page.keyboard.press("Tab");
        places.push(await page.evaluate(() => Number(document.activeElement.closest("#history > li")?.getAttribute("aria-posinset") ?? 0)));
      }
      assert.ok(places.every((place, i) => place > 0 && (i === 0 || place >= places[i - 1])), `focus went ${places}`);
      assert.ok(places[places.length - 1] > last_drawn, `focus reached ${places[places.length - 1]}, past ${last_drawn}`);

      // A failed row on view, retried from outside the page, is filed: History shows it.
      const failed = (await drawn_history(page)).find((row) => row.classes === "item failed");
      assert.ok(failed, "a failed row on view");
      await host.invoke("retry_queue_item", { id: failed.id });
      await until(
        async () => (await page.getAttribute(`#history > li[data-id="${failed.id}"]`, "class")) === "item done",
        "the retried row filed",
      );

      // × on a History row takes it away, in the page and the back end.
      const gone = (await drawn_history(page)).find((row) => row.classes === "item done" && row.id !== failed.id);
      await page.click(`#history > li[data-id="${gone.id}"] button.remove`);
      await until(async () => (await page.$(`#history > li[data-id="${gone.id}"]`)) === null, "the row removed");
      assert.ok(!(await host.invoke("queue_snapshot")).some((row) => row.id === gone.id));
      await until(() => history_matches(page, host), "History equal to the back end's rows");
    },
  ));

test("with thousands of rows, a change, a removal and a new row reach History as what changed, and an older answer arriving late changes nothing", () =>
  with_page(browser, { files: { "queue.json": JSON.stringify(long_history()) } }, async ({ host, page }) => {
    // Every answer the page gets, as text; a stale one is answered in place
    // of the next poll's when set.
    const answers = [];
    let stale = null;
    let stale_served = false;
    await route_command(page, "queue_snapshot", async (route) => {
      if (stale) {
        const body = stale;
        stale = null;
        await route.fulfill({ status: 200, contentType: "application/json", body });
        stale_served = true;
        return;
      }
      const response = await route.fetch();
      const body = await response.text();
      answers.push(body);
      await route.fulfill({ response, body });
    });
    await page.click(".tab[data-tab='history']");
    await page.waitForSelector(`#history > li[aria-setsize="${HISTORY_ROWS}"]`);
    await until(() => answers.length >= 1, "a poll");
    const first = answers.length;

    const shown = await drawn_history(page);
    // A done row on view is run again, another taken away.
    const [removed, retried] = [shown[1], shown[3]];
    assert.deepEqual([removed.classes, retried.classes], ["item done", "item done"]);
    assert.equal(await host.invoke("retry_queue_item", { id: retried.id }), null);
    await host.invoke("remove_queue_item", { id: removed.id });
    const added = (await host.invoke("enqueue_captions", { url: link("Znewrow0001") })).id;
    await until(
      async () =>
        (await page.$(`#history > li[data-id="${removed.id}"]`)) === null &&
        (await page.getAttribute(`#history > li[data-id="${retried.id}"]`, "class")) !== "item done" &&
        (await drawn_history(page))[0]?.id === added,
      "the change, the removal and the new row shown",
    );
    await until(() => history_matches(page, host), "History equal to the back end's rows");

    // After the first, no answer carried the whole list: only what changed.
    for (const body of answers.slice(first)) {
      const answer = JSON.parse(body);
      if (answer === "unchanged") continue;
      assert.ok(Array.isArray(answer.rows) && answer.all === undefined, body.slice(0, 200));
      assert.ok(answer.rows.length < 10, `${answer.rows.length} rows told`);
    }

    // The answer that brought the new row, arriving again after the row was
    // removed, does not bring it back.
    const bringing = answers.find((body) => body.includes(added) && body.includes('"rows"'));
    assert.ok(bringing, "an answer that told of the new row");
    await host.invoke("remove_queue_item", { id: added });
    await until(async () => (await page.$(`#history > li[data-id="${added}"]`)) === null, "the new row removed");
    // Any moment the row is drawn again is noted, not only the last.
    await page.evaluate((id) => {
      window.came_back = false;
      new MutationObserver(() => {
        if (document.querySelector(`#history > li[data-id="${id}"]`)) window.came_back = true;
      }).observe(document.getElementById("history"), { childList: true });
    }, added);
    stale = bringing;
    await until(() => stale_served, "the older answer served");
    const served = answers.length;
    await until(() => answers.length >= served + 2, "two more polls");
    assert.equal(await page.evaluate(() => window.came_back), false, "the removed row came back");
    assert.ok(await history_matches(page, host));
  }));
