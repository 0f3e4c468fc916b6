// The distill tab: provider and model pickers, the Ollama card, consent and
// the distill submit. So far only the configuration is read; the rest does
// nothing until the distill tab lands.

import { invoke } from "./invoke.js";
import { apply_config_view } from "./settings.js";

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
export async function submit_distill() {}
