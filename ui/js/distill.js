// The distill tab: provider and model pickers, the Ollama card, consent and
// the distill submit. So far the configuration is read and the link is sent
// with the configured provider and model; the pickers, the cards and the
// rest do nothing until the distill tab lands.

import { text_of } from "./i18n.js";
import { invoke } from "./invoke.js";
import { check_filed, clear_sent_text, refresh_queue, save_link_draft } from "./queue.js";
import { apply_config_view } from "./settings.js";
import { by_id } from "./shell.js";

export const CUSTOM_MODEL = "__custom__";

let provider_catalogue = [];
const recommendation = null;
let saved_selection = { provider: "anthropic", model: "" };
let last_models = {};
let key_presence_list = [];
let pull_watched = false;

export const catalogue = () => provider_catalogue;
export function set_provider_catalogue(entries) {
  provider_catalogue = Array.isArray(entries) ? entries : [];
}
export const ollama_recommendation = () => recommendation;
export const is_pull_watched = () => pull_watched;
export const last_model_for = (provider) => last_models[provider] ?? "";
export const key_presence = () => key_presence_list;

// Reads the recommended local model once the Ollama card is built; until
// then the back end has no recommendation to give.
export async function load_recommendation() {}

// Reads the configuration into the page.
export async function apply_config() {
  const view = await invoke("get_config");
  saved_selection = { provider: view.provider, model: view.model };
  last_models = view.last_models ?? {};
  key_presence_list = view.keys ?? [];
  apply_config_view(view);
}

export const current_provider = () => saved_selection.provider;
export const current_model = () => saved_selection.model;

export async function load_models(_model) {}
export function fill_model_select(_model) {}
export async function save_selection() {}
export function show_run_line() {}
export function show_model_note() {}
export function relabel_model_options() {}
export function show_ollama_card() {}
export function show_pull_progress() {}
export async function poll_pull_status() {}
export function hide_consent_card() {}
// Sends the link as a distill job with the provider and model the page has.
// The consent card comes with the pickers; until then the back end's answer
// (a refusal while distilling is not built) is what the user reads.
export async function submit_distill() {
  const input = by_id("link-input");
  const link = (input?.value ?? "").trim();
  if (!link) throw new Error(text_of("link.paste_first"));
  const provider = current_provider();
  const model = current_model();
  if (await check_filed("distill", link)) return;
  hide_consent_card();
  await invoke("enqueue_link", { url: link, provider, model });
  saved_selection = { provider, model };
  last_models = { ...last_models, [provider]: model };
  clear_sent_text(input, link, save_link_draft);
  await refresh_queue(true);
}
