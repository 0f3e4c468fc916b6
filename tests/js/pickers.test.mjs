// The distill tab's model options, the installed-model test, the Ollama
// card's states and the download's progress line.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  CUSTOM_MODEL,
  chosen_option,
  is_installed,
  model_options,
  ollama_card,
  pull_percentage,
  pull_progress_text,
  shows_filter,
} from "../../ui/js/pickers.js";

const names = (options) => options.map((option) => (option.unlisted ? `(${option.value})` : option.value));
const models = (count) => Array.from({ length: count }, (_, index) => `model-${String(index + 1).padStart(2, "0")}`);

test("the filter box shows for lists of more than 25 models", () => {
  assert.equal(shows_filter(models(25)), false);
  assert.equal(shows_filter(models(26)), true);
  assert.equal(shows_filter([]), false);
});

test("model options: unlisted wanted first, the filter keeps the wanted model, the custom option last", () => {
  const list = ["claude-haiku", "claude-opus", "gpt-4o", "Llama-3"];
  const cases = [
    { wanted: "claude-opus", filter: "", shown: ["claude-haiku", "claude-opus", "gpt-4o", "Llama-3", CUSTOM_MODEL] },
    { wanted: "claude-opus", filter: "  LLAMA ", shown: ["claude-opus", "Llama-3", CUSTOM_MODEL] },
    { wanted: "", filter: "claude", shown: ["claude-haiku", "claude-opus", CUSTOM_MODEL] },
    { wanted: "old-model", filter: "", shown: ["(old-model)", "claude-haiku", "claude-opus", "gpt-4o", "Llama-3", CUSTOM_MODEL] },
    { wanted: "old-model", filter: "nothing matches", shown: ["(old-model)", CUSTOM_MODEL] },
    { wanted: "gpt-4o", filter: "nothing matches", shown: ["gpt-4o", CUSTOM_MODEL] },
  ];
  for (const { wanted, filter, shown } of cases)
    assert.deepEqual(names(model_options(list, wanted, filter)), shown, `${wanted} / ${filter}`);
  assert.deepEqual(names(model_options([], "", "")), [CUSTOM_MODEL]);
});

test("the chosen option is the wanted model when shown, else the first option", () => {
  const list = ["a", "b"];
  assert.equal(chosen_option(model_options(list, "b", ""), "b"), "b");
  assert.equal(chosen_option(model_options(list, "", ""), ""), "a");
  assert.equal(chosen_option(model_options(list, "gone", ""), "gone"), "gone");
  // An empty list with nothing wanted leaves the custom option.
  assert.equal(chosen_option(model_options([], "", ""), ""), CUSTOM_MODEL);
});

test("a model counts as the recommended one by its id or the id followed by a dash", () => {
  const cases = [
    [["gemma4:e4b"], true],
    [["gemma4:e4b-it-q8"], true],
    [["gemma4:e4bx"], false],
    [["gemma4:e2b", "llama3"], false],
    [[], false],
  ];
  for (const [installed, expected] of cases) assert.equal(is_installed(installed, "gemma4:e4b"), expected, String(installed));
});

test("the Ollama card in its states", () => {
  const recommendation = { model: "gemma4:e4b", size: "6.6 GB", download_url: "https://ollama.com/download", memory_gb: null, min_memory_gb: 16 };
  const card = (changes) =>
    ollama_card({
      provider: "ollama",
      recommendation,
      ollama: { state: "ready", models: ["llama3"] },
      pull_watched: false,
      last_pull_failed: false,
      ...changes,
    });
  const cases = [
    ["another provider", { provider: "groq" }, null],
    ["no recommendation yet", { recommendation: null }, null],
    ["no Ollama state", { ollama: null }, null],
    ["down", { ollama: { state: "down", models: [] } }, { text: ["ollama.down"], get: true, download: false }],
    [
      "running without the model",
      {},
      { text: ["ollama.recommended", { model: "gemma4:e4b", size: "6.6 GB" }], get: false, download: true, model: "gemma4:e4b" },
    ],
    [
      "empty",
      { ollama: { state: "empty", models: [] } },
      { text: ["ollama.recommended", { model: "gemma4:e4b", size: "6.6 GB" }], get: false, download: true, model: "gemma4:e4b" },
    ],
    [
      "too little memory",
      { recommendation: { ...recommendation, memory_gb: 8 } },
      { text: ["ollama.too_small", { model: "gemma4:e4b", min: 16, have: 8 }], get: false, download: false, model: "gemma4:e4b" },
    ],
    [
      "enough memory",
      { recommendation: { ...recommendation, memory_gb: 16 } },
      { text: ["ollama.recommended", { model: "gemma4:e4b", size: "6.6 GB" }], get: false, download: true, model: "gemma4:e4b" },
    ],
    ["installed", { ollama: { state: "ready", models: ["gemma4:e4b-it-q4"] } }, null],
    [
      "installed while a download is watched",
      { ollama: { state: "ready", models: ["gemma4:e4b"] }, pull_watched: true },
      { text: ["ollama.ready", { model: "gemma4:e4b" }], get: false, download: false, model: "gemma4:e4b" },
    ],
    [
      "installed after a failed download",
      { ollama: { state: "ready", models: ["gemma4:e4b"] }, last_pull_failed: true },
      { text: ["ollama.ready", { model: "gemma4:e4b" }], get: false, download: false, model: "gemma4:e4b" },
    ],
  ];
  for (const [name, changes, expected] of cases) assert.deepEqual(card(changes), expected, name);
});

test("the download's progress line", () => {
  assert.equal(pull_percentage(0, 0), null);
  assert.equal(pull_percentage(1, 3), 33);
  assert.equal(pull_percentage(999, 1000), 99);
  assert.equal(pull_percentage(1000, 1000), 100);
  const cases = [
    [null, null],
    [{ kind: "failed", error: "disk full" }, ["ollama.failed", { error: "disk full" }]],
    [{ kind: "done", model: "m" }, ["ollama.downloaded", { model: "m" }]],
    [{ kind: "progress", model: "m", status: "pulling", percentage: null }, ["ollama.downloading", { model: "m", status: "pulling" }]],
    [
      { kind: "progress", model: "m", status: "pulling", percentage: 0 },
      ["ollama.downloading_pct", { model: "m", status: "pulling", pct: 0 }],
    ],
  ];
  for (const [view, expected] of cases) assert.deepEqual(pull_progress_text(view), expected, JSON.stringify(view));
});
