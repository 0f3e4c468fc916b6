// Help, the browser fetcher, the twin card and the tour.
// Not built yet: start-up and the language repaint call these, and they do
// nothing until those panels land.

let twin = null;
let tour_running = false;

export const twin_answer = () => twin;
export function set_twin_answer(answer) {
  twin = answer ?? null;
}
export const is_tour_running = () => tour_running;

export function paint_help() {}
export { paint_bridge_status, poll_bridge_status } from "./fetcher.js";
export function paint_twin_card() {}
export function start_tour() {}
export function render_tour_step() {}
export function install_tour_handlers() {}
