// The order the page shows queue rows in, newest first, and how it follows
// a change without sorting every row again.

const created = (item) => item.created_at ?? 0;

// Rows newest first; rows of one time keep the back end's order, reversed.
export function newest_first(list) {
  return [...list].reverse().sort((a, b) => created(b) - created(a));
}

// Up to this many rows taken out at once are found one by one.
const FEW_GONE = 16;

// newest_first's order after a change, from `ordered`, the order before it.
// `gone` holds the row objects taken out; `replaced` pairs [old, new] of
// rows changed in place; `added` the new rows, in the back end's order (a
// new row comes last in its list). A changed row keeps its place while its
// time stays; a new row goes before the rows no newer than it. `heights`,
// when given, stands beside `ordered` row for row and moves along with it,
// a new row's height being `height_of(row)`. Answers {ordered, heights},
// or null when the order must be sorted afresh.
export function order_after(ordered, heights, { gone, replaced, added }, height_of) {
  let next = ordered.slice();
  let next_heights = heights ? heights.slice() : null;
  if (gone.length > FEW_GONE) {
    const out = new Set(gone);
    const stays = next.map((item) => !out.has(item));
    next = next.filter((_, index) => stays[index]);
    next_heights = next_heights?.filter((_, index) => stays[index]) ?? null;
  } else {
    for (const item of gone) {
      const index = next.indexOf(item);
      if (index < 0) return null;
      next.splice(index, 1);
      next_heights?.splice(index, 1);
    }
  }
  for (const [old, item] of replaced) {
    const index = next.indexOf(old);
    if (index < 0 || created(old) !== created(item)) return null;
    next[index] = item;
  }
  for (const item of added) {
    let low = 0;
    let high = next.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (created(next[middle]) > created(item)) low = middle + 1;
      else high = middle;
    }
    next.splice(low, 0, item);
    next_heights?.splice(low, 0, height_of(item));
  }
  return { ordered: next, heights: next_heights };
}
