// Polls against a slow back end, and the change test of their answers.

import assert from "node:assert/strict";
import { test } from "node:test";
import { one_in_flight, same_value } from "../../ui/js/sequence.js";

// A call whose answers the test releases; it counts the calls on their way.
function controlled() {
  const pending = [];
  let on_their_way = 0;
  let most = 0;
  const call = () =>
    new Promise((resolve, reject) => {
      most = Math.max(most, ++on_their_way);
      const label = `answer ${pending.length + 1}`;
      const settle = (how) => () => {
        --on_their_way;
        how();
      };
      pending.push({ resolve: settle(() => resolve(label)), reject: settle(() => reject(new Error(label))) });
    });
  return { call, pending, most: () => most };
}

const ticks = () => new Promise((resolve) => setTimeout(resolve, 0));

test("ticks while a call is on its way send nothing, however late the answer", async () => {
  const { call, pending, most } = controlled();
  const poll = one_in_flight(call);

  const first = poll();
  const skipped = await Promise.all(Array.from({ length: 8 }, () => poll()));
  assert.deepEqual(skipped, Array(8).fill({ skipped: true }));
  assert.equal(pending.length, 1);
  pending[0].resolve();
  assert.deepEqual(await first, { answer: "answer 1" });

  const next = poll();
  assert.equal(pending.length, 2, "the slot is free once the answer is in");
  pending[1].reject();
  await assert.rejects(next, /answer 2/);
  const after_failure = poll();
  pending[2].resolve();
  assert.deepEqual(await after_failure, { answer: "answer 3" });
  assert.equal(most(), 1);
});

test("a forced poll waits for the call on its way, then makes its own, one at a time", async () => {
  const { call, pending, most } = controlled();
  const poll = one_in_flight(call);

  const tick = poll();
  const forced = [poll(true), poll(true)];
  await ticks();
  assert.equal(pending.length, 1, "no second call while the first is on its way");
  pending[0].resolve();
  assert.deepEqual(await tick, { answer: "answer 1" });
  await ticks();
  assert.equal(pending.length, 2);
  pending[1].resolve();
  await ticks();
  assert.equal(pending.length, 3);
  pending[2].resolve();
  assert.deepEqual(await Promise.all(forced), [{ answer: "answer 2" }, { answer: "answer 3" }]);
  assert.equal(most(), 1);
});

test("answers are compared by value, whatever the order of their members", () => {
  const row = { id: "a", status: "waiting", attempts: 1, source_words: { found: 1, total: 2, missed: ["x"] } };
  const reordered = { source_words: { missed: ["x"], total: 2, found: 1 }, attempts: 1, status: "waiting", id: "a" };
  const cases = [
    [[row], [reordered], true],
    [[], [], true],
    [[row], [{ ...row, attempts: 2 }], false],
    [[row], [{ ...row, source_words: { ...row.source_words, missed: ["y"] } }], false],
    [[row], [row, row], false],
    [{ a: null }, { a: undefined }, false],
    [{ a: 1 }, { b: 1 }, false],
    [[1], { 0: 1 }, false],
    [null, {}, false],
    ["1", 1, false],
  ];
  for (const [a, b, same] of cases) assert.equal(same_value(a, b), same, JSON.stringify([a, b]));
});
