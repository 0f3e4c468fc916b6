// The two language menus: the globe menu of the header and the select of the
// settings panel. Both offer "follow the system" and each catalog's language.

import { language_choice, language_menu_choices, interface_languages } from "./i18n.js";
import { menu_key_action } from "./menu_keys.js";
import { by_id, on } from "./shell.js";

const menu = () => by_id("globe-menu");
const items = () => [...(menu()?.querySelectorAll(".globe-item") ?? [])];

function current_choice() {
  const choice = language_choice();
  return interface_languages().some((info) => info.code === choice) ? choice : "";
}

export function fill_language_menus() {
  const current = current_choice();
  const choices = language_menu_choices();

  const select = by_id("ui-language");
  if (select) {
    select.replaceChildren(
      ...choices.map((entry) => {
        const option = document.createElement("option");
        option.value = entry.code;
        option.textContent = entry.label;
        if (entry.tag) option.lang = entry.tag;
        return option;
      }),
    );
    select.value = current;
  }

  menu()?.replaceChildren(
    ...choices.map((entry) => {
      const item = document.createElement("button");
      item.type = "button";
      item.className = "globe-item";
      item.setAttribute("role", "menuitemradio");
      item.setAttribute("aria-checked", entry.code === current ? "true" : "false");
      item.dataset.language = entry.code;
      if (entry.tag) item.lang = entry.tag;
      const tick = document.createElement("span");
      tick.className = "globe-tick";
      tick.setAttribute("aria-hidden", "true");
      tick.textContent = "\u2713";
      const label = document.createElement("span");
      label.textContent = entry.label;
      item.append(tick, label);
      return item;
    }),
  );
}

export function open_globe_menu() {
  const globe = menu();
  if (!globe) return;
  globe.hidden = false;
  by_id("globe-toggle")?.setAttribute("aria-expanded", "true");
  const all = items();
  (all.find((item) => item.getAttribute("aria-checked") === "true") ?? all[0])?.focus();
}

export function close_globe_menu(refocus) {
  const globe = menu();
  if (!globe || globe.hidden) return;
  globe.hidden = true;
  by_id("globe-toggle")?.setAttribute("aria-expanded", "false");
  if (refocus) by_id("globe-toggle")?.focus();
}

// switch_language(code) applies and saves a choice; follow_system() runs when
// the system's language list changes.
export function install_language_handlers({ switch_language, follow_system }) {
  on("globe-toggle", "click", () => {
    if (menu()?.hidden) open_globe_menu();
    else close_globe_menu(true);
  });
  document.addEventListener("click", (event) => {
    if (!event.target.closest?.(".globe-wrap")) close_globe_menu(false);
  });
  on("globe-menu", "click", (event) => {
    const item = event.target.closest?.(".globe-item");
    if (!item) return;
    close_globe_menu(true);
    switch_language(item.dataset.language ?? "");
  });
  on("globe-menu", "keydown", (event) => {
    const all = items();
    const action = menu_key_action(event.key, all.indexOf(document.activeElement), all.length);
    if (action.prevent) event.preventDefault();
    if (action.close) close_globe_menu(action.close === "refocus");
    if (action.focus !== null) all[action.focus]?.focus();
  });
  on("ui-language", "change", (event) => switch_language(event.target.value));
  window.addEventListener("languagechange", () => {
    if (language_choice() === "") follow_system();
  });
}
