// The browser fetcher tab: the pairing code and the line that follows the
// loopback bridge to the extension, asked for every five seconds.

import { text_of } from "./i18n.js";
import { invoke } from "./invoke.js";
import { by_id, show_message } from "./shell.js";

let last_status = null;

// "45s" below a minute and a half, then whole minutes, halves upward.
export function age_text(seconds) {
  if (seconds < 90) return text_of("time.sec", { n: seconds });
  return text_of("time.min", { n: Math.floor(seconds / 60 + 0.5) });
}

// The status line for one bridge_status answer: its catalog key, the
// key's arguments and the line's look.
export function bridge_line(status) {
  const port = status.port;
  if (!status.listening) return { key: "bridge.not_listening", args: {}, kind: "err" };
  if (status.extension_connected) return { key: "bridge.connected", args: { port }, kind: "ok" };
  if (status.seconds_since_poll === null || status.seconds_since_poll === undefined)
    return { key: "bridge.none_yet", args: { port }, kind: "info" };
  return { key: "bridge.gone", args: { port, ago: age_text(status.seconds_since_poll) }, kind: "err" };
}

export function paint_bridge_status() {
  if (!last_status) return;
  const { key, args, kind } = bridge_line(last_status);
  show_message(by_id("bridge-state"), text_of(key, args), kind);
}

// Start-up fails on a failed answer; the periodic call keeps the last line.
export async function poll_bridge_status() {
  const status = await invoke("bridge_status");
  const field = by_id("pairing-code");
  if (field) field.value = status.pairing_code;
  last_status = status;
  paint_bridge_status();
}

// The store pages are known only once the extension is published: a button
// without an address is not shown, nor the row when none is left.
export function show_store_links() {
  for (const row of document.querySelectorAll(".store-links")) {
    const links = [...row.querySelectorAll(".store-link")];
    for (const link of links) link.hidden = !link.dataset.url;
    row.hidden = links.every((link) => link.hidden);
  }
}
