// The page's catalog modules, generated into the build folder, hold the very
// catalogs of src/i18n, and its list of languages their names and
// directions.

import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const build = process.env.TALLOWEN_BUILD_DIR;
const sources = new URL("../../src/i18n/", import.meta.url);
const skip = !build && "TALLOWEN_BUILD_DIR is not set";

const SOURCE = Object.fromEntries(
  readdirSync(sources)
    .filter((name) => name.endsWith(".json"))
    .map((name) => [name.slice(0, -".json".length), JSON.parse(readFileSync(new URL(name, sources)))]),
);
const page_module = (name) => import(pathToFileURL(path.join(build, "page/js", name)));

test("js/catalogs/<code>.js equals src/i18n/<code>.json, file for file", { skip }, async () => {
  for (const [code, catalog] of Object.entries(SOURCE))
    assert.deepEqual((await page_module(`catalogs/${code}.js`)).default, catalog, code);
});

test("js/languages.js names every catalog with its name and direction", { skip }, async () => {
  const { LANGUAGES } = await page_module("languages.js");
  const expected = Object.fromEntries(
    Object.entries(SOURCE).map(([code, catalog]) => [
      code,
      { "meta.native_name": catalog["meta.native_name"], "meta.dir": catalog["meta.dir"] },
    ]),
  );
  assert.deepEqual(LANGUAGES, expected);
});

// The page loads only the catalog of the language it shows, so English can
// back no key another catalog lacks: each holds every key of English.
test("every catalog holds every key of English", () => {
  for (const [code, catalog] of Object.entries(SOURCE))
    for (const key of Object.keys(SOURCE.en)) assert.ok(Object.hasOwn(catalog, key), `${code} lacks ${key}`);
});

test("the texts that name a tab name it as the tab itself does", () => {
  for (const [code, catalog] of Object.entries(SOURCE)) {
    assert.ok(catalog["captions.mode_line"].includes(catalog["tab.distill"]), `${code}: captions.mode_line`);
    assert.equal(catalog["row.mode_captions"], catalog["tab.captions"], `${code}: row.mode_captions`);
  }
});
