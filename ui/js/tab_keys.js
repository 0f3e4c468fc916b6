// Which tab a key pressed in the tab list moves to, given the focused tab's
// index (-1 when none) and the number of tabs: Left and Right step to the
// neighbour and wrap around, mirrored in a right-to-left page, where the
// next tab stands to the left; Home and End go to the first and the last.
// Null for any other key.
export function tab_key_target(key, index, count, dir = "ltr") {
  if (count <= 0) return null;
  const [next, previous] = dir === "rtl" ? ["ArrowLeft", "ArrowRight"] : ["ArrowRight", "ArrowLeft"];
  switch (key) {
    case next:
      return (index + 1) % count;
    case previous:
      return index < 0 ? count - 1 : (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
