// index.html asks for every module the page's entry reaches through its
// static imports up front (rel=modulepreload), so that they load side by
// side rather than one level of imports after another. The list must be the
// very modules page.js imports, no more and no fewer: no catalog, since the
// page loads only its own language's.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { test } from "node:test";

const ui = new URL("../../ui/", import.meta.url);
const IMPORT = /(?:\bfrom\s*|\bimport\s+)["'](\.\/[^"']+)["']/g;

// The modules `entry` reaches through static imports, itself left out. The
// modules the build generates (the list of languages) are not in ui/ and
// import nothing.
function static_imports(entry) {
  const reached = new Set();
  const visit = (name) => {
    const file = new URL(`js/${name}`, ui);
    if (!existsSync(file)) return;
    const text = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\/|^\s*\/\/.*$/gm, "");
    for (const [, target] of text.matchAll(IMPORT)) {
      const name = target.slice(2);
      if (reached.has(name)) continue;
      reached.add(name);
      visit(name);
    }
  };
  visit(entry);
  return reached;
}

const index = readFileSync(new URL("index.html", ui), "utf8");
const preloaded = [...index.matchAll(/<link rel="modulepreload" href="js\/([^"]+)">/g)].map(([, name]) => name);

test("index.html preloads exactly the modules page.js imports", () => {
  const wanted = [...static_imports("page.js")].sort();
  assert.deepEqual([...preloaded].sort(), wanted);
  assert.equal(new Set(preloaded).size, preloaded.length, "each module once");
});

test("the preloads follow the entry module, which still comes after the first commands and the style sheet", () => {
  const at = (text) => index.indexOf(text);
  assert.ok(at('<script src="js/first_commands.js"></script>') < at('<link rel="stylesheet" href="css/page.css">'));
  assert.ok(at('<link rel="stylesheet" href="css/page.css">') < at('<script type="module" src="js/page.js"></script>'));
  assert.ok(at('<script type="module" src="js/page.js"></script>') < at('<link rel="modulepreload"'));
  assert.ok(at('<link rel="modulepreload"') < at("</head>"));
});
