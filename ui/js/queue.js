// The queue view and link intake: the Latest and History lists, polling of
// queue_snapshot, the captions link box, the already-filed cards, drops and
// opened files. Every outside text reaches the page through textContent.

import { date_text } from "./dates.js";
import { file_text } from "./file_text.js";
import { error_text, plural_text, text_of } from "./i18n.js";
import { without_direction_controls } from "./localise.js";
import { invoke, listen } from "./invoke.js";
import { catalogue } from "./providers.js";
import { padding_for, row_tops, rows_between } from "./row_window.js";
import { newest_first, order_after } from "./queue_order.js";
import { one_in_flight } from "./sequence.js";
import {
  by_id,
  current_panel,
  element,
  focus_origin,
  is_shown,
  return_focus,
  run_busy,
  show_message,
  show_panel,
  told_as,
} from "./shell.js";

const MAX_ATTEMPTS = 5;
const RATING_DELAY_MS = 3000;
const TRANSCRIPT_WORDS = 20;
const LINK_FILE_LIMIT = 65536;
// The back end refuses larger caption files too; the page spares the read.
const CAPTION_FILE_LIMIT = 20971520;
const META_JOIN = "  \u00b7  ";
const CAPTION_FILE_PREFIX = "file:";
const BUSY = new Set(["queued", "working", "waiting"]);

let rows = [];
// The rows newest first, and the waiting ones by id: worked out once per
// change of the rows, not at every poll.
let ordered = [];
let waiting = new Map();
let rows_busy = false;
// The back end's revision of `rows`; 0 while the page holds none.
let held_revision = 0;
let queue_busy = false;
let rating_due = false;
let rating_timer = null;
let taking_opened = false;
let opened_again = false;
let pending_caption_file = null;
const card_link = { captions: null, distill: null };
// What had the focus when each card took it.
const card_opener = { captions: null, distill: null };
const pass_once = { captions: null, distill: null };

const CARD = { captions: "filed-card-captions", distill: "filed-card-distill" };
const MESSAGE = { captions: "captions-msg", distill: "capture-msg" };

// What this view asks of the distill tab, handed in by the page: {submit_distill}.
let peers = null;
export function connect(handed) {
  peers = handed;
}

// ---- drafts ----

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

// ---- tests on text ----

export const is_caption_file_name = (name) => /\.(vtt|srt|txt)$/i.test(String(name));

export function looks_like_transcript(text) {
  const trimmed = String(text).trim();
  if (/https?:\/\/|youtu\.?be|^[\w-]{11}$/i.test(trimmed)) return false;
  return trimmed.split(/\s+/).filter(Boolean).length >= TRANSCRIPT_WORDS;
}

export function first_link(text) {
  for (const raw of String(text ?? "").split(/\r?\n/)) {
    const line = raw.trim();
    if (line.startsWith("#")) continue;
    const match = line.match(/https?:\/\/\S+/i);
    if (match) return match[0];
  }
  return null;
}

export async function link_from_drop(data, files) {
  const listed = first_link(data?.getData("text/uri-list") ?? "") ?? first_link(data?.getData("text/plain") ?? "");
  if (listed) return listed;
  for (const file of files) {
    if (is_caption_file_name(file.name) || file.size > LINK_FILE_LIMIT) continue;
    let text;
    try {
      text = await file.text();
    } catch {
      continue;
    }
    const link = first_link(text.replace(/^URL=/im, ""));
    if (link) return link;
  }
  return null;
}

// ---- the row view ----

export function seconds_until(time) {
  if (time == null) return 0;
  return Math.max(0, Math.ceil((time - Date.now()) / 1000));
}

export function split_note_path(path) {
  const pieces = String(path ?? "")
    .split(/[\\/]+/)
    .filter(Boolean);
  const name = pieces.length > 0 ? pieces[pieces.length - 1] : String(path ?? "");
  const folder = pieces.length > 1 ? pieces[pieces.length - 2] : "";
  return { folder, name };
}

export function status_text(item) {
  const attempt = text_of("status.attempt", { n: item.attempts ?? 0, max: MAX_ATTEMPTS });
  const reason = item.last_error ? item.last_error : text_of("status.no_reason");
  switch (item.status) {
    case "queued":
      return text_of("status.queued");
    case "working":
      return (item.attempts ?? 0) > 1 ? text_of("status.working_again", { attempt }) : text_of("status.working");
    case "waiting": {
      const seconds = seconds_until(item.next_attempt_at);
      const when = seconds > 60 ? text_of("time.min", { n: Math.ceil(seconds / 60) }) : text_of("time.sec", { n: seconds });
      return text_of("status.retrying", { when, attempt, reason });
    }
    case "done": {
      const { folder, name } = split_note_path(item.note_path);
      if (item.fell_back && item.fetched_by) return text_of("status.done_via", { folder, name, by: item.fetched_by });
      return text_of("status.done", { folder, name });
    }
    case "failed":
      return plural_text("status.failed", item.attempts ?? 0, { reason });
    default:
      return "";
  }
}

function button(label, hint, class_name) {
  const made = element("button", class_name, label);
  made.type = "button";
  if (hint) made.title = hint;
  return made;
}

export function source_words_block(words) {
  const block = element("div", "item-via muted");
  block.append(element("span", null, plural_text("distill.source_words", words.total, { found: words.found })));
  const missed = Array.isArray(words.missed) ? words.missed : [];
  if (words.found < words.total && missed.length > 0) {
    const toggle = button(text_of("row.show_rest"), text_of("row.show_rest_hint"), "link show-rest");
    const list = element("ul", "missed-points");
    list.hidden = true;
    for (const point of missed) list.append(element("li", null, point));
    toggle.addEventListener("click", () => {
      list.hidden = !list.hidden;
      toggle.textContent = text_of(list.hidden ? "row.show_rest" : "row.hide_rest");
    });
    block.append(" ", toggle, list);
  }
  return block;
}

function provider_label(id) {
  return catalogue().find((entry) => entry.id === id)?.label ?? id;
}

export function queue_row(item, full = false) {
  const row = element("li", `item ${item.status}`);
  row.dataset.id = item.id;
  const head = element("div", "item-head");
  // Titles come from uploaders: no direction control in one reorders it.
  const title = element("span", "item-title", without_direction_controls(item.title ?? item.url));
  // The title's own first letter decides its direction, and so the side its
  // ellipsis cuts at; the tooltip holds the whole of a cut title.
  title.dir = "auto";
  title.title = title.textContent;
  head.append(title);
  const actions = element("div", "item-actions");
  const message = element("p", "item-via muted");

  if (item.status === "done" && item.note_path) {
    const show = button(text_of("row.show_folder"), text_of("row.show_folder_hint"), "show-folder");
    show.title = `${text_of("row.show_folder_hint")}\n${item.note_path}`;
    show.addEventListener("click", () =>
      run_busy(show, told_as("row.show_folder_failed", () => invoke("reveal_note", { id: item.id })), message),
    );
    actions.append(show);
  }
  if (item.status === "failed") {
    const retry = button(text_of("row.retry"), text_of("row.retry_hint"), "retry");
    retry.addEventListener("click", () =>
      run_busy(retry, async () => {
        await invoke("retry_queue_item", { id: item.id });
        await refresh_queue(true);
      }),
    );
    actions.append(retry);
  }
  const remove = button("\u00d7", text_of("row.remove_hint"), "remove");
  remove.setAttribute("aria-label", text_of("row.remove_hint"));
  remove.addEventListener("click", () =>
    run_busy(remove, async () => {
      await invoke("remove_queue_item", { id: item.id });
      drop_row(item.id);
      await refresh_queue(true);
    }),
  );
  actions.append(remove);
  head.append(actions);
  row.append(head, element("p", "item-status", status_text(item)), message);

  const words = item.source_words;
  if (item.status === "done" && words && words.total > 0) row.append(source_words_block(words));

  const meta = [];
  if (item.mode === "captions") meta.push(text_of("row.mode_captions"));
  else if (item.provider && item.model)
    meta.push(text_of("row.provider_model", { provider: provider_label(item.provider), model: item.model }));
  if (full && item.created_at != null) meta.push(text_of("row.queued", { when: date_text(item.created_at) }));
  if (full && item.finished_at != null) meta.push(text_of("row.finished", { when: date_text(item.finished_at) }));
  if (meta.length > 0) row.append(element("p", "item-via muted", meta.join(META_JOIN)));

  if (full && item.title && !String(item.url).startsWith(CAPTION_FILE_PREFIX)) {
    const link = element("p", "item-via muted item-link", item.url);
    link.dir = "ltr";
    row.append(link);
  }
  return row;
}

const finished = (item) => item.status === "done" || item.status === "failed";

// What the Latest lists of the two tabs show, from rows newest first: each
// tab's rows still to run and its newest finished row.
export function latest_rows(list) {
  const latest = { captions: [], distill: [] };
  const newest_finished = { captions: null, distill: null };
  for (const item of list) {
    const tab = item.mode === "captions" ? "captions" : "distill";
    if (!finished(item)) latest[tab].push(item);
    else newest_finished[tab] ??= item;
  }
  for (const tab of ["captions", "distill"]) if (newest_finished[tab]) latest[tab].push(newest_finished[tab]);
  return latest;
}

const ROW_BUTTONS = ["show-folder", "retry", "remove", "show-rest"];

// The row button that holds the keyboard focus, as {list, id, kind}, or null.
function focused_row_button() {
  const button = document.activeElement;
  const row = button?.closest?.("li.item[data-id]");
  const kind = ROW_BUTTONS.find((name) => button?.classList.contains(name));
  if (!row || !kind || !row.parentElement?.id) return null;
  return { list: row.parentElement.id, id: row.dataset.id, kind };
}

// After a redraw the focus goes back to the same row's button of that kind,
// or to another of its buttons when that one has gone.
function restore_focus(focus) {
  if (!focus) return;
  const row = [...(by_id(focus.list)?.children ?? [])].find((item) => item.dataset.id === focus.id);
  const button = row?.querySelector(`button.${focus.kind}`) ?? row?.querySelector("button");
  button?.focus({ preventScroll: true });
}

// What a row's look is drawn from: a row whose key is the same is kept as it
// is drawn, with its message line, an opened list of missed points and the
// focus; any other is drawn anew.
function row_key(item) {
  return JSON.stringify([
    item.status,
    item.title,
    item.url,
    item.note_path,
    item.attempts,
    item.next_attempt_at,
    item.last_error,
    item.fell_back,
    item.fetched_by,
    item.source_words,
    item.mode,
    item.provider,
    item.model,
    item.created_at,
    item.finished_at,
  ]);
}

// Per list, the rows drawn: id -> {item, key, row}. A change keeps the
// objects of the rows it did not change, so those are known at a glance.
const drawn = new Map();

function drawn_rows(list_id, items, full) {
  const before = drawn.get(list_id) ?? new Map();
  const now = new Map();
  const made = items.map((item) => {
    // Two rows with one id are drawn apart; only the first is kept.
    if (now.has(item.id)) return queue_row(item, full);
    const kept = before.get(item.id);
    if (kept && kept.item === item) {
      now.set(item.id, kept);
      return kept.row;
    }
    const key = row_key(item);
    const row = kept && kept.key === key ? kept.row : queue_row(item, full);
    now.set(item.id, { item, key, row });
    return row;
  });
  drawn.set(list_id, now);
  return made;
}

// Makes the list's children `wanted`, in order, moving only what must move:
// a row that stays where it stood is not taken out, so it keeps the focus.
function set_children(list, wanted) {
  const keep = new Set(wanted);
  for (const child of [...list.children]) if (!keep.has(child)) child.remove();
  wanted.forEach((row, index) => {
    const there = list.children[index];
    if (there !== row) list.insertBefore(row, there ?? null);
  });
}

function fill_list(list_id, empty_id, items, full) {
  const list = by_id(list_id);
  const empty = by_id(empty_id);
  if (!list) return;
  set_children(list, drawn_rows(list_id, items, full));
  if (empty) empty.hidden = items.length > 0;
}

// ---- History ----

// History holds every row ever run: only the rows on view and a margin
// around them are drawn, the list's padding standing for the rest. Each row
// tells assistive technology its place in the whole list, and a row that
// takes the keyboard focus keeps its neighbours drawn, so Tab walks on
// through the list as the page scrolls after it.
const HISTORY_MARGIN_PX = 800;
// A redraw is due once the view comes within this of the drawn rows' edge.
const HISTORY_SLACK_PX = 300;
const FOCUS_NEIGHBOURS = 3;
// A list this short is drawn whole: it costs little, and the page's own
// find reaches every row.
const HISTORY_DRAWN_WHOLE = 100;
const GUESSED_ROW_PX = 110;

const history = {
  measured: new Map(), // id -> the row's height when it was last drawn
  guess: GUESSED_ROW_PX,
  // Worked out once per change of the rows or of a measured height: each
  // row's height (measured or guessed) and top, and the gap between rows.
  heights: null,
  tops: null,
  gap: 0,
  first: 0,
  end: 0,
  focus_id: null,
  frame: 0,
};

const history_shown = () => by_id("tab-history")?.hidden === false;

function forget_history_geometry() {
  history.heights = history.tops = null;
}

function clear_history() {
  const list = by_id("history");
  drawn.delete("history");
  history.first = history.end = 0;
  if (!list) return;
  list.replaceChildren();
  list.style.paddingTop = list.style.paddingBottom = "";
}

function history_geometry(list) {
  if (history.tops) return;
  history.gap = parseFloat(getComputedStyle(list).rowGap) || 0;
  history.heights = ordered.map((item) => history.measured.get(item.id) ?? history.guess);
  history.tops = row_tops(history.heights, history.gap);
}

// Measures the drawn rows; where a height is new, the geometry follows.
function measure_history(list) {
  let changed = false;
  let total = 0;
  [...list.children].forEach((row, index) => {
    const height = row.getBoundingClientRect().height;
    total += height;
    history.measured.set(row.dataset.id, height);
    if (history.heights[history.first + index] !== height) {
      history.heights[history.first + index] = height;
      changed = true;
    }
  });
  if (list.children.length > 0) history.guess = total / list.children.length;
  if (changed) history.tops = row_tops(history.heights, history.gap);
  return changed;
}

// The rows to draw for the view as it stands: the visible stretch and its
// margin, and the focused row with its neighbours when it is near.
function history_range(list, margin) {
  if (ordered.length <= HISTORY_DRAWN_WHOLE) return { first: 0, end: ordered.length };
  const top = list.getBoundingClientRect().top;
  const range = rows_between(history.tops, history.heights, -top - margin, -top + window.innerHeight + margin);
  const focused = history.focus_id === null ? -1 : ordered.findIndex((item) => item.id === history.focus_id);
  if (focused >= 0 && focused >= range.first - 50 && focused < range.end + 50) {
    range.first = Math.max(0, Math.min(range.first, focused - FOCUS_NEIGHBOURS));
    range.end = Math.min(ordered.length, Math.max(range.end, focused + FOCUS_NEIGHBOURS + 1));
  }
  return range;
}

function pad_history(list) {
  const { before, after } = padding_for(history.tops, ordered.length, history.gap, history.first, history.end);
  list.style.paddingTop = `${before}px`;
  list.style.paddingBottom = `${after}px`;
}

function draw_history_rows(list, range) {
  history.first = range.first;
  history.end = range.end;
  const items = ordered.slice(range.first, range.end);
  const made = drawn_rows("history", items, true);
  const size = String(ordered.length);
  made.forEach((row, index) => {
    const place = String(range.first + index + 1);
    if (row.getAttribute("aria-posinset") !== place) row.setAttribute("aria-posinset", place);
    if (row.getAttribute("aria-setsize") !== size) row.setAttribute("aria-setsize", size);
  });
  set_children(list, made);
}

function render_history() {
  const list = by_id("history");
  const empty = by_id("history-empty");
  if (!list) return;
  if (!history_shown()) {
    clear_history();
    return;
  }
  if (empty) empty.hidden = ordered.length > 0;
  const anchor = history_anchor(list);
  history_geometry(list);
  draw_history_rows(list, history_range(list, HISTORY_MARGIN_PX));
  // Rows drawn for the first time are measured, and the padding follows;
  // rows that came out shorter than guessed may leave the view to fill.
  for (let pass = 0; measure_history(list) && pass < 3; pass += 1) {
    pad_history(list);
    if (history_covers(list)) break;
    draw_history_rows(list, history_range(list, HISTORY_MARGIN_PX));
  }
  pad_history(list);
  keep_anchor(anchor);
}

// Whether the drawn rows reach past the view by the slack on both sides.
function history_covers(list) {
  const needed = history_range(list, HISTORY_SLACK_PX);
  return needed.first >= history.first && needed.end <= history.end;
}

// The first drawn row on view and where it stands, so that rows drawn and
// measured above it do not move what the user is looking at. While the
// list's top is on view nothing is held: a new row shows at the top.
function history_anchor(list) {
  if (list.getBoundingClientRect().top >= 0) return null;
  for (const row of list.children) {
    const top = row.getBoundingClientRect().top;
    if (top >= 0) return { row, top };
  }
  return null;
}

function keep_anchor(anchor) {
  if (!anchor || !anchor.row.isConnected) return;
  const moved = anchor.row.getBoundingClientRect().top - anchor.top;
  if (Math.abs(moved) >= 1) window.scrollBy(0, moved);
}

// On a scroll, the drawn rows follow once the view nears their edge.
function follow_history_view() {
  history.frame = 0;
  const list = by_id("history");
  if (!list || !history_shown() || ordered.length === 0) return;
  history_geometry(list);
  if (!history_covers(list)) render_history();
}

function schedule_history_follow() {
  if (!history.frame && history_shown()) history.frame = requestAnimationFrame(follow_history_view);
}

function watch_history_list() {
  const list = by_id("history");
  if (!list) return;
  window.addEventListener("scroll", schedule_history_follow, { passive: true });
  window.addEventListener("resize", () => {
    history.measured.clear();
    forget_history_geometry();
    schedule_history_follow();
  });
  list.addEventListener("focusin", (event) => {
    const row = event.target.closest?.("li.item[data-id]");
    if (!row) return;
    history.focus_id = row.dataset.id;
    const index = [...list.children].indexOf(row);
    // Near an edge of the drawn rows: draw on at once, before the next Tab.
    if (index < FOCUS_NEIGHBOURS || index >= list.children.length - FOCUS_NEIGHBOURS) render_history();
  });
  list.addEventListener("focusout", (event) => {
    if (!list.contains(event.relatedTarget)) history.focus_id = null;
  });
}

// Draws the three lists. Rows that did not change stay as they are drawn.
function draw_lists() {
  const focus = focused_row_button();
  const latest = latest_rows(ordered);
  fill_list("captions-queue", "captions-empty", latest.captions, false);
  fill_list("queue", "latest-empty", latest.distill, false);
  render_history();
  restore_focus(focus);
  show_countdowns();
}

// Draws every row anew, as after a change of language.
export function render_queue() {
  drawn.clear();
  history.measured.clear();
  forget_history_geometry();
  draw_lists();
}

// A waiting row's countdown moves on in place: a rebuilt row would lose its
// message line, its focus and a click on its way.
function show_countdowns() {
  if (waiting.size === 0) return;
  for (const row of document.querySelectorAll("li.item.waiting[data-id]")) {
    const item = waiting.get(row.dataset.id);
    const status = row.querySelector(".item-status");
    if (!item || !status) continue;
    const text = status_text(item);
    if (status.textContent !== text) status.textContent = text;
  }
}

// A row the back end has removed goes from the lists at once, without
// waiting for the whole list to come back.
function drop_row(id) {
  const gone = [];
  const kept = rows.filter((item) => item.id !== id || (gone.push(item), false));
  take_rows(kept, ordered_after({ gone, replaced: [], added: [] }));
  draw_lists();
}

// `ordered` is newest_first(rows) as a change brought it: sorted afresh,
// unless the change says where its rows go (`placed`, from ordered_after).
function take_rows(list, placed = null) {
  rows = list;
  ordered = placed?.ordered ?? newest_first(rows);
  if (placed?.heights) {
    history.heights = placed.heights;
    history.tops = row_tops(placed.heights, history.gap);
  } else {
    forget_history_geometry();
  }
  waiting = new Map(rows.filter((item) => item.status === "waiting").map((item) => [item.id, item]));
  rows_busy = rows.some((item) => BUSY.has(item.status));
}

// ---- refresh and the rating moment ----

// The rows brought up to an answer of queue_snapshot asked with a revision:
// every row, or the rows changed and removed since the revision asked with.
// A change answer also holds for any newer rows the page took meanwhile,
// since it names each changed row whole. New rows come last in the back
// end's list, in its order. Answers {list, placed}: the list newest first
// too where the change allows it to be worked out without sorting again.
function rows_after(list, answer) {
  if (Array.isArray(answer.all)) return { list: answer.all, placed: null };
  const removed = new Set(answer.removed);
  const gone = [];
  const kept = removed.size > 0 ? list.filter((item) => !removed.has(item.id) || (gone.push(item), false)) : [...list];
  const replaced = [];
  const added = [];
  if (answer.rows.length > 0) {
    const place = new Map();
    kept.forEach((item, index) => {
      if (!place.has(item.id)) place.set(item.id, index);
    });
    for (const item of answer.rows) {
      const index = place.get(item.id);
      if (index === undefined) {
        kept.push(item);
        added.push(item);
      } else {
        replaced.push([kept[index], item]);
        kept[index] = item;
      }
    }
  }
  return { list: kept, placed: ordered_after({ gone, replaced, added }) };
}

// newest_first's order after a change, with History's row heights moved
// along with their rows where they are known.
function ordered_after(change) {
  return order_after(ordered, history.heights, change, (item) => history.measured.get(item.id) ?? history.guess);
}

// At most one poll is on its way: a poll meanwhile sends nothing and only
// moves the countdowns on. A poll sends the revision of the rows the page
// holds and gets "unchanged", or what changed since; an answer older than
// the rows the page holds changes nothing. A host that answers the rows at
// once is taken at its word.
const poll_snapshot = one_in_flight(() => invoke("queue_snapshot", { revision: held_revision }));

function polled_rows(answer) {
  if (Array.isArray(answer)) return { list: answer, placed: null, revision: 0 };
  const fresh =
    answer !== null &&
    typeof answer === "object" &&
    typeof answer.revision === "number" &&
    (held_revision === 0 || answer.revision > held_revision);
  if (!fresh) return { list: rows, placed: null, revision: held_revision };
  return { ...rows_after(rows, answer), revision: answer.revision };
}

export async function refresh_queue(force = false) {
  const polled = await poll_snapshot(force);
  const polled_now = polled.skipped ? { list: rows, placed: null, revision: held_revision } : polled_rows(polled.answer);
  const changed = polled_now.list !== rows;
  held_revision = polled_now.revision;
  if (changed) take_rows(polled_now.list, polled_now.placed);
  const busy = rows_busy;
  if (queue_busy && !busy) arm_rating_moment();
  queue_busy = busy;
  const line = by_id("captions-msg");
  if (!busy && line && line.textContent === text_of("drop.link_queued")) show_message(line, "");
  if (force || changed) draw_lists();
  else show_countdowns();
}

export function arm_rating_moment() {
  rating_due = true;
  restart_rating_timer();
}

export function restart_rating_timer() {
  clearTimeout(rating_timer);
  rating_timer = null;
  if (!rating_due || document.hidden || !document.hasFocus()) return;
  rating_timer = setTimeout(() => {
    rating_timer = null;
    rating_due = false;
    invoke("rating_moment").catch(() => {});
  }, RATING_DELAY_MS);
}

for (const name of ["pointerdown", "keydown", "wheel"])
  window.addEventListener(name, restart_rating_timer, { capture: true, passive: true });
window.addEventListener("focus", restart_rating_timer);

// ---- already-filed cards ----

export async function check_filed(kind, link) {
  if (pass_once[kind] === link) {
    pass_once[kind] = null;
    hide_filed_card(kind);
    return false;
  }
  const name = await invoke("filed_note", { url: link, captions: kind === "captions" });
  if (name == null) {
    hide_filed_card(kind);
    return false;
  }
  card_link[kind] = link;
  show_message(by_id(MESSAGE[kind]), "");
  const card = by_id(CARD[kind]);
  if (card) {
    const strong = card.querySelector(".filed-title strong");
    if (strong) strong.textContent = text_of("filed.title", { name });
    const origin = focus_origin();
    if (!card.contains(origin)) card_opener[kind] = origin;
    card.hidden = false;
    card.querySelector(".filed-open")?.focus();
  }
  return true;
}

// Escape on a shown already-filed card: it goes as if the link had changed,
// and the focus goes back to what opened it (else to its link box). Answers
// whether a card was shown.
export function close_filed_card() {
  const kind = Object.keys(CARD).find((each) => is_shown(by_id(CARD[each])));
  if (!kind) return false;
  hide_filed_card(kind);
  return_focus(card_opener[kind], by_id(kind === "captions" ? "captions-input" : "link-input"));
  return true;
}

export function hide_filed_card(kind) {
  card_link[kind] = null;
  const card = by_id(CARD[kind]);
  if (card) card.hidden = true;
}

export function wire_filed_card(kind, input, message, submit) {
  const card = by_id(CARD[kind]);
  if (!card) return;
  const open = card.querySelector(".filed-open");
  const again = card.querySelector(".filed-again");
  open?.addEventListener("click", async () => {
    const link = card_link[kind];
    if (!link) return;
    const opening = () => invoke("open_filed_note", { url: link, captions: kind === "captions" });
    await run_busy(open, told_as("filed.open_failed", opening), message);
    if (open.classList.contains("ok")) {
      hide_filed_card(kind);
      pending_caption_file = null;
      show_message(message, text_of("filed.opened"), "ok");
    }
  });
  again?.addEventListener("click", () => {
    const link = card_link[kind];
    if (!link) return;
    // A card for a caption file files that file again, never the link box;
    // the file stays pending until it is filed, so a failed try can be
    // repeated.
    if (link.startsWith(CAPTION_FILE_PREFIX)) {
      const file = pending_caption_file;
      if (kind !== "captions" || !file) return;
      run_busy(again, async () => {
        if (!(await file_caption_text(file.name, file.text, message, true))) throw new Error(message?.textContent ?? "");
        if (pending_caption_file === file) pending_caption_file = null;
      });
      return;
    }
    pass_once[kind] = link;
    run_busy(again, submit, message);
  });
  input?.addEventListener("input", () => {
    if (input.value.trim() !== card_link[kind]) hide_filed_card(kind);
  });
}

// ---- intake ----

// Answers whether the text was filed; a failure is shown in the message line.
export async function file_caption_text(name, text, message, again = false) {
  const key = `${CAPTION_FILE_PREFIX}${name}`;
  if (!again && (await check_filed("captions", key))) {
    pending_caption_file = { name, text };
    show_message(message, "");
    return false;
  }
  show_message(message, text_of("drop.reading", { name }), "info");
  try {
    const filed = await invoke("file_transcript", { name, text });
    hide_filed_card("captions");
    show_message(message, text_of("drop.filed", { name: filed }), "ok");
    await refresh_queue(true);
    return true;
  } catch (failure) {
    show_message(message, error_text(failure), "err");
    return false;
  }
}

// run_busy clears the message line once the action succeeds; the outcome is
// written after that.
function after_success(text) {
  setTimeout(() => show_message(by_id("captions-msg"), text, "ok"), 0);
}

// Empties a link box and its draft once its text was sent, unless the user
// has typed something else into it while the send ran.
export function clear_sent_text(input, sent, save_draft) {
  if (!input || input.value.trim() !== sent) return;
  input.value = "";
  save_draft("");
}

export async function submit_captions() {
  const input = by_id("captions-input");
  const text = (input?.value ?? "").trim();
  if (!text) throw new Error(text_of("link.paste_first"));
  if (looks_like_transcript(text)) {
    const filed = await invoke("file_transcript", { name: `${text_of("paste.name")}.txt`, text });
    clear_sent_text(input, text, save_captions_draft);
    await refresh_queue(true);
    after_success(text_of("drop.filed", { name: filed }));
    return;
  }
  if (await check_filed("captions", text)) return;
  await invoke("enqueue_captions", { url: text });
  clear_sent_text(input, text, save_captions_draft);
  await refresh_queue(true);
  after_success(text_of("drop.link_queued"));
}

export function select_on_focus(input) {
  if (!input) return;
  let selecting = false;
  input.addEventListener("focus", () => {
    input.select();
    selecting = true;
  });
  input.addEventListener("mouseup", (event) => {
    if (!selecting) return;
    selecting = false;
    if (input.value) event.preventDefault();
  });
  input.addEventListener("blur", () => {
    selecting = false;
  });
}

async function handle_drop(data) {
  const on_distill = current_panel() === "distill";
  const files = [...(data.files ?? [])];
  const captions = files.filter((file) => is_caption_file_name(file.name));
  if (captions.length > 0) {
    show_panel("captions");
    const message = by_id("captions-msg");
    for (const file of captions) {
      if (file.size > CAPTION_FILE_LIMIT) {
        show_message(message, text_of("err.capfile.too_large", { name: file.name }), "err");
        continue;
      }
      const text = await file_text(file);
      await file_caption_text(file.name, text, message);
    }
    return;
  }
  const link = await link_from_drop(data, files);
  if (link && on_distill) {
    const input = by_id("link-input");
    if (input) input.value = link;
    save_link_draft(link);
    run_busy(by_id("distill-btn"), peers.submit_distill, by_id("capture-msg"));
    return;
  }
  if (link) {
    show_panel("captions");
    const input = by_id("captions-input");
    if (input) input.value = link;
    save_captions_draft(link);
    run_busy(by_id("captions-btn"), submit_captions, by_id("captions-msg"));
    return;
  }
  // Nothing the page can take: said on the tab the drop landed on, or on
  // the captions tab when the panel shown has no message line for it.
  if (!on_distill && current_panel() !== "captions") show_panel("captions");
  show_message(
    by_id(on_distill ? "capture-msg" : "captions-msg"),
    files.length > 0 ? text_of("drop.unsupported", { name: files[0].name }) : text_of("drop.nothing"),
    "err",
  );
}

export function install_drop_handler() {
  window.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    document.body.classList.add("dropping");
  });
  window.addEventListener("dragleave", (event) => {
    if (!event.relatedTarget) document.body.classList.remove("dropping");
  });
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("dropping");
    if (!event.dataTransfer) return;
    handle_drop(event.dataTransfer).catch(() => {});
  });
}

// ---- opened files and back-end events ----

// One loop at a time. A "files-opened" that comes while a take is in flight
// may name files that answer no longer holds, so the loop takes once more
// before it ends.
export async function take_opened_loop() {
  if (taking_opened) {
    opened_again = true;
    return;
  }
  taking_opened = true;
  try {
    for (;;) {
      opened_again = false;
      const opened = await invoke("take_opened_files");
      if (!Array.isArray(opened) || opened.length === 0) {
        if (opened_again) continue;
        break;
      }
      show_panel("captions");
      const message = by_id("captions-msg");
      for (const file of opened) {
        if (file.readable) await file_caption_text(file.name, file.text, message);
        else show_message(message, text_of("drop.unreadable", { name: file.name }), "err");
      }
    }
  } catch {
    // The next "files-opened" tries again.
  } finally {
    taking_opened = false;
  }
}

export function listen_backend_events() {
  listen("files-opened", () => {
    take_opened_loop();
  });
  take_opened_loop();
  listen("link-sent", () => {
    refresh_queue(true).catch(() => {});
  });
  // History is drawn when its panel comes into view, and let go when it goes.
  const panel = by_id("tab-history");
  if (panel) new MutationObserver(render_history).observe(panel, { attributes: true, attributeFilter: ["hidden"] });
  watch_history_list();
}
