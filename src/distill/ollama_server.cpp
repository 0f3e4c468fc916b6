/*
 * Answers about the local Ollama server, built from the catalogue's ollama row and the
 * recommended-model constants.
 */
#include "distill/ollama_server.h"

#include "distill/catalogue.h"

namespace tallowen {

std::string_view ollama_download_url() { return provider_info(Provider::ollama).key_url; }

// Only a connect failure counts; every other failure kind, even a refusal, is taken to mean a
// server answered.
bool ollama_not_running(const HttpFailure& failure) { return failure.kind == HttpFailureKind::connect; }

OrderedJson ollama_recommended() {
    return OrderedJson{
        {"model", OLLAMA_RECOMMENDED_MODEL},
        {"size", OLLAMA_RECOMMENDED_SIZE},
        {"download_url", ollama_download_url()},
        {"memory_gb", nullptr},
        {"min_memory_gb", OLLAMA_MIN_MEMORY_GB},
    };
}

}  // namespace tallowen
