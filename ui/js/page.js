// The page's entry: the start-up sequence, the language switch and repaint,
// and the three timers.

import * as distill from "./distill.js";
import { paint_bridge_status, poll_bridge_status, show_store_links } from "./fetcher.js";
import {
  apply_i18n,
  error_text,
  language_choice,
  native_name,
  resolve_language,
  set_language_choice,
  set_system_language_tags,
  show_language,
  text_of,
} from "./i18n.js";
import { invoke, open_url } from "./invoke.js";
import * as keys from "./keys.js";
import { answer_or, first_answers } from "./first_answers.js";
import * as help from "./help.js";
import { fill_language_menus, install_language_handlers } from "./language_menu.js";
import * as queue from "./queue.js";
import * as settings from "./settings.js";
import { set_provider_catalogue } from "./providers.js";
import {
  by_id,
  close_side_panel,
  current_panel,
  on,
  paint_when_shown,
  run_busy,
  show_message,
  show_panel,
  toggle_panel,
} from "./shell.js";
import { tab_key_target } from "./tab_keys.js";
import { install_tour_handlers, is_tour_running, render_tour_step, start_tour } from "./tour.js";
import * as twin from "./twin.js";

const QUEUE_PERIOD_MS = 1000;
const PULL_PERIOD_MS = 1000;
const BRIDGE_PERIOD_MS = 5000;
// The search line is repainted with its hits.
const MESSAGE_LINES = ["captions-msg", "capture-msg", "settings-msg", "consent-msg"];

// Shows the page in the language of `code` once its catalog is loaded;
// answers whether it did. A catalog that cannot be loaded leaves the page
// and the menus as they were, and says so.
async function change_language(code) {
  const language = resolve_language(code);
  try {
    return await show_language(language);
  } catch (failure) {
    fill_language_menus();
    const error = error_text(failure);
    show_message(by_id("settings-msg"), text_of("language.load_failed", { language: native_name(language), error }), "err");
    return false;
  }
}

export async function switch_language(code) {
  if (!(await change_language(code))) return;
  set_language_choice(code);
  repaint_page();
  try {
    await invoke("set_ui_language", { language: code });
  } catch (failure) {
    const error = failure instanceof Error ? failure.message : String(failure);
    show_message(by_id("settings-msg"), text_of("language.save_failed", { error }), "err");
  }
}

async function follow_system() {
  if (await change_language("")) repaint_page();
}

export function repaint_page() {
  apply_i18n();
  for (const id of MESSAGE_LINES) show_message(by_id(id), "");
  // Also repaints the version line, which names this kind of copy.
  twin.paint_twin_card();
  // The step on show is drawn again in the new language, where it was.
  if (is_tour_running()) render_tour_step();
  fill_language_menus();
  queue.render_queue();
  distill.show_run_line();
  distill.show_model_note();
  distill.relabel_model_options();
  distill.relabel_provider_options();
  distill.paint_consent_card();
  if (settings.config_view()) settings.apply_config_view(settings.config_view());
  settings.repaint_search();
  distill.show_ollama_card();
  distill.show_pull_progress();
  paint_bridge_status();
  keys.render_key_rows();
  if (current_panel() === "help") help.paint_help();
}

// The first failure of a start-up step goes to the captions message line;
// the sequence goes on either way, so the page always comes up.
let startup_failed = false;
async function step(action) {
  try {
    await action();
  } catch (failure) {
    console.error("tallowen: a start-up step failed:", failure);
    if (startup_failed) return;
    startup_failed = true;
    show_message(by_id("captions-msg"), error_text(failure), "err");
  }
}

function bind_draft(input_id, read, save) {
  const input = by_id(input_id);
  if (!input) return;
  input.value = read();
  input.addEventListener("input", () => save(input.value));
}

function submit_with(form_id, button_id, action, message_id) {
  on(form_id, "submit", (event) => {
    event.preventDefault();
    run_busy(by_id(button_id), action, by_id(message_id));
  });
}

// Starts its call on every tick, whether or not the last one has answered;
// a failed tick is ignored.
function every(period_ms, tick) {
  setInterval(() => {
    Promise.resolve()
      .then(tick)
      .catch(() => {});
  }, period_ms);
}

// The tab list as one widget: the arrow keys, Home and End move between the
// tabs and show each tab's panel as it takes the focus.
function wire_tab_keys() {
  on(document.querySelector(".tabs"), "keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const tabs = [...document.querySelectorAll(".tab")];
    const index = tabs.indexOf(event.target.closest?.(".tab"));
    const target = tab_key_target(event.key, index, tabs.length, document.documentElement.dir);
    if (target === null) return;
    event.preventDefault();
    tabs[target].focus();
    show_panel(tabs[target].dataset.tab);
  });
}

function wire_page() {
  for (const tab of document.querySelectorAll(".tab")) tab.addEventListener("click", () => show_panel(tab.dataset.tab));
  wire_tab_keys();
  on("settings-toggle", "click", (event) => toggle_panel("settings", event.currentTarget));
  on("help-toggle", "click", (event) => toggle_panel("help", event.currentTarget));
  on("go-keys", "click", () => show_panel("keys"));
  for (const link of document.querySelectorAll(".go-settings"))
    link.addEventListener("click", () => show_panel("settings", link));
  wire_escape();
}

// Escape closes what is open on top of the page: the consent card (as its
// Cancel does), an already-filed card, or a side panel, and the focus goes
// back to what opened it. The globe menu and the tour take their own
// Escape first.
function wire_escape() {
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || is_tour_running()) return;
    if (distill.cancel_consent() || queue.close_filed_card() || close_side_panel()) event.preventDefault();
  });
}

function wire_captions_tab() {
  bind_draft("captions-input", queue.read_captions_draft, queue.save_captions_draft);
  submit_with("captions-form", "captions-btn", queue.submit_captions, "captions-msg");
  queue.select_on_focus(by_id("captions-input"));
  queue.wire_filed_card("captions", by_id("captions-input"), by_id("captions-msg"), queue.submit_captions);
  queue.install_drop_handler();
}

function wire_distill_tab() {
  submit_with("search-form", "search-btn", settings.run_search, "search-msg");

  on("ollama-get", "click", (event) =>
    run_busy(
      event.currentTarget,
      async () => {
        const known = distill.ollama_recommendation();
        if (known) await open_url(known.download_url);
      },
      by_id("ollama-progress-text"),
    ),
  );
  on("ollama-check", "click", (event) =>
    run_busy(event.currentTarget, () => distill.load_models(distill.current_model()), by_id("ollama-progress-text")),
  );
  on("ollama-pull", "click", async (event) => {
    let started = false;
    await run_busy(
      event.currentTarget,
      async () => {
        started = await distill.pull_recommended();
      },
      by_id("ollama-progress-text"),
    );
    // The line run_busy cleared shows the download again: its progress, or
    // how it ended when Ollama refused it at once.
    if (started) distill.show_pull_progress();
    distill.sync_pull_button();
  });

  on("provider", "change", () => distill.provider_changed().catch(() => {}));
  on("model", "change", () => distill.model_changed().catch(() => {}));
  on("model-custom", "change", () => distill.save_selection().catch(() => {}));
  on("model-filter", "input", () => {
    distill.fill_model_select(distill.current_model());
    distill.save_selection().catch(() => {});
  });
  on("note-language", "change", (event) => distill.note_language_changed(event.currentTarget.value));

  bind_draft("link-input", queue.read_link_draft, queue.save_link_draft);
  submit_with("add-form", "distill-btn", distill.submit_distill, "capture-msg");
  queue.select_on_focus(by_id("link-input"));
  queue.wire_filed_card("distill", by_id("link-input"), by_id("capture-msg"), distill.submit_distill);

  on("consent-send", "click", (event) =>
    run_busy(event.currentTarget, () => distill.send_with_consent(settings.note_consent_granted), by_id("capture-msg")),
  );
  on("consent-cancel", "click", () => distill.cancel_consent());
  on("provider", "change", () => distill.hide_consent_card());

  on("file-sample", "click", async (event) => {
    const button = event.currentTarget;
    await run_busy(button, () => invoke("file_sample_note"), by_id("capture-msg"));
    if (button.classList.contains("ok")) show_message(by_id("capture-msg"), text_of("distill.sample_done"), "ok");
  });
}

function wire_side_panels() {
  on("consent-reset", "click", (event) => run_busy(event.currentTarget, settings.reset_consent));
  on("copy-pairing", "click", (event) =>
    run_busy(event.currentTarget, async () => {
      await navigator.clipboard.writeText(by_id("pairing-code")?.value ?? "");
      show_message(by_id("bridge-state"), text_of("bridge.copied"), "ok");
    }),
  );
  on("save-vault", "click", (event) => run_busy(event.currentTarget, settings.save_vault, by_id("settings-msg")));
  on("vault-dir", "input", () => settings.refresh_save_vault());
  on("choose-vault", "click", (event) => run_busy(event.currentTarget, settings.choose_vault));
  show_store_links();
  for (const link of document.querySelectorAll(".store-link"))
    link.addEventListener("click", () => run_busy(link, () => open_url(link.dataset.url), by_id("bridge-state")));

  on("twin-open", "click", (event) => run_busy(event.currentTarget, () => invoke("open_installed_apps")));
  on("twin-dismiss", "click", twin.dismiss_twin_card);
}

// No panel imports another: what one asks of another is handed to it here.
function connect_panels() {
  distill.connect({
    check_filed: queue.check_filed,
    clear_sent_text: queue.clear_sent_text,
    refresh_queue: queue.refresh_queue,
    save_link_draft: queue.save_link_draft,
    apply_config_view: settings.apply_config_view,
  });
  queue.connect({ submit_distill: distill.submit_distill });
  keys.connect({
    keys_read: distill.show_key_missing,
    key_saved(provider) {
      if (distill.current_provider() === provider) distill.load_models(distill.current_model()).catch(() => {});
    },
  });
  settings.connect({ twin_answer: twin.twin_answer });
  twin.connect({ paint_version_line: settings.paint_version_line });
  paint_when_shown("help", help.paint_help);
  paint_when_shown("keys", keys.refresh_keys);
}

export async function start_page() {
  connect_panels();
  // The first commands went out before the page's modules loaded; the shown
  // part of the page is wired while they travel. The page stays out of
  // sight until it speaks its language, which their answers decide.
  await step(wire_page);
  await step(wire_captions_tab);
  await step(() => install_language_handlers({ switch_language, follow_system }));

  set_language_choice(await first_answers.language_choice);
  set_system_language_tags(await first_answers.system_languages);

  await step(async () => {
    try {
      await show_language(resolve_language(language_choice()));
      apply_i18n();
      settings.apply_mac_wording();
      fill_language_menus();
      show_panel("captions");
    } finally {
      document.documentElement.removeAttribute("data-starting");
    }
  });

  // Opened files and events from the back end are told in the page's
  // language; the panels out of sight are wired once the page is shown.
  await step(queue.listen_backend_events);
  await step(wire_distill_tab);
  await step(wire_side_panels);
  await step(install_tour_handlers);

  await step(async () => set_provider_catalogue(await invoke("provider_catalogue")));
  await step(() => queue.refresh_queue(true));
  await step(settings.watch_tray);
  await step(settings.paint_version_line);

  const review = await answer_or("review_page", null);
  await step(() => {
    const rate = by_id("help-rate");
    if (rate) rate.hidden = !review;
    on("rate-tallowen", "click", (event) =>
      run_busy(event.currentTarget, () => invoke("open_review_page"), by_id("rate-msg")),
    );
  });

  await step(distill.load_recommendation);
  // The configuration's view reads the keys, and a keyring may wait for the
  // user to unlock it: the rest of start-up goes on meanwhile. The model list
  // the configuration names loads after it, and nothing waits for that
  // either: a provider may be slow to give it.
  const config_read = step(async () => {
    await distill.apply_config();
    step(distill.load_configured_models);
  });
  await step(distill.poll_pull_status);
  await step(poll_bridge_status);

  twin.set_twin_answer(await answer_or("twin_install", null));
  await step(twin.paint_twin_card);

  if ((await answer_or("tour_due", false)) === true) await step(start_tour);

  every(BRIDGE_PERIOD_MS, poll_bridge_status);
  every(QUEUE_PERIOD_MS, () => queue.refresh_queue(false));
  every(PULL_PERIOD_MS, () => (distill.is_pull_watched() ? distill.poll_pull_status() : undefined));
  // Nothing above waits for it, but the page has not fully started before.
  await config_read;
}

// Settles once start-up has run its course: every answer it asked for is
// taken up, the configuration's included (or its failure), the tour is on
// show if due and the timers run. The model list may still be on its way.
export const started = start_page();
