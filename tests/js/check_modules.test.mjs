// tools/check-modules against small module folders of its own: it names
// each circle and each panel that imports a panel, and passes a clean tree.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const tool = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../tools/check-modules");

function check(files) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tallowen-modules-"));
  try {
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), text);
    const run = spawnSync(process.execPath, [tool, folder], { encoding: "utf8" });
    return { status: run.status, lines: run.stdout.trim().split("\n").filter(Boolean) };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

test("a tree without circles, whose panels import only helpers, passes", () => {
  const run = check({
    "page.js": 'import * as queue from "./queue.js";\nimport * as settings from "./settings.js";\n',
    "queue.js": 'import { by_id } from "./shell.js";\nimport { text_of } from "./i18n.js";\n',
    "settings.js": 'import { by_id } from "./shell.js";\nconst later = () => import("./i18n.js");\n',
    "shell.js": 'import { error_text } from "./i18n.js";\n',
    "i18n.js": 'import { LANGUAGES } from "./languages.js";\n',
  });
  assert.deepEqual(run, { status: 0, lines: [] });
});

test("circles through static, re-exported and dynamic imports are named", () => {
  const run = check({
    "a.js": 'import { b } from "./b.js";\n',
    "b.js": 'export { c } from "./c.js";\n',
    "c.js": 'const a = await import("./a.js");\n',
    "d.js": "// import { a } from \"./a.js\";\n/* import \"./d.js\" */\n",
  });
  assert.equal(run.status, 1);
  assert.ok(run.lines.includes("circle: a.js -> b.js -> c.js -> a.js"), run.lines.join("\n"));
  assert.ok(!run.lines.some((line) => line.includes("d.js")), "imports in comments are not imports");
});

test("a panel importing a panel, and the shell importing one, are named", () => {
  const run = check({
    "distill.js": 'import { refresh_queue } from "./queue.js";\n',
    "queue.js": 'import { by_id } from "./shell.js";\n',
    "shell.js": 'import { paint_help } from "./help.js";\n',
    "help.js": "export const paint_help = () => {};\n",
  });
  assert.equal(run.status, 1);
  assert.ok(run.lines.includes("distill.js: imports the panel queue.js; page.js hands it what it needs"));
  assert.ok(run.lines.includes("shell.js: imports the panel help.js; page.js hands it what it needs"));
  assert.ok(!run.lines.some((line) => line.startsWith("circle:")));
});
