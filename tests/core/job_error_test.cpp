#include "core/job_error.h"

#include <gtest/gtest.h>

#include <map>

#include "core/keyed_text.h"
#include "i18n/catalogs.h"

namespace tallowen {
namespace {

TEST(StatusError, PermanentOnlyWhenRetryingCannotHelp) {
    struct Case {
        long status;
        bool permanent;
    };
    const Case cases[] = {
        {408, false}, {425, false}, {429, false}, {500, false}, {503, false}, {599, false},
        {400, true},  {401, true},  {403, true},  {404, true},  {410, true},  {422, true},
        {600, true},  {499, true},  {200, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_error("ctx", c.status, "detail").permanent, c.permanent) << c.status;
}

TEST(StatusError, MessageCarriesTheStatusWithItsReasonPhrase) {
    struct Case {
        long status;
        const char* text;
    };
    const Case cases[] = {
        {429, "429 Too Many Requests"},
        {503, "503 Service Unavailable"},
        {600, "600 <unknown status code>"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_keyed(status_error("the context", c.status, "what the server said").message);
        ASSERT_TRUE(parsed) << c.status;
        EXPECT_EQ(parsed->key(), "err.status");
        EXPECT_EQ(parsed->args().at("status"), c.text);
        EXPECT_EQ(parsed->args().at("context"), "the context");
        EXPECT_EQ(parsed->args().at("detail"), "what the server said");
    }
}

TEST(StatusError, NestedContextAndDetailRenderInEnglish) {
    const std::string context = KeyedText("err.distill.api").with_arg("provider", "OpenAI").to_string();
    const auto error = status_error(context, 503, "overloaded");
    EXPECT_EQ(translate("en", error.message), "OpenAI API 503 Service Unavailable: overloaded");

    const std::string request = KeyedText("err.distill.request_failed").with_arg("provider", "OpenAI").to_string();
    const std::string description = "error sending request for url (https://api.openai.com/v1/chat/completions): x";
    const auto failure = transport_error(request, HttpFailure{HttpFailureKind::send, true, description});
    EXPECT_EQ(translate("en", failure.message),
              "OpenAI request failed: the site did not answer in time. Details: " + description);
}

TEST(TransportError, PermanenceFollowsTimeOutThenConnectionThenKind) {
    struct Case {
        const char* name;
        HttpFailureKind kind;
        bool timed_out;
        bool permanent;
    };
    const Case cases[] = {
        {"time-out while decoding", HttpFailureKind::decode, true, false},
        {"time-out while building", HttpFailureKind::builder, true, false},
        {"time-out while sending", HttpFailureKind::send, true, false},
        {"refused connection", HttpFailureKind::connect, false, false},
        {"send", HttpFailureKind::send, false, false},
        {"body", HttpFailureKind::body, false, false},
        {"builder", HttpFailureKind::builder, false, true},
        {"redirect", HttpFailureKind::redirect, false, true},
        {"status", HttpFailureKind::status, false, true},
        {"decode without time-out", HttpFailureKind::decode, false, true},
        {"upgrade", HttpFailureKind::upgrade, false, true},
    };
    for (const auto& c : cases) {
        const HttpFailure failure{c.kind, c.timed_out, "some description"};
        EXPECT_EQ(is_permanent(failure), c.permanent) << c.name;
        EXPECT_EQ(transport_error("ctx", failure).permanent, c.permanent) << c.name;
    }
}

TEST(TransportError, NetworkTroublesAreKeyedTextsWithTheDescriptionAsDetail) {
    struct Case {
        const char* name;
        HttpFailureKind kind;
        bool timed_out;
        HttpConnectFailure connect;
        const char* key;  // null: the description alone
    };
    const Case cases[] = {
        {"name not looked up", HttpFailureKind::connect, false, HttpConnectFailure::offline, "err.net.offline"},
        {"no route", HttpFailureKind::connect, false, HttpConnectFailure::unreachable, "err.net.unreachable"},
        {"refused", HttpFailureKind::connect, false, HttpConnectFailure::refused, "err.net.refused"},
        {"untrusted certificate", HttpFailureKind::connect, false, HttpConnectFailure::insecure, "err.net.insecure"},
        {"connect timed out", HttpFailureKind::connect, true, HttpConnectFailure::unreachable, "err.net.timed_out"},
        {"no answer in time", HttpFailureKind::send, true, HttpConnectFailure::unreachable, "err.net.timed_out"},
        {"stalled body", HttpFailureKind::body, true, HttpConnectFailure::unreachable, "err.net.timed_out"},
        {"hung up before answering", HttpFailureKind::send, false, HttpConnectFailure::unreachable, "err.net.broken"},
        {"hung up mid-body", HttpFailureKind::body, false, HttpConnectFailure::unreachable, "err.net.broken"},
        {"refused URL", HttpFailureKind::builder, false, HttpConnectFailure::unreachable, nullptr},
        {"redirect loop", HttpFailureKind::redirect, false, HttpConnectFailure::unreachable, nullptr},
        {"undecodable body", HttpFailureKind::decode, false, HttpConnectFailure::unreachable, nullptr},
    };
    const std::string context = KeyedText("err.transcript.watch_page_fetch").to_string();
    const std::string description = "error sending request for url (https://www.youtube.com/watch?v=a): detail";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFailure failure{c.kind, c.timed_out, description};
        failure.connect = c.connect;
        const auto message = parse_keyed(transport_error(context, failure).message);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->key(), "err.transport");
        EXPECT_EQ(message->args().at("context"), context);
        const std::string& error = message->args().at("error");
        if (c.key == nullptr) {
            EXPECT_EQ(error, description);
            continue;
        }
        const auto trouble = parse_keyed(error);
        ASSERT_TRUE(trouble) << error;
        EXPECT_EQ(trouble->key(), c.key);
        EXPECT_EQ(trouble->args(), (std::map<std::string, std::string>{{"detail", description}}));
        // Every language has its own words for it, and keeps the detail.
        for (const auto& code : catalog_codes()) {
            const std::string shown = translate(code, error);
            EXPECT_EQ(shown.find(c.key), std::string::npos) << code << ": " << shown;
            EXPECT_TRUE(shown.ends_with(description)) << code << ": " << shown;
        }
    }
}

TEST(TransportError, ReadsInTheLanguageFirstWithTheTechnicalDetailAfter) {
    const std::string context = KeyedText("err.transcript.watch_page_fetch").to_string();
    const std::string description =
        "error sending request for url (https://www.youtube.com/watch?v=a): Could not resolve host: www.youtube.com";
    HttpFailure failure{HttpFailureKind::connect, false, description};
    failure.connect = HttpConnectFailure::offline;
    const auto error = transport_error(context, failure);
    EXPECT_EQ(translate("en", error.message),
              "watch page fetch failed: no internet connection, it seems. Details: " + description);
    const std::string french = translate("fr", error.message);
    EXPECT_NE(french.find("pas de connexion à Internet"), std::string::npos) << french;
    EXPECT_TRUE(french.ends_with("Détails : " + description)) << french;
}

}  // namespace
}  // namespace tallowen
