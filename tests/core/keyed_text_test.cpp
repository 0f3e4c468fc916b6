#include "core/keyed_text.h"

#include <gtest/gtest.h>

namespace tallowen {
namespace {

const std::string MARK(KEYED_MARKER);

TEST(KeyedText, StringFormLeavesOutEmptyArguments) {
    EXPECT_EQ(KeyedText("err.config.read").to_string(), MARK + R"({"k":"err.config.read"})");
    EXPECT_EQ(KeyedText("err.config.read").with_arg("error", "denied").to_string(),
              MARK + R"({"k":"err.config.read","v":{"error":"denied"}})");
}

TEST(KeyedText, StringFormKeepsUtf8AndEscapesJson) {
    auto text = KeyedText("k").with_arg("v", "é \"q\" \\ \n").to_string();
    EXPECT_EQ(text, MARK + "{\"k\":\"k\",\"v\":{\"v\":\"é \\\"q\\\" \\\\ \\n\"}}");
}

TEST(KeyedText, InvalidUtf8InAnArgumentNeverBreaksTheStringForm) {
    auto text = KeyedText("k").with_arg("v", "a\xFF" "b").to_string();
    auto back = parse_keyed(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args().at("v"), "a\xEF\xBF\xBD" "b");
}

TEST(KeyedText, AddingANameAgainReplacesIt) {
    auto text = KeyedText("k").with_arg("a", "1").with_arg("a", "2");
    EXPECT_EQ(text.args().size(), 1u);
    EXPECT_EQ(text.args().at("a"), "2");
}

TEST(KeyedText, StatusArgumentsReadAsCodeAndPhrase) {
    struct Case {
        long code;
        const char* text;
    } cases[] = {{404, "404 Not Found"},          {429, "429 Too Many Requests"}, {503, "503 Service Unavailable"},
                 {425, "425 Too Early"},          {200, "200 OK"},                {600, "600 <unknown status code>"},
                 {299, "299 <unknown status code>"}};
    for (const auto& c : cases)
        EXPECT_EQ(KeyedText("k").with_arg("status", HttpStatus{c.code}).args().at("status"), c.text) << c.code;
}

TEST(KeyedText, ParsesItsOwnStringFormBack) {
    auto original = KeyedText("err.transport").with_arg("context", KeyedText("inner").with_arg("x", "y").to_string())
                        .with_arg("error", "boom");
    auto back = parse_keyed(original.to_string());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
}

TEST(KeyedText, ReadingRejectsWhatIsNotAKeyedText) {
    const std::string not_keyed[] = {
        "",
        "plain text",
        MARK,
        MARK + "not json",
        MARK + R"({"v":{}})",                        // no key
        MARK + R"({"k":1})",                         // key not a string
        MARK + R"({"k":"a","k":"b"})",               // repeated key
        MARK + R"({"k":"a","v":{"x":1}})",           // non-string argument
        MARK + R"({"k":"a","v":null})",              // arguments not an object
        MARK + R"({"k":"a"} x)",                     // something after the object
        MARK + R"({"k":"a","v":{},"v":{}})",         // repeated arguments
    };
    for (const auto& text : not_keyed) EXPECT_FALSE(parse_keyed(text)) << text;

    auto lenient = parse_keyed(MARK + " \n{\"other\":[1,2],\"k\":\"a\"}\t");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->key(), "a");
    EXPECT_TRUE(lenient->args().empty());
}

}  // namespace
}  // namespace tallowen
