// Poll answers that arrive out of order.

import assert from "node:assert/strict";
import { test } from "node:test";
import { latest_only } from "../../ui/js/sequence.js";

// A call whose answers the test releases in any order.
function controlled() {
  const pending = [];
  const call = (label) =>
    new Promise((resolve, reject) => {
      pending.push({ label, resolve: () => resolve(label), reject: () => reject(new Error(label)) });
    });
  return { call, pending };
}

test("an older answer never replaces a newer one", async () => {
  const { call, pending } = controlled();
  const shown = [];
  const poll = latest_only(call, (answer) => shown.push(answer));

  const first = poll("first");
  const second = poll("second");
  const third = poll("third");
  pending[1].resolve();
  assert.equal(await second, true);
  pending[0].resolve();
  assert.equal(await first, false, "older than the applied one");
  pending[2].resolve();
  assert.equal(await third, true);
  assert.deepEqual(shown, ["second", "third"]);
});

test("a newer call that fails does not hold back an older answer", async () => {
  const { call, pending } = controlled();
  const shown = [];
  const poll = latest_only(call, (answer) => shown.push(answer));

  const first = poll("first");
  const second = poll("second");
  pending[1].reject();
  await assert.rejects(second, /second/);
  pending[0].resolve();
  assert.equal(await first, true);
  const third = poll("third");
  pending[2].resolve();
  assert.equal(await third, true);
  assert.deepEqual(shown, ["first", "third"]);
});
