// Which rows of a long list are drawn: those that meet the visible stretch of
// the list, give or take a margin. The rows out of it are stood for by the
// list's padding, so the list keeps its whole height and the page its
// scroll bar. Heights are the rows' measured ones where known, else a
// guess; positions count from the list's top edge.

// The top of every row, and at the end the list's whole height: rows
// separated by `gap`, none after the last.
export function row_tops(heights, gap) {
  const tops = new Float64Array(heights.length + 1);
  let top = 0;
  for (let i = 0; i < heights.length; i += 1) {
    tops[i] = top;
    top += heights[i] + gap;
  }
  tops[heights.length] = heights.length > 0 ? top - gap : 0;
  return tops;
}

// The first index whose row ends below `y` (the row count when none does).
function first_ending_after(tops, heights, y) {
  let low = 0;
  let high = heights.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (tops[middle] + heights[middle] <= y) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The rows [first, end) that meet the stretch from `from` to `to`.
export function rows_between(tops, heights, from, to) {
  const count = heights.length;
  if (count === 0 || to < from) return { first: 0, end: 0 };
  const first = Math.min(first_ending_after(tops, heights, from), count);
  let end = first;
  while (end < count && tops[end] < to) end += 1;
  return { first, end: Math.max(end, first) };
}

// The padding that stands for the rows before `first` and from `end` on.
export function padding_for(tops, count, gap, first, end) {
  if (count === 0 || end <= first) return { before: 0, after: 0 };
  const before = tops[first];
  const after = end < count ? tops[count] - tops[end] + gap : 0;
  return { before, after };
}
