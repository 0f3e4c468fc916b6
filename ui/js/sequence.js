// Poll answers in order. A timer starts its call whether or not the previous
// one has answered, so answers can arrive out of order; each call carries a
// number, and an answer older than the newest one already applied is dropped.

// Answers a function that runs `call` and hands its answer to `apply` unless a
// later call's answer was applied first. It resolves to true when the answer
// was applied, false when it was dropped; a failed call rejects as it failed.
export function latest_only(call, apply) {
  let issued = 0;
  let applied = 0;
  return async (...args) => {
    const mine = ++issued;
    const answer = await call(...args);
    if (mine < applied) return false;
    applied = mine;
    apply(answer);
    return true;
  };
}
