// The page's first commands. index.html starts this small module on its
// own, ahead of the rest of the page, so that the answers the first paint
// needs (the page's language) travel while the other modules load.

import { invoke } from "./invoke.js";

// A command whose failure counts as an answer of its own.
export async function answer_or(cmd, fallback) {
  try {
    return await invoke(cmd);
  } catch {
    return fallback;
  }
}

export const first_answers = {
  language_choice: answer_or("get_ui_language", ""),
  system_languages: answer_or("system_languages", []),
};
