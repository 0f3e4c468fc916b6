// A change's rows placed without sorting again land where a fresh sort puts
// them, and History's heights move along with their rows.

import assert from "node:assert/strict";
import { test } from "node:test";
import { newest_first, order_after } from "../../ui/js/queue_order.js";

// A small generator with a seed, so a failure can be run again.
function generator(seed) {
  let state = seed >>> 0 || 1;
  return (below) => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) % below;
  };
}

test("a change's order equals a fresh sort, over many random changes with tied times, many rows gone, and ids told twice", () => {
  for (let seed = 1; seed <= 400; seed += 1) {
    const next = generator(seed);
    let serial = 0;
    // Few distinct times, so ties are common; an id now and then told twice.
    const make = (time) => ({ id: `r${next(10) === 0 && serial > 0 ? next(serial) : serial++}`, created_at: time });
    const list = Array.from({ length: next(60) }, () => make(next(8)));
    const heights_of = new Map();
    const height = (item) => {
      if (!heights_of.has(item)) heights_of.set(item, 20 + next(80));
      return heights_of.get(item);
    };
    const ordered = newest_first(list);
    const heights = ordered.map(height);

    // The change: rows taken out (now and then more than a few), rows
    // changed in place, some keeping their time, and new rows at the end.
    const take_many = next(4) === 0;
    const gone = list.filter(() => next(take_many ? 2 : 12) === 0);
    const after = list.filter((item) => !gone.includes(item));
    const replaced = [];
    for (let i = 0; i < after.length; i += 1) {
      if (next(6) !== 0) continue;
      const changed = { ...after[i], status: "done" };
      if (next(5) === 0) changed.created_at = next(8);
      replaced.push([after[i], changed]);
      after[i] = changed;
    }
    const added = Array.from({ length: next(4) }, () => make(next(9)));
    after.push(...added);

    const placed = order_after(ordered, heights, { gone, replaced, added }, height);
    const moved_in_time = replaced.some(([old, item]) => old.created_at !== item.created_at);
    if (moved_in_time) {
      assert.equal(placed, null, `seed ${seed}: a row whose time changed asks for a fresh sort`);
      continue;
    }
    assert.ok(placed, `seed ${seed}`);
    assert.deepEqual(placed.ordered, newest_first(after), `seed ${seed}`);
    // A changed row keeps the height its old self had.
    const height_now = (item) => height(replaced.find(([, changed]) => changed === item)?.[0] ?? item);
    assert.deepEqual(placed.heights, placed.ordered.map(height_now), `seed ${seed}`);
  }
});

test("without heights, only the order is worked out; a row gone that the order does not hold asks for a fresh sort", () => {
  const a = { id: "a", created_at: 1 };
  const b = { id: "b", created_at: 2 };
  const c = { id: "c", created_at: 2 };
  const placed = order_after(newest_first([a, b]), null, { gone: [], replaced: [], added: [c] }, () => 0);
  assert.deepEqual(placed, { ordered: [c, b, a], heights: null });
  assert.equal(order_after([b, a], null, { gone: [c], replaced: [], added: [] }, () => 0), null);
});
