// The help panel: the dated line over the model notes and one block of
// notes per provider, painted each time the panel shows. The notes come
// from the back end's catalogue and reach the page through textContent.

import { decode_keyed, error_text, text_of } from "./i18n.js";
import { invoke } from "./invoke.js";
import { catalogue } from "./providers.js";
import { by_id, element } from "./shell.js";

function provider_block(entry) {
  const block = element("div", "help-provider");
  block.append(element("h3", null, decode_keyed(entry.label)));
  const models = element("dl", "muted model-help");
  for (const model of entry.model_help ?? [])
    models.append(element("dt", "model-id", decode_keyed(model.id)), element("dd", null, decode_keyed(model.what)));
  block.append(models, element("p", "muted", decode_keyed(entry.model_note)));
  return block;
}

// The provider blocks do not wait for the date: a failed date leaves its
// error on the dated line and the notes still show.
export async function paint_help() {
  by_id("help-providers")?.replaceChildren(...catalogue().map(provider_block));
  const line = by_id("help-as-of");
  if (!line) return;
  try {
    line.textContent = text_of("help.as_of", { date: await invoke("help_as_of") });
  } catch (failure) {
    line.textContent = error_text(failure);
  }
}
