#pragma once
// The local Ollama server: where it listens, how its absence shows, and the
// model the window recommends downloading into it. The program never starts
// or configures the server; on Linux it runs as a service of its own.

#include <string_view>

#include "core/http.h"
#include "core/json.h"

namespace tallowen {

// The model the window offers to download, and the memory it wants.
inline constexpr std::string_view OLLAMA_RECOMMENDED_MODEL = "gemma4:e4b";
inline constexpr std::string_view OLLAMA_RECOMMENDED_SIZE = "6.6 GB";
inline constexpr unsigned OLLAMA_MIN_MEMORY_GB = 16;

// Where the user installs Ollama: the catalogue's key page for the ollama row.
[[nodiscard]] std::string_view ollama_download_url();

// Nothing accepted the connection, so no Ollama server runs on this
// computer. Any answer at all, even a refusal, means one does.
[[nodiscard]] bool ollama_not_running(const HttpFailure& failure);

// The answer of ollama_recommended. The machine's memory is not measured, so
// memory_gb is null and the page shows no too-small warning.
[[nodiscard]] OrderedJson ollama_recommended();

}  // namespace tallowen
