#include "core/job_error.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(translate("en", error.message), translate("en", context) + " 503 Service Unavailable: overloaded");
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

TEST(TransportError, MessageIsTheKeyedTextOfContextAndDescription) {
    const std::string context = KeyedText("err.distill.request_failed").with_arg("provider", "OpenAI").to_string();
    const HttpFailure failure{HttpFailureKind::connect, false,
                              "error sending request for url (https://api.openai.com/v1/responses): "
                              "Couldn't connect to server"};
    const auto error = transport_error(context, failure);
    EXPECT_EQ(error.message,
              KeyedText("err.transport").with_arg("context", context).with_arg("error", failure.description).to_string());
    EXPECT_EQ(translate("en", error.message), translate("en", context) + ": " + failure.description);
}

}  // namespace
}  // namespace tallowen
