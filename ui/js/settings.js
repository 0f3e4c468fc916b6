// The settings panel (vault folder, consent reset, version line) and the
// history search. Applying the configuration also decides the vault-missing
// warnings of both tabs and the wording of the keys intro; the tray note
// follows the configuration and whether a tray host shows the icon.
// Hits and every other outside text reach the page through textContent.

import { decode_keyed, error_text, plural_text, text_of } from "./i18n.js";
import { without_direction_controls } from "./localise.js";
import { invoke, listen, open_url } from "./invoke.js";
import { by_id, run_busy, show_message } from "./shell.js";

// Shown in the vault field while a typed path may replace the saved one.
export const EXAMPLE_PATH = "/home/you/Vault/Clips";
// By then run_busy has re-enabled the button and its success mark has gone.
const AFTER_MARK_MS = 1700;
const WEB_LINK = /^https?:\/\//i;

let view = null;
let vault_set = false;
// Whether a tray host shows the icon; null until the host says.
let tray_shown = null;

// What settings asks of the twin card, handed in by the page: {twin_answer}.
let peers = null;
export function connect(handed) {
  peers = handed;
}

// The last configuration applied, or null before the first.
export const config_view = () => view;
export const is_vault_set = () => vault_set;

// Gives `element` the catalog text `key`, and keeps the key for later repaints.
function set_keyed_text(element, key) {
  if (!element) return;
  element.dataset.i18n = key;
  element.textContent = text_of(key);
}

export async function paint_version_line() {
  const version = await invoke("app_version");
  const lines = [text_of("version.line", { version })];
  const copy = peers.twin_answer()?.this;
  if (copy === "store") lines.push(text_of("twin.this_store"));
  else if (copy === "direct") lines.push(text_of("twin.this_direct"));
  const line = by_id("app-version");
  if (!line) return;
  line.replaceChildren();
  lines.forEach((text, index) => {
    if (index > 0) line.append(document.createElement("br"));
    line.append(text);
  });
}

export function apply_config_view(config) {
  const shown_folder = view ? String(view.vault_dir ?? "") : null;
  view = config;
  const vault_dir = String(config.vault_dir ?? "");
  const typed = config.vault_typed !== false;

  const field = by_id("vault-dir");
  if (field) {
    // A path typed and not saved yet stays as typed while the saved folder
    // is the one the field was filled with.
    const unsaved = shown_folder !== null && field.value !== shown_folder;
    if (!(unsaved && vault_dir === shown_folder)) field.value = vault_dir;
    field.readOnly = !typed;
  }
  const save = by_id("save-vault");
  if (save) save.hidden = !typed;
  refresh_save_vault();

  const nothing_to_reset = (config.consent_count ?? 1) === 0;
  const reset = by_id("consent-reset");
  if (reset) reset.disabled = nothing_to_reset;
  const consent = by_id("consent-msg");
  if (consent) {
    const shows_none = consent.dataset.none === "1";
    if (nothing_to_reset && (shows_none || consent.textContent === "")) {
      show_message(consent, text_of("settings.consent_none"), "info");
      consent.dataset.none = "1";
    } else if (!nothing_to_reset && shows_none) {
      show_message(consent, "");
      delete consent.dataset.none;
    }
  }

  const blank = vault_dir.trim() === "";
  if (field) field.placeholder = !typed || blank ? text_of("settings.vault_pick_ph") : EXAMPLE_PATH;
  by_id("choose-vault")?.classList.toggle("primary", blank);

  set_keyed_text(by_id("keys-intro"), typed ? "keys.intro" : "keys.intro_mac");
  paint_tray_note();

  const storage = by_id("vault-storage");
  if (storage) storage.textContent = decode_keyed(config.vault_storage);

  vault_set = !blank;
  show_vault_missing();
}

// Closing the window only hides it where a tray host shows the icon; without
// one, closing quits, and the note says so.
function paint_tray_note() {
  let key = "tray.note";
  if (view?.vault_typed === false) key = "tray.note_mac";
  else if (tray_shown === false) key = "tray.note_no_tray";
  set_keyed_text(by_id("tray-note"), key);
}

// Reads whether a tray host shows the icon, and follows the host's word when
// that changes (a panel started or stopped).
export async function watch_tray() {
  let heard = false;
  listen("tray-changed", (payload) => {
    heard = true;
    tray_shown = payload?.shown === true;
    paint_tray_note();
  });
  const shown = await invoke("tray_shown");
  if (heard) return;
  tray_shown = shown === true;
  paint_tray_note();
}

export function refresh_save_vault() {
  const save = by_id("save-vault");
  if (!save) return;
  const typed = (by_id("vault-dir")?.value ?? "").trim();
  const saved = view ? String(view.vault_dir ?? "") : "";
  save.disabled = typed === "" || typed === saved;
}

export function show_vault_missing() {
  for (const warning of document.querySelectorAll(".vault-missing")) warning.hidden = vault_set;
}

// The menu-bar wording belongs to a desktop this program does not run on:
// the field and the two texts keep what the configuration decides.
export function apply_mac_wording() {}

export async function save_vault() {
  const typed = (by_id("vault-dir")?.value ?? "").trim();
  await invoke("set_vault_dir", { vaultDir: typed });
  if (view) view = { ...view, vault_dir: typed };
  setTimeout(refresh_save_vault, AFTER_MARK_MS);
  vault_set = typed !== "";
  show_vault_missing();
  setTimeout(() => show_message(by_id("settings-msg"), text_of("settings.folder_saved"), "ok"), 0);
}

export async function choose_vault() {
  const message = by_id("settings-msg");
  let chosen;
  try {
    chosen = await invoke("choose_vault_folder");
  } catch (failure) {
    show_message(message, error_text(failure), "err");
    throw failure;
  }
  if (chosen === true) {
    apply_config_view(await invoke("get_config"));
    show_message(message, text_of("settings.folder_saved"), "ok");
  } else {
    show_message(message, text_of("settings.no_folder"), "info");
  }
}

// The consent card has just allowed a provider: there is something to reset
// again, and a line saying that nothing is left would be out of date.
export function note_consent_granted() {
  if (!view) return;
  const consent = by_id("consent-msg");
  if (consent?.textContent === text_of("settings.consent_reset_done")) show_message(consent, "");
  apply_config_view({ ...view, consent_count: (view.consent_count ?? 0) + 1 });
}

export async function reset_consent() {
  await invoke("reset_ai_consent");
  const consent = by_id("consent-msg");
  show_message(consent, text_of("settings.consent_reset_done"), "ok");
  if (consent) delete consent.dataset.none;
  // Nothing is left to reset: a later repaint must not offer the button again.
  if (view) view = { ...view, consent_count: 0 };
  setTimeout(() => {
    const reset = by_id("consent-reset");
    if (reset) reset.disabled = true;
  }, AFTER_MARK_MS);
}

function hit_item(hit) {
  const item = document.createElement("li");
  item.className = "row-item search-hit";
  const title = document.createElement("p");
  title.className = "muted hit-title";
  title.textContent = without_direction_controls(hit.title || hit.note);
  const passage = document.createElement("p");
  passage.className = "hit-text";
  passage.textContent = without_direction_controls(hit.text);
  item.append(title, passage);
  // A hit only ever opens a web page, whatever a note in the vault holds.
  const url = String(hit.url ?? "");
  if (WEB_LINK.test(url)) {
    const open = document.createElement("button");
    open.type = "button";
    open.className = "link";
    open.textContent = text_of("search.open");
    open.title = text_of("search.open_hint");
    // The count above the hits stays: a line that went away would move the
    // next hit from under the pointer. Only a failure takes its place.
    open.addEventListener("click", () =>
      run_busy(open, async () => {
        try {
          await open_url(url);
        } catch (failure) {
          show_message(by_id("search-msg"), error_text(failure), "err");
          shown_search_text = null;
          throw failure;
        }
      }),
    );
    item.append(open);
  }
  return item;
}

const has_video = (hit) => WEB_LINK.test(String(hit.url ?? ""));

// What the search line says of the hits: the moment of the video only where
// the hits have one.
function hits_text(hits) {
  const with_video = hits.filter(has_video).length;
  if (with_video === hits.length) return plural_text("search.count", hits.length);
  const count = plural_text("search.count_text", hits.length);
  return with_video > 0 ? `${count} ${text_of("search.open_video_hits")}` : count;
}

// The last search's outcome, to be said again in a new language: its text
// maker and look, and the text the line shows for it (null once another
// text took its place).
let search_outcome = null;
let shown_search_text = null;

function show_search_outcome() {
  if (!search_outcome) return;
  shown_search_text = search_outcome.text();
  show_message(by_id("search-msg"), shown_search_text, search_outcome.kind);
}

// After a language change: the hits' buttons and the line about them in
// the new language; any other text of the line goes.
export function repaint_search() {
  for (const open of document.querySelectorAll("#search-hits button.link")) {
    open.textContent = text_of("search.open");
    open.title = text_of("search.open_hint");
  }
  const line = by_id("search-msg");
  if (shown_search_text !== null && line?.textContent === shown_search_text) show_search_outcome();
  else show_message(line, "");
}

export async function run_search() {
  const query = (by_id("search-input")?.value ?? "").trim();
  const list = by_id("search-hits");
  list?.replaceChildren();
  search_outcome = null;
  shown_search_text = null;
  if (query === "") {
    search_outcome = { text: () => text_of("search.type_first"), kind: "err" };
  } else {
    const hits = await invoke("search_notes", { query });
    const found = Array.isArray(hits) ? hits : [];
    if (found.length > 0) search_outcome = { text: () => hits_text(found), kind: "ok" };
    else search_outcome = { text: () => text_of("search.none", { query }), kind: "info" };
    list?.append(...found.map(hit_item));
  }
  // Written after run_busy has cleared the line for the action's success.
  setTimeout(show_search_outcome, 0);
}
