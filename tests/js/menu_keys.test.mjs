// Keys in a menu of five items.

import assert from "node:assert/strict";
import { test } from "node:test";
import { menu_key_action } from "../../ui/js/menu_keys.js";

test("each key's focus, closing and prevention", () => {
  const cases = [
    // [key, focused index, focus, close, prevent]
    ["ArrowDown", 0, 1, null, true],
    ["ArrowDown", 4, 0, null, true],
    ["ArrowDown", -1, 0, null, true],
    ["ArrowUp", 1, 0, null, true],
    ["ArrowUp", 0, 4, null, true],
    ["ArrowUp", -1, 4, null, true],
    ["Home", 3, 0, null, true],
    ["End", 1, 4, null, true],
    ["Escape", 2, null, "refocus", true],
    ["Tab", 2, null, "stay", false],
    ["Enter", 2, null, null, false],
    ["a", 2, null, null, false],
  ];
  for (const [key, index, focus, close, prevent] of cases)
    assert.deepEqual(menu_key_action(key, index, 5), { focus, close, prevent }, `${key} from ${index}`);
});

test("an empty menu moves the focus nowhere", () => {
  for (const key of ["ArrowDown", "ArrowUp", "Home", "End"]) assert.equal(menu_key_action(key, -1, 0).focus, null, key);
});
