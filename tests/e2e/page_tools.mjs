// Small tools of the page tests: the catalogs, commands held back, recorded
// or answered by the test, the page's timers and clock, drops onto the
// window, the language switch and long row titles.

import { readFileSync } from "node:fs";

// The four catalogs as they stand in the source tree, by language code.
export const CATALOGS = Object.fromEntries(
  ["en", "ar", "es", "fr"].map((code) => [
    code,
    JSON.parse(readFileSync(new URL(`../../src/i18n/${code}.json`, import.meta.url), "utf8")),
  ]),
);

// A promise the test opens when it chooses.
export function gate() {
  let open;
  const opened = new Promise((resolve) => {
    open = resolve;
  });
  return { opened, open };
}

// Routes the page's calls of the command `cmd` through `handle(route, args)`;
// the handler answers (route.fulfill) or lets the call through to the test
// host (route.fallback). Other commands go through untouched.
export function route_command(page, cmd, handle) {
  return page.route("**/__test/invoke", (route) => {
    const body = route.request().postDataJSON();
    if (body?.cmd !== cmd) return route.fallback();
    return handle(route, body.args ?? {});
  });
}

// Notes the arguments of every call of `cmd` the page makes, and lets the
// call through to the test host; answers the growing list.
export async function record_calls(page, cmd) {
  const sent = [];
  await route_command(page, cmd, (route, args) => {
    sent.push(args);
    return route.fallback();
  });
  return sent;
}

// An init script: notes the period of every timer the page starts in
// window.timer_periods.
export function count_timers() {
  const start = window.setInterval;
  window.timer_periods = [];
  window.setInterval = (handler, period, ...rest) => {
    window.timer_periods.push(period);
    return start(handler, period, ...rest);
  };
}

// Stops the page's clock (installed with open_page's clock option) a moment
// ahead; it then moves only by runFor. On a busy machine that moment may
// have passed before the pause arrives: then it tries again, further ahead.
export async function pause_clock(page) {
  for (let ahead = 50; ; ahead *= 4) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (error) {
      if (ahead > 5000 || !String(error).includes("fast-forward to the past")) throw error;
    }
  }
}

// Drops files ([name, text] pairs, or [name, bytes] with the bytes as an
// array of numbers) and a text onto the window: plain text, or {type: text}
// for data of other types such as "text/uri-list".
export function drop(page, files, text) {
  return page.evaluate(
    ({ files, text }) => {
      const data = new DataTransfer();
      for (const [name, body] of files) {
        const content = Array.isArray(body) ? new Uint8Array(body) : body;
        data.items.add(new File([content], name, { type: "text/plain" }));
      }
      const kinds = typeof text === "string" ? { "text/plain": text } : (text ?? {});
      for (const [type, value] of Object.entries(kinds)) if (value) data.setData(type, value);
      window.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, cancelable: true }));
      window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, cancelable: true }));
    },
    { files, text },
  );
}

// Applies and saves an interface language, as the language menus do.
export function switch_language(page, code) {
  return page.evaluate(async (code) => (await import("/js/page.js")).switch_language(code), code);
}

// Row titles of 150 characters, one Latin and one Arabic.
export const LONG_LATIN_TITLE =
  "A very long lecture title about the history of candle making, tallow and beeswax, told in twelve parts with all the questions from the audience at the end";
export const LONG_ARABIC_TITLE =
  "محاضرة طويلة جدا عن تاريخ صناعة الشموع من الشحم وشمع العسل في اثني عشر جزءا مع كل أسئلة الجمهور في النهاية وتعليقات المحاضر على كل سؤال منها بالتفصيل";

// A text as the page fills it: every value isolated. `filled` reads like the
// text, each ${value} put in a first-strong isolate, as outside values are;
// `keyed_part` is a keyed text's sentence inside another, isolated in the
// direction of a left-to-right page.
export const isolated = (value) => `\u2068${value}\u2069`;
export const keyed_part = (text) => `\u2066${text}\u2069`;
export function filled(strings, ...values) {
  return strings.reduce((text, part, index) => text + isolated(values[index - 1]) + part);
}
