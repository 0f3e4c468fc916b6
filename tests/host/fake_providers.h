#pragma once
// The AI providers the test host's commands and jobs reach when started with
// --fake-providers: one HTTPS peer answering for every online provider's
// host and a plain one for the local Ollama server (never on its real
// port), reached through the program's own URLs. Each lists a few models and
// answers every chat request with a short note in the bullet form, quoting
// the fake video site's captions; the key is never echoed. A page test can
// change the lists and notes while they run (POST /__test/providers and
// /__test/ollama).

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/provider.h"
#include "distill/provider_http.h"
#include "host/local_ollama.h"
#include "support/fake_provider.h"

namespace tallowen::testhost {

class FakeProviders {
public:
    FakeProviders();
    FakeProviders(const FakeProviders&) = delete;
    FakeProviders& operator=(const FakeProviders&) = delete;

    [[nodiscard]] ProviderOptions options() const;
    // What they were asked, without headers or bodies (keys travel there):
    // [{"host", "method", "target"}, ...].
    [[nodiscard]] Json seen() const;

    // {"provider": id, "models": [ids]}: the list that provider answers from
    // now on; {"provider": id, "reply": text}: the note its chat writes.
    // Answers false for any other body.
    [[nodiscard]] bool apply(const Json& switches);
    // {"running": bool, "models": [names]} (either member may be left out);
    // {"pull": [lines], "hold_after": n}: the lines of every download from
    // now on, the rest held after the first n; {"release": true,
    // "hold_after": n}: lets them go on, up to a new hold when n is given.
    // Answers false for any other body.
    [[nodiscard]] bool apply_ollama(const Json& switches);

private:
    [[nodiscard]] testing::ProviderReply model_list(const testing::ProviderRequest& request) const;
    [[nodiscard]] std::string note_of(Provider provider) const;
    void serve_gemini_chat(const std::string& model);

    mutable std::mutex mutex_;
    std::map<Provider, std::vector<std::string>> lists_;
    std::map<Provider, std::string> notes_;
    testing::FakeProvider online_;
    LocalOllama ollama_;
};

// Where the test host sends provider requests without --fake-providers: a
// loopback port that refuses them all, so no test ever reaches a provider.
[[nodiscard]] ProviderOptions refused_providers(int refusing_port);

}  // namespace tallowen::testhost
