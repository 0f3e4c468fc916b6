// The page's one localiser over the catalogs built into the page, and the
// parts of localisation that touch the document. A catalog is loaded when
// the page first shows its language: at start only the page language's.

import { LANGUAGES } from "./languages.js";
import { DEFAULT_LANGUAGE, make_localiser } from "./localise.js";

function browser_languages() {
  const list = navigator.languages;
  return list && list.length > 0 ? [...list] : [navigator.language];
}

const localiser = make_localiser({ languages: LANGUAGES, browser_languages });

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

// The language the page shows for `code`: English when no catalog has it.
const shown_language = (code) => (localiser.has_language(code) ? code : DEFAULT_LANGUAGE);

const loading = new Map();

// Loads the catalog the page needs to show `code`, once; rejects when it
// cannot be loaded (a later call tries again).
export function load_catalog(code) {
  const wanted = shown_language(code);
  if (localiser.has_catalog(wanted)) return Promise.resolve();
  if (!loading.has(wanted)) {
    // `wanted` is one of the generated catalogs' codes, never outside text.
    const load = import(`./catalogs/${wanted}.js`)
      .then((module) => localiser.add_catalog(wanted, module.default))
      .finally(() => loading.delete(wanted));
    loading.set(wanted, load);
  }
  return loading.get(wanted);
}

// Makes `code` (or English, when no catalog has it) the page language and
// gives the document its lang and dir; answers the code used. Its catalog
// must be loaded (load_catalog).
export function set_page_language(code) {
  const used = localiser.set_page_language(code);
  const root = document.documentElement;
  root.lang = used;
  root.dir = localiser.direction();
  return used;
}

let language_turn = 0;

// Loads the catalog of `code`, then makes it the page language; answers
// false, and changes nothing, when a later call came first meanwhile, so
// that the language asked for last is the one shown.
export async function show_language(code) {
  const turn = ++language_turn;
  await load_catalog(code);
  if (turn !== language_turn) return false;
  set_page_language(code);
  return true;
}

const ATTRIBUTES = ["placeholder", "title", "aria-label"];

// Writes every data-i18n text and attribute under `root`.
export function apply_i18n(root = document) {
  for (const element of root.querySelectorAll("[data-i18n]")) element.textContent = text_of(element.dataset.i18n);
  for (const attribute of ATTRIBUTES)
    for (const element of root.querySelectorAll(`[data-i18n-${attribute}]`))
      element.setAttribute(attribute, text_of(element.getAttribute(`data-i18n-${attribute}`)));
}
