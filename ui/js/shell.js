// Helpers every part of the page uses: message lines, the busy-button
// wrapper and panel switching. The page writes outside text only through
// textContent.

import { error_text } from "./i18n.js";
import { capitalise_first } from "./localise.js";

export const MARK_MS = 1600;

export const by_id = (id) => document.getElementById(id);

// A new element with its class and its text, set as text.
export function element(tag, class_name, text) {
  const made = document.createElement(tag);
  if (class_name) made.className = class_name;
  if (text != null) made.textContent = text;
  return made;
}

// Binds a handler when the element exists; a panel still to come has none.
export function on(id, event, handler) {
  const element = typeof id === "string" ? by_id(id) : id;
  if (element) element.addEventListener(event, handler);
  return element;
}

// Writes a message line and its look; the empty text clears both.
export function show_message(element, text, kind = "info") {
  if (!element) return;
  let shown = String(text ?? "");
  if (kind === "err" && shown) shown = capitalise_first(shown, document.documentElement.lang);
  element.textContent = shown;
  element.classList.remove("msg-ok", "msg-err", "msg-info");
  if (shown) element.classList.add(`msg-${kind}`);
}

const mark_timers = new WeakMap();

// Runs `action` with the button's busy, done and failed marks; a second press
// while it runs does nothing. Never fails: the outcome is the button's `ok`.
export async function run_busy(button, action, message) {
  if (!button || button.classList.contains("busy")) return;
  clearTimeout(mark_timers.get(button));
  button.classList.remove("ok", "err");
  button.classList.add("busy");
  button.disabled = true;
  try {
    await action();
    button.classList.add("ok");
    if (message) show_message(message, "");
  } catch (failure) {
    button.classList.add("err");
    if (message) show_message(message, error_text(failure), "err");
  } finally {
    button.classList.remove("busy");
    button.disabled = false;
    mark_timers.set(
      button,
      setTimeout(() => button.classList.remove("ok", "err"), MARK_MS),
    );
  }
}

const SIDE_PANELS = ["settings", "help"];
// Panels repainted each time they show, by name; the page registers them.
const painters = new Map();
export function paint_when_shown(name, paint) {
  painters.set(name, paint);
}
let current = "captions";
let last_tab = "captions";

export const current_panel = () => current;

export function show_panel(name) {
  current = name;
  if (!SIDE_PANELS.includes(name)) last_tab = name;
  for (const panel of document.querySelectorAll(".panel")) panel.hidden = panel.dataset.panel !== name;
  for (const tab of document.querySelectorAll(".tab")) {
    const active = tab.dataset.tab === name;
    tab.classList.toggle("active", active);
    tab.setAttribute("aria-selected", active ? "true" : "false");
    // One tab stop for the whole tab list: the tab of the last tab panel,
    // also while settings or help is open.
    tab.tabIndex = tab.dataset.tab === last_tab ? 0 : -1;
  }
  for (const side of SIDE_PANELS) {
    const toggle = by_id(`${side}-toggle`);
    toggle?.classList.toggle("active", name === side);
    toggle?.setAttribute("aria-expanded", name === side ? "true" : "false");
  }
  painters.get(name)?.();
}

// Opens the panel, or goes back to the last tab when it is open already.
export function toggle_panel(name) {
  show_panel(current === name ? last_tab : name);
}
