// Which rows of a long list are drawn, and the padding that stands for the rest.

import assert from "node:assert/strict";
import { test } from "node:test";
import { padding_for, row_tops, rows_between } from "../../ui/js/row_window.js";

test("row tops step by height and gap, and the last entry is the list's height", () => {
  assert.deepEqual([...row_tops([10, 20, 30], 5)], [0, 15, 40, 70]);
  assert.deepEqual([...row_tops([], 5)], [0]);
});

test("the rows drawn are those meeting the stretch, and the padding keeps the list's height", () => {
  const heights = [100, 50, 100, 100, 20, 100];
  const gap = 10;
  const tops = row_tops(heights, gap); // 0 110 170 280 390 420 | 520
  const cases = [
    // from, to: first, end
    [[-50, 1], [0, 1]],
    [[-50, 0], [0, 0]], // a stretch that ends where the list begins meets no row
    [[0, 105], [0, 1]],
    [[105, 115], [1, 2]], // the gap after row 0 meets no row but row 1 begins there
    [[200, 400], [2, 5]],
    [[415, 1000], [5, 6]],
    [[600, 700], [6, 6]],
    [[0, 10000], [0, 6]],
  ];
  for (const [[from, to], [first, end]] of cases) {
    assert.deepEqual(rows_between(tops, heights, from, to), { first, end }, `${from}..${to}`);
    const { before, after } = padding_for(tops, heights.length, gap, first, end);
    if (end <= first) continue;
    const drawn = heights.slice(first, end).reduce((sum, height) => sum + height, 0) + gap * (end - first - 1);
    assert.equal(before + drawn + (end < heights.length ? after : 0), tops[heights.length], `${from}..${to}`);
    assert.equal(before, tops[first]);
  }
  assert.deepEqual(rows_between(row_tops([], gap), [], 0, 100), { first: 0, end: 0 });
  assert.deepEqual(padding_for(row_tops([], gap), 0, gap, 0, 0), { before: 0, after: 0 });
});
