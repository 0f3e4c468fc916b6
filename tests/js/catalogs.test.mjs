// The page's catalogs module, generated into the build folder, holds the very
// catalogs of src/i18n.

import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const build = process.env.TALLOWEN_BUILD_DIR;
const sources = new URL("../../src/i18n/", import.meta.url);

test("js/catalogs.js equals src/i18n, file for file", { skip: !build && "TALLOWEN_BUILD_DIR is not set" }, async () => {
  const module_url = pathToFileURL(path.join(build, "page/js/catalogs.js"));
  const { CATALOG_FILES } = await import(module_url);
  const expected = Object.fromEntries(
    readdirSync(sources)
      .filter((name) => name.endsWith(".json"))
      .map((name) => [`./i18n/${name}`, JSON.parse(readFileSync(new URL(name, sources)))]),
  );
  assert.deepEqual(CATALOG_FILES, expected);
  // Every catalog has the shell's keys (English holds every key).
  for (const [file, catalog] of Object.entries(CATALOG_FILES))
    for (const key of Object.keys(expected["./i18n/en.json"]).filter((k) => !/\.(zero|one|two|few|many|other)$/.test(k)))
      assert.ok(Object.hasOwn(catalog, key), `${file} lacks ${key}`);
});
