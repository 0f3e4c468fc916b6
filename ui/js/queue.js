// The queue view and link intake: the Latest and History lists, polling of
// queue_snapshot, the captions link box, drops and opened files.
// Not built yet: start-up and the language repaint call these, and they do
// nothing until the queue view lands.

export async function refresh_queue(_forced = false) {}
export function render_queue() {}
export async function submit_captions() {}
export function select_on_focus(_input) {}
export function wire_filed_card(_kind, _input, _message, _submit) {}
export function install_drop_handler() {}
export function listen_backend_events() {}

const CAPTIONS_DRAFT = "tallowen.captions-draft";
const LINK_DRAFT = "tallowen.link-draft";

function read_draft(key) {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function save_draft(key, text) {
  try {
    if (text) localStorage.setItem(key, text);
    else localStorage.removeItem(key);
  } catch {
    // A draft that cannot be kept is only lost on reload.
  }
}

export const read_captions_draft = () => read_draft(CAPTIONS_DRAFT);
export const save_captions_draft = (text) => save_draft(CAPTIONS_DRAFT, text);
export const read_link_draft = () => read_draft(LINK_DRAFT);
export const save_link_draft = (text) => save_draft(LINK_DRAFT, text);
