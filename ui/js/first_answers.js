// The answers of the page's first commands (posted by first_commands.js
// ahead of every module when the window's handler is there), and the
// command whose failure counts as an answer of its own.

import { invoke, invoke_first } from "./invoke.js";

async function or_fallback(answer, fallback) {
  try {
    return await answer;
  } catch {
    return fallback;
  }
}

export function answer_or(cmd, fallback) {
  return or_fallback(invoke(cmd), fallback);
}

export const first_answers = {
  language_choice: or_fallback(invoke_first("get_ui_language"), ""),
  system_languages: or_fallback(invoke_first("system_languages"), []),
};
