#pragma once
// The AI providers the test host's commands and jobs reach when started with
// --fake-providers: one HTTPS peer answering for every online provider's
// host and a plain one for the local Ollama server (never on its real
// port), reached through the program's own URLs. Each lists a few models and
// answers every chat request with a short note in the bullet form, quoting
// the fake video site's captions; the key is never echoed.

#include <vector>

#include "core/json.h"
#include "distill/provider_http.h"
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

private:
    testing::FakeProvider online_;
    testing::FakeProvider ollama_{testing::FakeProvider::Transport::plain};
};

// Where the test host sends provider requests without --fake-providers: a
// loopback port that refuses them all, so no test ever reaches a provider.
[[nodiscard]] ProviderOptions refused_providers(int refusing_port);

}  // namespace tallowen::testhost
