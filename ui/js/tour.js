// The guided tour: eight places of the window, each shown with a bubble
// hung under it. It never holds the focus: Tab leaves the bubble, and
// Escape ends the tour from any step.

import { text_of } from "./i18n.js";
import { invoke } from "./invoke.js";
import { by_id, on, show_panel } from "./shell.js";

export const TOUR_STEPS = [
  { panel: "captions", target: "#captions-form", text: "tour.captions" },
  { panel: "captions", target: "#captions-queue", text: "tour.drop" },
  { panel: "distill", target: '.tab[data-tab="distill"]', text: "tour.distill" },
  { panel: "history", target: "#search-form", text: "tour.find" },
  { panel: "fetcher", target: '.tab[data-tab="fetcher"]', text: "tour.fetcher" },
  { panel: "keys", target: '.tab[data-tab="keys"]', text: "tour.keys" },
  { panel: "captions", target: "#settings-toggle", text: "tour.settings" },
  { panel: "captions", target: "#help-toggle", text: "tour.help" },
];

const BUBBLE_WIDTH = 340;
// Between the bubble and the window's edges, and between target and bubble.
const MARGIN = 12;
// The arrow keeps this far inside the bubble's edges.
const ARROW_INSET = 16;

// Index of the step shown, or null while no tour runs.
let tour_step = null;

export const is_tour_running = () => tour_step !== null;

// Where the bubble goes for a target at `rect` (viewport coordinates) in a
// viewport `viewport_width` wide: centred under the target, 12 px inside the
// viewport, its arrow under the target's centre. `left` is in viewport
// coordinates too.
export function bubble_place(rect, viewport_width) {
  const width = Math.min(BUBBLE_WIDTH, viewport_width - 2 * MARGIN);
  const centre = rect.left + rect.width / 2;
  const left = Math.max(MARGIN, Math.min(centre - width / 2, viewport_width - width - MARGIN));
  const arrow = Math.max(ARROW_INSET, Math.min(centre - left, width - ARROW_INSET));
  return { width, left, top: rect.bottom + MARGIN, arrow };
}

function clear_targets() {
  for (const target of document.querySelectorAll(".tour-target")) target.classList.remove("tour-target");
}

export function render_tour_step() {
  if (tour_step === null) return;
  const step = TOUR_STEPS[tour_step];
  const last = tour_step === TOUR_STEPS.length - 1;
  show_panel(step.panel);
  clear_targets();
  const target = document.querySelector(step.target);

  by_id("tour-text").textContent = text_of(step.text);
  by_id("tour-step").textContent = text_of("tour.step", { n: tour_step + 1, total: TOUR_STEPS.length });
  by_id("tour-back").hidden = tour_step === 0;
  by_id("tour-next").textContent = text_of(last ? "tour.done" : "tour.next");
  // Without its target the bubble keeps its last place.
  if (!target) return;

  target.classList.add("tour-target");
  target.scrollIntoView({ block: "nearest", inline: "nearest" });
  const place = bubble_place(target.getBoundingClientRect(), document.documentElement.clientWidth);
  const bubble = by_id("tour");
  bubble.style.width = `${place.width}px`;
  bubble.style.left = `${place.left + window.scrollX}px`;
  bubble.style.top = `${place.top + window.scrollY}px`;
  bubble.style.setProperty("--arrow", `${place.arrow}px`);

  by_id("tour-next").focus({ preventScroll: true });
  requestAnimationFrame(() => {
    if (tour_step !== null) bubble.scrollIntoView({ block: "nearest", inline: "nearest" });
  });
}

export function start_tour() {
  tour_step = 0;
  by_id("tour").hidden = false;
  render_tour_step();
}

// Every way out ends here, so the tour is not offered again at the next
// start; a failed save only means it is.
export function end_tour() {
  tour_step = null;
  by_id("tour").hidden = true;
  clear_targets();
  show_panel("captions");
  invoke("tour_seen").catch(() => {});
}

function next_step() {
  if (tour_step === null) return;
  if (tour_step === TOUR_STEPS.length - 1) {
    end_tour();
    return;
  }
  tour_step += 1;
  render_tour_step();
}

function previous_step() {
  if (tour_step === null || tour_step === 0) return;
  tour_step -= 1;
  render_tour_step();
}

export function install_tour_handlers() {
  on("tour-next", "click", next_step);
  on("tour-back", "click", previous_step);
  on("tour-skip", "click", () => {
    if (tour_step !== null) end_tour();
  });
  on("tour-again", "click", start_tour);
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || tour_step === null) return;
    // Taken: nothing else closes on this Escape.
    event.preventDefault();
    end_tour();
  });
  window.addEventListener("resize", render_tour_step);
}
