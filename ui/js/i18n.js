// The page's one localiser over the catalogs built into the page, and the
// parts of localisation that touch the document.

import { CATALOG_FILES } from "./catalogs.js";
import { make_localiser } from "./localise.js";

function browser_languages() {
  const list = navigator.languages;
  return list && list.length > 0 ? [...list] : [navigator.language];
}

const localiser = make_localiser({ catalog_files: CATALOG_FILES, browser_languages });

export const {
  page_language,
  direction,
  language_info,
  interface_languages,
  native_name,
  set_system_language_tags,
  language_from_system,
  resolve_language,
  lookup_text,
  fill_placeholders,
  text_of,
  plural_text,
  decode_keyed,
  error_text,
  language_menu_choices,
} = localiser;

// The saved interface-language choice; empty follows the system.
let choice = "";
export const language_choice = () => choice;
export function set_language_choice(code) {
  choice = String(code ?? "");
}

// Makes `code` (or English, when no catalog has it) the page language and
// gives the document its lang and dir; answers the code used.
export function set_page_language(code) {
  const used = localiser.set_page_language(code);
  const root = document.documentElement;
  root.lang = used;
  root.dir = localiser.direction();
  return used;
}

const ATTRIBUTES = ["placeholder", "title", "aria-label"];

// Writes every data-i18n text and attribute under `root`.
export function apply_i18n(root = document) {
  for (const element of root.querySelectorAll("[data-i18n]")) element.textContent = text_of(element.dataset.i18n);
  for (const attribute of ATTRIBUTES)
    for (const element of root.querySelectorAll(`[data-i18n-${attribute}]`))
      element.setAttribute(attribute, text_of(element.getAttribute(`data-i18n-${attribute}`)));
}
