/*
 * Checks that the ollama provider's catalogue row agrees with the recommended-model constants and
 * the endpoint root. It also checks that a refused connection is the only HTTP failure that counts
 * as the server not running.
 */
#include "distill/ollama_server.h"

#include <gtest/gtest.h>

#include "distill/catalogue.h"
#include "distill/endpoints.h"
#include "support/tls_peer.h"

namespace tallowen {
namespace {

using testing::UnusedPort;

// The catalogue's first default model, the recommended entry's model and download URL, and the
// endpoint root plus "/v1" must all agree, so changing any one of them alone fails here.
TEST(OllamaServer, TheRecommendedModelIsTheOneTheCatalogueServes) {
    const ProviderInfo& row = provider_info(Provider::ollama);
    EXPECT_EQ(row.default_models.front(), OLLAMA_RECOMMENDED_MODEL);
    EXPECT_EQ(ollama_recommended()["model"], OLLAMA_RECOMMENDED_MODEL);
    EXPECT_EQ(ollama_recommended()["download_url"], row.key_url);
    EXPECT_EQ(Endpoints().ollama_root() + "/v1", row.base_url);
}

// A refused connection is the one sign; any other failure means something
// answered, or the request never left.
TEST(OllamaServer, NotRunningIsAConnectionNothingAccepted) {
    UnusedPort nothing;
    HttpClientOptions options;
    // Maps localhost port 11434 onto a loopback port where nothing listens, so the request to the
    // default base URL is refused instead of reaching a running server.
    options.connect_to = {"localhost:11434:127.0.0.1:" + std::to_string(nothing.port())};
    HttpRequest request;
    request.url = std::string(default_base_url(Provider::ollama)) + "/models";
    auto down = HttpClient(options).send(request);
    ASSERT_FALSE(down);
    EXPECT_TRUE(ollama_not_running(down.error())) << down.error().description;

    // Each of these kinds, set on an otherwise default failure, must not read as not running.
    for (HttpFailureKind kind : {HttpFailureKind::send, HttpFailureKind::body, HttpFailureKind::builder,
                                 HttpFailureKind::redirect, HttpFailureKind::decode}) {
        HttpFailure failure;
        failure.kind = kind;
        EXPECT_FALSE(ollama_not_running(failure)) << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace tallowen
