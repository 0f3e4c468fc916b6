// Polls and their answers. A timer ticks whether or not its last call has
// answered; a slow back end must not be sent a pile of calls meanwhile, and
// an answer that says what the last one said must not redraw anything.

// Answers a function that runs `call` unless a call of it is still on its
// way. It resolves to {answer} when it made the call and to {skipped: true}
// when it did not; a failed call rejects as it failed. Forced (its argument
// true), it waits for the call on its way and then makes its own, so that
// its answer is newer than whatever forced it.
export function one_in_flight(call) {
  let on_its_way = null;
  return async (force = false) => {
    if (on_its_way && !force) return { skipped: true };
    while (on_its_way) await on_its_way.catch(() => {});
    const mine = Promise.resolve(call());
    on_its_way = mine;
    try {
      return { answer: await mine };
    } finally {
      if (on_its_way === mine) on_its_way = null;
    }
  };
}

// Whether two JSON values are equal, whatever the order of their members.
export function same_value(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && same_value(a[key], b[key]));
}
