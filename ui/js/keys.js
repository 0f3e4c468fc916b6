// The API keys tab: one row per provider with the state of its key in the
// credential store, an editor to add or change it, and a Forget that asks
// for a second press. A key is only ever the editor's value property: it is
// never written into the markup, shown, kept or logged by the page.

import { decode_keyed, error_text, text_of } from "./i18n.js";
import { invoke } from "./invoke.js";
import { catalogue, key_presence, set_key_presence } from "./providers.js";
import { by_id, element, run_busy } from "./shell.js";

const FORGET_ARMED_MS = 10000;

// What this tab tells the distill tab, handed in by the page:
// {keys_read(), key_saved(provider)}.
let peers = null;
export function connect(handed) {
  peers = handed;
}

let editing_provider = null;
let forget_armed = null;
let forget_timer = null;

export async function refresh_keys() {
  let answer;
  try {
    answer = await invoke("key_presence");
  } catch (failure) {
    by_id("keys")?.replaceChildren(error_text(failure));
    return;
  }
  set_key_presence(answer);
  render_key_rows();
  peers.keys_read();
}

function cancel_forget() {
  clearTimeout(forget_timer);
  forget_timer = null;
  forget_armed = null;
}

function button(class_name, text) {
  const made = element("button", class_name, text);
  made.type = "button";
  return made;
}

const STATES = {
  true: ["stored", "keys.stored"],
  false: ["none", "keys.no_key"],
};

function toggle_editor(id) {
  editing_provider = editing_provider === id ? null : id;
  cancel_forget();
  render_key_rows();
}

function press_forget(forget, id) {
  if (forget_armed === id) {
    run_busy(forget, async () => {
      await invoke("forget_key", { provider: id });
      cancel_forget();
      await refresh_keys();
    });
    return;
  }
  cancel_forget();
  forget_armed = id;
  forget_timer = setTimeout(() => {
    cancel_forget();
    render_key_rows();
  }, FORGET_ARMED_MS);
  render_key_rows();
}

async function save_key(id, field) {
  await invoke("set_key", { provider: id, key: field.value });
  editing_provider = null;
  await refresh_keys();
  peers.key_saved(id);
}

function key_editor(entry) {
  const edit = element("div", "row key-edit");
  edit.id = "key-edit";
  const field = element("input");
  field.type = "password";
  field.autocomplete = "off";
  field.spellcheck = false;
  field.placeholder = text_of("keys.paste_ph", { provider: entry.label });
  field.setAttribute("aria-label", field.placeholder);
  const save = button("key-save", text_of("keys.save"));
  const message = element("p", "muted msg");
  message.setAttribute("aria-live", "polite");
  save.addEventListener("click", () => run_busy(save, () => save_key(entry.id, field), message));
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    save.click();
  });
  edit.append(field, save);
  return [edit, message];
}

function key_help(entry, open) {
  const help = element("details", "key-help");
  help.open = open;
  help.append(element("summary", null, text_of(entry.needs_key ? "keys.where" : "keys.how")));
  const steps = element("ol", "muted");
  for (const step of entry.key_steps ?? []) steps.append(element("li", null, decode_keyed(step)));
  help.append(steps);
  if (entry.key_url)
    help.append(
      element("p", "muted", text_of(entry.needs_key ? "keys.key_page" : "keys.download_page", { url: entry.key_url })),
    );
  return help;
}

function key_row(entry, open_help) {
  const row = element("li", "item key-row");
  row.dataset.provider = entry.id;
  const head = element("div", "item-head");
  const title = element("span", "item-title", decode_keyed(entry.label));
  head.append(title);
  if (!entry.needs_key) {
    head.append(element("span", "key-state muted", text_of("keys.none_needed")));
    row.append(head, key_help(entry, open_help));
    return row;
  }
  const set = key_presence().find((item) => item.provider === entry.id)?.set;
  const [look, key] = STATES[set] ?? ["unknown", "keys.unreadable"];
  const actions = element("div", "item-actions");
  const edit = button("key-add", text_of(set === true ? "keys.change" : "keys.add"));
  edit.setAttribute("aria-expanded", editing_provider === entry.id ? "true" : "false");
  edit.addEventListener("click", () => toggle_editor(entry.id));
  actions.append(edit);
  if (set === true) {
    const armed = forget_armed === entry.id;
    const forget = button(armed ? "key-forget danger" : "key-forget", text_of(armed ? "keys.delete_for_good" : "keys.forget"));
    forget.title = text_of("keys.forget_hint");
    forget.addEventListener("click", () => press_forget(forget, entry.id));
    actions.append(forget);
  }
  head.append(element("span", `key-state ${look}`, text_of(key)), actions);
  row.append(head);
  if (editing_provider === entry.id) row.append(...key_editor(entry));
  row.append(key_help(entry, open_help));
  return row;
}

// The control of a row that a redraw gives the focus back to.
const CONTROLS = ["key-add", "key-forget", "key-save"];
function control_kind(control) {
  if (control.matches("#key-edit input")) return "field";
  return CONTROLS.find((kind) => control.classList.contains(kind)) ?? null;
}

// What a redraw must not lose: the text typed into the open editor, the
// focused control and the opened help blocks.
function note_rows(list) {
  const field = by_id("key-edit")?.querySelector("input");
  const focused = document.activeElement;
  const row = list.contains(focused) ? focused.closest("li[data-provider]") : null;
  const kind = row ? control_kind(focused) : null;
  return {
    editor: field ? { provider: field.closest("li[data-provider]")?.dataset.provider, typed: field.value } : null,
    focus: kind ? { provider: row.dataset.provider, kind } : null,
    open_help: new Set(
      [...list.querySelectorAll("details.key-help[open]")].map((help) => help.closest("li").dataset.provider),
    ),
  };
}

export function render_key_rows() {
  const list = by_id("keys");
  if (!list) return;
  const kept = note_rows(list);
  list.replaceChildren(...catalogue().map((entry) => key_row(entry, kept.open_help.has(entry.id))));

  const field = by_id("key-edit")?.querySelector("input");
  if (field && kept.editor?.provider === editing_provider) field.value = kept.editor.typed;
  else if (field) {
    // A newly opened editor takes the focus once it is in the page.
    setTimeout(() => field.focus(), 0);
    return;
  }
  if (!kept.focus) return;
  const row = [...list.children].find((item) => item.dataset.provider === kept.focus.provider);
  const again = kept.focus.kind === "field" ? field : row?.querySelector(`.${kept.focus.kind}`);
  (again ?? row?.querySelector("button"))?.focus({ preventScroll: true });
}
