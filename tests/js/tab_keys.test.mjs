// Keys in the tab list: the arrows step and wrap, mirrored right to left.

import assert from "node:assert/strict";
import { test } from "node:test";
import { tab_key_target } from "../../ui/js/tab_keys.js";

test("arrows step to the neighbour and wrap; Home and End; other keys do nothing", () => {
  const cases = [
    // key, index, count, dir, target
    ["ArrowRight", 0, 5, "ltr", 1],
    ["ArrowRight", 4, 5, "ltr", 0],
    ["ArrowLeft", 0, 5, "ltr", 4],
    ["ArrowLeft", 3, 5, "ltr", 2],
    ["ArrowLeft", 0, 5, "rtl", 1],
    ["ArrowLeft", 4, 5, "rtl", 0],
    ["ArrowRight", 0, 5, "rtl", 4],
    ["ArrowRight", 2, 5, "rtl", 1],
    ["Home", 3, 5, "ltr", 0],
    ["End", 1, 5, "rtl", 4],
    ["ArrowRight", -1, 5, "ltr", 0],
    ["ArrowLeft", -1, 5, "ltr", 4],
    ["ArrowDown", 1, 5, "ltr", null],
    ["Enter", 1, 5, "ltr", null],
    ["a", 1, 5, "ltr", null],
    ["ArrowRight", 0, 0, "ltr", null],
  ];
  for (const [key, index, count, dir, target] of cases)
    assert.equal(tab_key_target(key, index, count, dir), target, `${key} from ${index} of ${count}, ${dir}`);
});
