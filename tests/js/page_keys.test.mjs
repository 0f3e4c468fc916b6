// Every catalog key the page names, in its markup and in its scripts, is in
// all four catalogs: a key no catalog holds would show as the key itself.

import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";

const UI = new URL("../../ui/", import.meta.url);
const I18N = new URL("../../src/i18n/", import.meta.url);
const CATALOGS = Object.fromEntries(
  ["ar", "en", "es", "fr"].map((code) => [code, JSON.parse(readFileSync(new URL(`${code}.json`, I18N), "utf8"))]),
);
const PLURAL_CATEGORIES = {
  ar: ["zero", "one", "two", "few", "many", "other"],
  en: ["one", "other"],
  es: ["one", "many", "other"],
  fr: ["one", "many", "other"],
};

// A key is dotted lower-case words ("run.save_failed"). The page's other
// dotted texts, its local-storage keys, are kebab-case ("tallowen.link-draft").
const is_key = (text) => /^[a-z][a-z0-9_]*(\.[a-z0-9_]+)+$/.test(text);

function named_keys() {
  const named = new Map();
  const note = (key, where) => named.set(key, [...(named.get(key) ?? []), where]);
  const html = readFileSync(new URL("index.html", UI), "utf8");
  for (const [, key] of html.matchAll(/data-i18n(?:-[a-z-]+)?="([^"]*)"/g)) note(key, "index.html");
  const scripts = new URL("js/", UI);
  for (const file of readdirSync(scripts).filter((name) => name.endsWith(".js"))) {
    const source = readFileSync(new URL(file, scripts), "utf8");
    for (const [, text] of source.matchAll(/"([^"\\\n]*)"/g)) if (is_key(text)) note(text, file);
  }
  return named;
}

test("the page names keys from its markup and scripts", () => {
  const named = named_keys();
  for (const key of ["tab.captions", "distill.button", "run.save_failed", "bridge.copied", "status.failed"])
    assert.ok(named.has(key), key);
  assert.ok(!named.has("tallowen.link-draft"));
});

test("every key the page names is in all four catalogs, a plural family with its language's forms", () => {
  const missing = [];
  for (const [key, where] of named_keys())
    for (const [code, catalog] of Object.entries(CATALOGS)) {
      const family = PLURAL_CATEGORIES[code].map((category) => `${key}.${category}`);
      const plural = Object.hasOwn(CATALOGS.en, `${key}.other`);
      const present = plural ? family.every((member) => Object.hasOwn(catalog, member)) : Object.hasOwn(catalog, key);
      if (!present) missing.push(`${code}: ${key} (${[...new Set(where)].join(", ")})`);
    }
  assert.deepEqual(missing, []);
});
