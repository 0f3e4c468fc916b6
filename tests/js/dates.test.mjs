// Dates of History rows: the system's own date format, one formatter per
// locale however many rows are drawn.

import assert from "node:assert/strict";
import { test } from "node:test";
import { date_text } from "../../ui/js/dates.js";

const OPTIONS = { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" };

test("reads like the locale's own date, and nothing for a missing time", () => {
  for (const locale of [undefined, "en-US", "ar", "es", "fr-FR"])
    for (const time of [0, 1767225600000, 1784000000123])
      assert.equal(date_text(time, locale), new Date(time).toLocaleString(locale, OPTIONS), `${locale} ${time}`);
  assert.equal(date_text(null), "");
  assert.equal(date_text(undefined, "fr"), "");
});

test("a thousand rows in two locales make two formatters, not two thousand", () => {
  const original = Intl.DateTimeFormat;
  let made = 0;
  Intl.DateTimeFormat = function (...args) {
    made += 1;
    return new original(...args);
  };
  try {
    for (let row = 0; row < 1000; row += 1) {
      date_text(1700000000000 + row * 60000, "es-ES");
      date_text(1700000000000 + row * 60000, "de-DE");
    }
  } finally {
    Intl.DateTimeFormat = original;
  }
  assert.equal(made, 2);
});
