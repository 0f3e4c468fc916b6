// The distill tab: the provider and model pickers with their note and run
// line, the key-missing line, the Ollama card with the model download, the
// consent card and the distill submit. Every outside text (model ids, notes,
// Ollama's status) reaches the page through textContent.

import { decode_keyed, error_text, plural_text, text_of } from "./i18n.js";
import { invoke } from "./invoke.js";
import {
  CUSTOM_MODEL,
  chosen_option,
  model_options,
  ollama_card,
  pull_percentage,
  pull_progress_text,
  shows_filter,
} from "./pickers.js";
import { catalogue, key_presence, set_key_presence } from "./providers.js";
import { by_id, focus_origin, is_shown, return_focus, show_message } from "./shell.js";

export { CUSTOM_MODEL };

let recommendation = null;
// What config.json holds, as far as the page knows.
let saved_selection = { provider: "anthropic", model: "" };
let last_models = {};
// The choice the last set_selection sent is on its way with, so that
// choosing it again meanwhile sends nothing.
let saving = null;
// The back end keeps the choice sent last, whatever order the answers come
// back in: saves (queued links too) are numbered as they are sent, and an
// answer older than the save last known stored says nothing about what
// config.json holds.
let saves_sent = 0;
let saved_turn = 0;
// The list the model select shows, and the provider it belongs to (null
// while none is drawn: at start, and from a provider change until the new
// provider's list is in). A choice is only saved from a list of the
// provider chosen, so a switch can never save another provider's model.
let model_list = [];
let drawn_provider = null;
// null; {loading, needs_key}; or {own, from_provider, count, label, note}.
let model_note = null;
// {state: "ready"|"down"|"empty", models} of the last drawn Ollama list.
let ollama = null;
let pull_watched = false;
let last_pull_failed = false;
let pull_running = false;
// null; {kind: "progress", model, status, percentage}; {kind: "done", model};
// {kind: "failed", error}.
let pull_view = null;
let consent_provider = null;
// What had the focus when the consent card took it.
let consent_opener = null;

export const ollama_recommendation = () => recommendation;
export const is_pull_watched = () => pull_watched;
export const last_model_for = (provider) => last_models[provider] ?? "";
export const consent_card_provider = () => consent_provider;

// What this tab asks of the queue view and of settings, handed in by the page:
// {check_filed, clear_sent_text, refresh_queue, save_link_draft, apply_config_view}.
let peers = null;
export function connect(handed) {
  peers = handed;
}

const entry_of = (id) => catalogue().find((entry) => entry.id === id);
// A catalogue label (plain, or a keyed text the page renders), else the id.
const label_of = (id) => entry_of(id)?.label ?? id;

export const current_provider = () => by_id("provider")?.value ?? "";

export function current_model() {
  const select = by_id("model");
  if (!select) return "";
  if (select.value === CUSTOM_MODEL) return (by_id("model-custom")?.value ?? "").trim();
  return select.value;
}

// The recommended local model; a back end without one leaves the Ollama card
// hidden.
export async function load_recommendation() {
  try {
    recommendation = await invoke("ollama_recommended");
  } catch {
    recommendation = null;
  }
}

// Reads the configuration into the tab and the settings panel.
export async function apply_config() {
  const view = await invoke("get_config");
  saved_selection = { provider: String(view.provider ?? ""), model: String(view.model ?? "") };
  // The configured model is the one remembered for its provider.
  last_models = { ...(view.last_models ?? {}) };
  if (saved_selection.model && !last_models[saved_selection.provider])
    last_models[saved_selection.provider] = saved_selection.model;
  set_key_presence(view.keys);
  const note_language = by_id("note-language");
  if (note_language) note_language.value = view.note_language ?? "video";
  fill_provider_select(saved_selection.provider);
  peers.apply_config_view(view);
  show_key_missing();
}

// Loads the model list of the provider the configuration chose, once it is
// read. A configured provider this copy does not offer keeps its model to
// itself.
export function load_configured_models() {
  const provider = current_provider();
  return load_models(provider === saved_selection.provider ? saved_selection.model : last_model_for(provider));
}

function option(value, text) {
  const made = document.createElement("option");
  made.value = value;
  made.textContent = text;
  return made;
}

export function fill_provider_select(id) {
  const select = by_id("provider");
  if (!select) return;
  select.replaceChildren(...catalogue().map((entry) => option(entry.id, decode_keyed(entry.label))));
  select.value = id;
  if (select.selectedIndex < 0) select.selectedIndex = 0;
}

// The provider options hold labels that may be keyed texts (Ollama's).
export function relabel_provider_options() {
  for (const item of by_id("provider")?.options ?? []) item.textContent = decode_keyed(label_of(item.value));
}

// Forgets the drawn list once the provider changes: until the new provider's
// list is in, no model is chosen, nothing typed for the old one counts and
// the old list's Ollama state is gone.
function clear_drawn_list() {
  drawn_provider = null;
  model_list = [];
  ollama = null;
  by_id("model")?.replaceChildren();
  by_id("model-label")?.classList.remove("unlisted-chosen");
  for (const id of ["model-filter", "model-custom"]) {
    const box = by_id(id);
    if (!box) continue;
    box.value = "";
    box.hidden = true;
  }
  show_ollama_card();
}

export function provider_changed() {
  clear_drawn_list();
  show_run_line();
  return load_models(last_model_for(current_provider()));
}

function failed_list(failure) {
  const note = failure instanceof Error ? failure.message : String(failure);
  return { models: [], from_provider: false, note, default_model: null, ollama: null };
}

export async function load_models(wanted) {
  const provider = current_provider();
  const entry = entry_of(provider);
  model_note = { loading: true, needs_key: entry?.needs_key === true };
  show_model_note();
  const before = current_model();
  const select = by_id("model");
  if (select) select.disabled = true;

  let answer;
  try {
    answer = await invoke("list_models", { provider, apiKey: null });
  } catch (failure) {
    answer = failed_list(failure);
  }
  answer ??= failed_list("");
  // Chosen again while this list was on its way: the list now wanted is
  // drawn by a load of its own.
  if (current_provider() !== provider) return load_models(last_model_for(current_provider()));

  model_list = Array.isArray(answer?.models) ? answer.models.filter((model) => typeof model === "string") : [];
  drawn_provider = provider;
  const filter = by_id("model-filter");
  if (filter) {
    filter.hidden = !shows_filter(model_list);
    if (filter.hidden) filter.value = "";
  }
  // A choice the user made while the list loaded wins.
  const now = current_model();
  if (now && now !== before) wanted = now;
  fill_model_select(wanted || answer.default_model || "");
  const picker = by_id("model-label");
  if (picker) picker.hidden = provider === "apple";

  model_note = {
    own: answer.ollama === "down" || answer.ollama === "empty" || provider === "apple",
    from_provider: answer.from_provider === true,
    count: model_list.length,
    label: label_of(provider),
    note: answer.note ?? null,
  };
  show_model_note();
  ollama = typeof answer.ollama === "string" ? { state: answer.ollama, models: model_list } : null;
  show_ollama_card();
  if (select) select.disabled = false;
  await save_selection();
}

function model_option({ value, unlisted, custom }) {
  const made = option(value, value);
  if (custom) made.textContent = text_of("models.custom");
  if (unlisted) {
    made.dataset.unlisted = "1";
    made.textContent = text_of("models.unlisted", { model: value });
  }
  return made;
}

// The custom box shows while the custom option is chosen, and the model's
// label takes the whole row while a model the list lacks is.
function show_custom_box() {
  const select = by_id("model");
  const custom = by_id("model-custom");
  if (custom) custom.hidden = select?.value !== CUSTOM_MODEL;
  const unlisted = select?.selectedOptions[0]?.dataset.unlisted === "1";
  by_id("model-label")?.classList.toggle("unlisted-chosen", unlisted);
}

export function fill_model_select(wanted) {
  const select = by_id("model");
  if (!select || drawn_provider === null || drawn_provider !== current_provider()) return;
  const options = model_options(model_list, wanted, by_id("model-filter")?.value);
  select.replaceChildren(...options.map(model_option));
  select.value = chosen_option(options, wanted);
  show_custom_box();
}

export function model_changed() {
  show_custom_box();
  return save_selection();
}

export function relabel_model_options() {
  for (const item of by_id("model")?.options ?? []) {
    if (item.value === CUSTOM_MODEL) item.textContent = text_of("models.custom");
    else if (item.dataset.unlisted) item.textContent = text_of("models.unlisted", { model: item.value });
  }
}

function model_note_text() {
  if (!model_note) return "";
  if (model_note.loading) return text_of(model_note.needs_key ? "models.asking_key" : "models.asking_installed");
  const parts = [];
  if (!model_note.own) {
    if (model_note.from_provider)
      parts.push(plural_text("models.count", model_note.count, { provider: model_note.label }));
    else if (model_note.count > 0) parts.push(text_of("models.fallback"));
  }
  if (model_note.note) parts.push(decode_keyed(model_note.note));
  return parts.join(" ");
}

export function show_model_note() {
  const line = by_id("model-note");
  if (line) line.textContent = model_note_text();
}

// Notes the choice the save numbered `turn` stored: the model remembered for
// its provider, and the choice config.json holds unless a later save did.
function note_saved(turn, choice) {
  last_models = { ...last_models, [choice.provider]: choice.model };
  if (turn < saved_turn) return;
  saved_turn = turn;
  saved_selection = choice;
}

export async function save_selection() {
  const provider = current_provider();
  const model = current_model();
  show_run_line();
  if (!model || drawn_provider !== provider) return;
  const same = (pair) => pair?.provider === provider && pair?.model === model;
  // Compared with what config.json will hold once the save on its way is
  // stored: going back to the choice it replaces must be saved again.
  if (same(saving ?? saved_selection)) return;
  const mine = { provider, model };
  const turn = ++saves_sent;
  saving = mine;
  try {
    await invoke("set_selection", mine);
  } catch (failure) {
    // Nothing is saved; the next choice tries again.
    write_run_line(text_of("run.save_failed", { error: error_text(failure) }));
    return;
  } finally {
    if (saving === mine) saving = null;
  }
  note_saved(turn, mine);
  show_run_line();
}

export async function note_language_changed(choice) {
  try {
    await invoke("set_note_language", { choice });
    show_run_line();
  } catch (failure) {
    write_run_line(text_of("run.save_failed", { error: error_text(failure) }));
  }
}

function write_run_line(text) {
  const line = by_id("run-line");
  if (line) line.textContent = text;
}

export function show_run_line() {
  const model = current_model();
  const message = by_id("capture-msg");
  if (model && message?.textContent === text_of("run.choose_model")) show_message(message, "");
  write_run_line(
    model ? text_of("run.uses", { provider: label_of(current_provider()), model }) : text_of("run.choose_model"),
  );
  show_key_missing();
}

// Warns only when the store said outright that the key is missing: a store
// that could not be read is no reason to send the user to the keys tab.
export function show_key_missing() {
  const line = by_id("key-missing");
  if (!line) return;
  const entry = entry_of(current_provider());
  const presence = key_presence().find((item) => item.provider === entry?.id);
  line.hidden = !(entry?.needs_key === true && presence?.set === false);
  if (!line.hidden) by_id("key-missing-text").textContent = text_of("keys.missing", { provider: entry.label });
}

// ---- the Ollama card ----

export function show_ollama_card() {
  const card = by_id("ollama-card");
  if (!card) return;
  const view = ollama_card({ provider: current_provider(), recommendation, ollama, pull_watched, last_pull_failed });
  card.hidden = view === null;
  if (!view) return;
  by_id("ollama-text").textContent = text_of(...view.text);
  by_id("ollama-get").hidden = !view.get;
  const pull = by_id("ollama-pull");
  pull.hidden = !view.download;
  if (view.model) pull.textContent = text_of("ollama.download_model", { model: view.model });
}

// The Download button: asks Ollama for the recommended model and watches
// the download from its start, so that one Ollama refuses at once still
// shows why. Answers whether a download started.
export async function pull_recommended() {
  if (!recommendation) return false;
  last_pull_failed = false;
  await invoke("ollama_pull", { model: recommendation.model });
  pull_watched = true;
  await poll_pull_status();
  return true;
}

// A running download keeps its button disabled, also once run_busy, which
// enables the button it ran, has finished.
export function sync_pull_button() {
  const pull = by_id("ollama-pull");
  if (pull) pull.disabled = pull_running;
}

export async function poll_pull_status() {
  let status;
  try {
    status = await invoke("ollama_pull_status");
  } catch {
    return;
  }
  const bar = by_id("ollama-progress");
  if (status == null) {
    if (bar) bar.hidden = true;
    pull_view = null;
    show_pull_progress();
    return;
  }
  pull_running = status.done !== true;
  sync_pull_button();
  if (status.done === true) {
    if (bar) bar.hidden = true;
    // A download that ended before the page looked is not news.
    if (!pull_watched) return;
    pull_watched = false;
    const failed = status.error != null;
    last_pull_failed = failed;
    pull_view = failed ? { kind: "failed", error: status.error } : { kind: "done", model: status.model };
    show_pull_progress();
    if (!failed && current_provider() === "ollama") await load_models(status.model);
    show_ollama_card();
    return;
  }
  if (!pull_watched) {
    pull_watched = true;
    show_ollama_card();
  }
  const total = Number(status.total) || 0;
  const completed = Number(status.completed) || 0;
  if (bar) {
    bar.hidden = total === 0;
    if (total > 0) {
      bar.max = total;
      bar.value = completed;
    }
  }
  pull_view = { kind: "progress", model: status.model, status: status.status, percentage: pull_percentage(completed, total) };
  show_pull_progress();
}

const PROGRESS_LOOK = { failed: "err", done: "ok", progress: "info" };

export function show_pull_progress() {
  const line = by_id("ollama-progress-text");
  const text = pull_progress_text(pull_view);
  show_message(line, text ? text_of(...text) : "", PROGRESS_LOOK[pull_view?.kind] ?? "info");
}

// ---- consent ----

// Cancel takes the focus, so that a stray Enter never gives consent.
export function show_consent_card(provider) {
  consent_provider = provider;
  paint_consent_card();
  const card = by_id("consent-card");
  if (!card) return;
  const origin = focus_origin();
  if (!card.contains(origin)) consent_opener = origin;
  card.hidden = false;
  by_id("consent-cancel")?.focus();
}

export function paint_consent_card() {
  if (!consent_provider) return;
  const provider = label_of(consent_provider);
  const title = by_id("consent-title")?.querySelector("strong");
  if (title) title.textContent = text_of("consent.title", { provider });
  const body = by_id("consent-body");
  if (body) body.textContent = text_of("consent.body", { provider });
  const send = by_id("consent-send");
  if (send) send.textContent = text_of("consent.send", { provider });
}

export function hide_consent_card() {
  consent_provider = null;
  const card = by_id("consent-card");
  if (card) card.hidden = true;
}

// `granted` runs once the back end has stored the consent, whatever the
// distill that follows makes of the link.
// Cancel, or Escape while the card shows: nothing is sent, the link stays,
// and the focus goes back to what opened the card. Answers whether the card
// was showing.
export function cancel_consent() {
  if (!is_shown(by_id("consent-card"))) return false;
  hide_consent_card();
  show_message(by_id("capture-msg"), text_of("consent.cancelled"));
  return_focus(consent_opener, by_id("link-input"));
  return true;
}

export async function send_with_consent(granted = () => {}) {
  const provider = consent_provider;
  if (!provider) return;
  await invoke("grant_ai_consent", { provider });
  granted(provider);
  hide_consent_card();
  await submit_distill();
}

// ---- the submit ----

export async function submit_distill() {
  const input = by_id("link-input");
  const link = (input?.value ?? "").trim();
  if (!link) throw new Error(text_of("link.paste_first"));
  const provider = current_provider();
  const model = current_model();
  if (!model) throw new Error(text_of("run.choose_model"));
  if (await peers.check_filed("distill", link)) return;
  if ((await invoke("consent_needed", { provider })) === true) {
    show_consent_card(provider);
    return;
  }
  hide_consent_card();
  // Queueing a link saves its provider and model as the choice too.
  const turn = ++saves_sent;
  await invoke("enqueue_link", { url: link, provider, model });
  note_saved(turn, { provider, model });
  peers.clear_sent_text(input, link, peers.save_link_draft);
  await peers.refresh_queue(true);
}
