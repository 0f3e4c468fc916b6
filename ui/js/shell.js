// Helpers every part of the page uses: message lines, the busy-button
// wrapper and panel switching. The page writes outside text only through
// textContent.

import { error_text, text_of } from "./i18n.js";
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

// `action`, failing with the page's own sentence (the catalog text `key`)
// in front of its error: a system's bare message says what broke, not what
// the page was doing.
export function told_as(key, action) {
  return async () => {
    try {
      return await action();
    } catch (failure) {
      throw new Error(text_of(key, { error: error_text(failure) }));
    }
  };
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

// The element that last took the keyboard focus. A busy button is
// disabled while its action runs, and the document may hold the focus
// meanwhile: the button is still what the user pressed.
let last_focus = null;
document.addEventListener("focusin", (event) => {
  last_focus = event.target;
});

// What has the focus, or had it last: what a card or panel about to open
// gives the focus back to when it closes.
export function focus_origin() {
  const active = document.activeElement;
  return active && active !== document.body ? active : last_focus;
}

// Whether the element is on the page: not hidden, nor inside a hidden panel.
export const is_shown = (element) => element?.isConnected === true && element.getClientRects().length > 0;

const can_take_focus = (target) => is_shown(target) && !target.disabled;

// Gives the focus back to `target`, or to `fallback` when `target` is gone,
// hidden or disabled.
export function return_focus(target, fallback) {
  (can_take_focus(target) ? target : fallback)?.focus();
}

const SIDE_PANELS = ["settings", "help"];
// Panels repainted each time they show, by name; the page registers them.
const painters = new Map();
export function paint_when_shown(name, paint) {
  painters.set(name, paint);
}
let current = "captions";
let last_tab = "captions";
// The control that opened the side panel on show.
let side_opener = null;

export const current_panel = () => current;

// `opener`: the control that opens a side panel, which has the focus again
// when the panel closes with Escape.
export function show_panel(name, opener = null) {
  if (SIDE_PANELS.includes(name) && name !== current) side_opener = opener;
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
export function toggle_panel(name, opener = null) {
  show_panel(current === name ? last_tab : name, opener);
}

// Escape on a side panel: back to the last tab, the focus back on the
// control that opened the panel (else on the panel's own button). Answers
// whether a side panel was open.
export function close_side_panel() {
  if (!SIDE_PANELS.includes(current)) return false;
  const closed = current;
  const opener = side_opener;
  show_panel(last_tab);
  return_focus(opener, by_id(`${closed}-toggle`));
  return true;
}
