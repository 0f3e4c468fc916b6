// What the distill tab's pickers and Ollama card show, without the DOM: the
// options of the model select, whether the recommended local model is
// installed, the Ollama card's state and the download's progress line.
// Texts are named as [catalog key, arguments]; the page renders them.

// The value of the option that lets the user type a model id; never an id.
export const CUSTOM_MODEL = "__custom__";
// Lists longer than this get a filter box above the select.
export const FILTER_ABOVE = 25;

export const shows_filter = (models) => models.length > FILTER_ABOVE;

// The options of the model select, in order: the wanted model first when the
// list does not hold it (marked unlisted), then the models that pass the
// filter (the wanted one always passes), then the custom option.
export function model_options(models, wanted, filter) {
  const needle = String(filter ?? "")
    .trim()
    .toLowerCase();
  const options = [];
  if (wanted && !models.includes(wanted)) options.push({ value: wanted, unlisted: true });
  for (const model of models)
    if (!needle || model === wanted || model.toLowerCase().includes(needle)) options.push({ value: model });
  options.push({ value: CUSTOM_MODEL, custom: true });
  return options;
}

// The option chosen: the wanted model when it is among the options, else the
// first option (the custom one when there is no other).
export function chosen_option(options, wanted) {
  if (wanted && options.some((option) => option.value === wanted)) return wanted;
  return options[0].value;
}

// An installed model is the recommended one when its id is the recommended
// id, or that id followed by "-" and a variant.
export const is_installed = (models, recommended) =>
  models.some((model) => model === recommended || model.startsWith(`${recommended}-`));

// The Ollama card, or null when it is hidden. `ollama` is the state of the
// last drawn list ({state: "ready"|"down"|"empty", models}) or null.
export function ollama_card({ provider, recommendation, ollama, pull_watched, last_pull_failed }) {
  if (provider !== "ollama" || !recommendation || !ollama) return null;
  const { model, size, memory_gb: memory, min_memory_gb: min } = recommendation;
  if (ollama.state === "down") return { text: ["ollama.down"], get: true, download: false };
  const installed = is_installed(ollama.models, model);
  if (installed && !pull_watched && !last_pull_failed) return null;
  const too_small = !installed && memory != null && memory < min;
  let text;
  if (installed) text = ["ollama.ready", { model }];
  else if (too_small) text = ["ollama.too_small", { model, min, have: memory ?? 0 }];
  else text = ["ollama.recommended", { model, size }];
  return { text, get: false, download: !installed && !too_small, model };
}

// How far a running download is, in whole per cent; null when Ollama has not
// said how large it is.
export const pull_percentage = (completed, total) => (total > 0 ? Math.floor((completed / total) * 100) : null);

// The progress line of a progress view: none, progress {model, status,
// percentage}, done {model} or failed {error}.
export function pull_progress_text(view) {
  switch (view?.kind) {
    case "failed":
      return ["ollama.failed", { error: view.error }];
    case "done":
      return ["ollama.downloaded", { model: view.model }];
    case "progress":
      return view.percentage == null
        ? ["ollama.downloading", { model: view.model, status: view.status }]
        : ["ollama.downloading_pct", { model: view.model, status: view.status, pct: view.percentage }];
    default:
      return null;
  }
}
