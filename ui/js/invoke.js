// The page's one way to the back end: commands, events and the system opener,
// over whichever transport the host offers. In the window that is the
// WebKit message handler "tallowen"; when the page is served by the test host
// on 127.0.0.1 it is that host's HTTP endpoint and event stream.

const listeners = new Map();

function deliver(name, payload) {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (failure) {
      console.error(`tallowen: the handler of ${name} failed`, failure);
    }
  }
}

// The window's host calls this for every event it sends.
Object.defineProperty(window, "__tallowen_event", { value: deliver, writable: false, configurable: false });

const native_handler = () => window.webkit?.messageHandlers?.tallowen;
const served_by_test_host = () => location.protocol === "http:" && location.hostname === "127.0.0.1";

// The answer a reply of the window's handler carries. The host replies with
// the answer's JSON text, parsed here so that its objects keep the back
// end's member order, or rejects with its error text as the message (of an
// Error or a DOMException).
async function answer_of(reply) {
  let text;
  try {
    text = await reply;
  } catch (failure) {
    throw new Error(typeof failure === "string" ? failure : (failure?.message ?? String(failure)));
  }
  return JSON.parse(text);
}

// The command's answer (its JSON), or a rejection whose Error message is the
// exact error text: a keyed text's string form or a plain text.
export async function invoke(cmd, args = {}) {
  const handler = native_handler();
  if (handler) return answer_of(handler.postMessage(JSON.stringify({ cmd, args })));
  if (served_by_test_host()) {
    const response = await fetch("/__test/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
    const body = await response.text();
    if (!response.ok) throw new Error(body);
    return JSON.parse(body);
  }
  throw new Error(`no host to run ${cmd}`);
}

// The answer of one of the page's first commands (without arguments): the
// reply to first_commands.js's post where it made one, else a new call.
export function invoke_first(cmd) {
  const reply = window.__tallowen_first_replies?.[cmd];
  return reply ? answer_of(reply) : invoke(cmd);
}

let event_stream = null;

function open_test_event_stream() {
  if (event_stream || native_handler() || !served_by_test_host()) return;
  event_stream = new EventSource("/__test/events");
  event_stream.onmessage = (message) => {
    let event;
    try {
      event = JSON.parse(message.data);
    } catch {
      return;
    }
    if (event && typeof event.event === "string") deliver(event.event, event.payload ?? null);
  };
}

// Calls `handler` with the payload of every `event`; answers the function
// that ends the subscription.
export function listen(event, handler) {
  open_test_event_stream();
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event)?.delete(handler);
}

// Opens a mailto, tel, http or https address with the system's default
// application; the host refuses any other.
export function open_url(url) {
  return invoke("open_url", { url: String(url) });
}
