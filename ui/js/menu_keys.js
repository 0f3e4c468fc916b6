// What a key pressed in a menu does, given the focused item's index (-1 when
// none) and the number of items: which item takes the focus, whether the menu
// closes (and whether its button gets the focus back), and whether the key's
// own action is prevented. Keys not listed do nothing.
export function menu_key_action(key, index, count) {
  const last = count - 1;
  const none = { focus: null, close: null, prevent: false };
  switch (key) {
    case "Escape":
      return { focus: null, close: "refocus", prevent: true };
    case "Tab":
      return { focus: null, close: "stay", prevent: false };
    case "ArrowDown":
      return { focus: count > 0 ? (index + 1) % count : null, close: null, prevent: true };
    case "ArrowUp":
      // With nothing focused, up goes to the last item.
      return { focus: count > 0 ? (index < 0 ? last : (index - 1 + count) % count) : null, close: null, prevent: true };
    case "Home":
      return { focus: count > 0 ? 0 : null, close: null, prevent: true };
    case "End":
      return { focus: count > 0 ? last : null, close: null, prevent: true };
    default:
      return none;
  }
}
