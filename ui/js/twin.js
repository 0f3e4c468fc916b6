// The card that warns when the other kind of copy of Tallowen is installed
// too, and the user's choice to keep both, remembered in local storage.

import { text_of } from "./i18n.js";
import { by_id } from "./shell.js";

const DISMISSED = "tallowen.twin-dismissed";

let twin = null;

// What the card asks of settings, handed in by the page: {paint_version_line}.
let peers = null;
export function connect(handed) {
  peers = handed;
}

// The twin_install answer, or null before it or when it failed.
export const twin_answer = () => twin;
export function set_twin_answer(answer) {
  twin = answer ?? null;
}

// A storage that cannot be read counts as never dismissed.
function dismissed() {
  try {
    return localStorage.getItem(DISMISSED) === "1";
  } catch {
    return false;
  }
}

export function paint_twin_card() {
  const card = by_id("twin-card");
  if (card) {
    card.hidden = !(twin?.other_installed === true && !dismissed());
    if (!card.hidden) by_id("twin-text").textContent = text_of(twin.this === "store" ? "twin.body_store" : "twin.body_direct");
  }
  // The version line's second line says which kind of copy this is.
  peers.paint_version_line().catch(() => {});
}

export function dismiss_twin_card() {
  try {
    localStorage.setItem(DISMISSED, "1");
  } catch {
    // Not remembered: the card comes back at its next paint.
  }
  const card = by_id("twin-card");
  if (card) card.hidden = true;
}
