#include "core/json.h"

#include <gtest/gtest.h>

namespace tallowen {
namespace {

TEST(JsonRead, RejectsWhatTheFilesMustNotHold) {
    struct Case {
        std::string text;
        const char* error_holds;
    } cases[] = {
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {R"({"a":1,"a":2})", "duplicate key `a`"},
        {R"({"o":{"a":1,"a":2}})", "duplicate key `a`"},
        {"{} x", "line 1, column 4"},
        {"", "line 1, column 1"},
        {"{\n\"a\": tru}", "line 2"},
        {std::string(129, '[') + std::string(129, ']'), "nesting deeper than 128"},
        {"[1844674e4073709351616]", "a number too large to read"},
        // The parser stops at a NUL byte as at the end of the input; what follows must not go unread.
        {std::string("{}") + '\0' + "{}", "line 1, column 3: syntax error while parsing value - NUL byte"},
        {std::string("{\n}\n") + '\0', "line 3, column 1"},
        {std::string("[") + '\0' + "]", "line 1, column 2"},
    };
    for (const auto& c : cases) {
        auto value = read_json(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_NE(value.error().find(c.error_holds), std::string::npos) << value.error();
    }
}

TEST(JsonRead, ErrorsNeverQuoteTheInput) {
    // A config file may hold an API key: a syntax error must not repeat it.
    const std::string secret = "sk-ant-VERYSECRET";
    for (std::string text : {R"({"api_key": ")" + secret, R"({"api_key": )" + secret + "}",
                             R"({"api_key": ")" + secret + R"(" ] })", R"({"api_key": ")" + secret + "\x01\"}",
                             // A token that carries the parser's own wording.
                             R"({"api_key": "'; expected )" + secret + "\x01\"}",
                             R"({"api_key": "x'; last read: ')" + secret + "\x01\"}",
                             R"({"api_key": ")" + secret + R"('; expected '['")" + "\x01\"}",
                             std::string(R"({"api_key": "x"})") + '\0' + secret}) {
        auto value = read_json(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().find("VERYSECRET"), std::string::npos) << value.error();
        EXPECT_NE(value.error().find("line 1, column"), std::string::npos) << value.error();
    }
}

TEST(JsonRead, BuildsTheValueTheLibraryWould) {
    for (std::string text : {R"({"b":[1,-2,3.5,true,null,"s",{}],"a":{"x":[[]],"y":"\u00e9"}})", "[]", "\"text\"", "0",
                             R"([{"k":1,"k":2},[{"k":[3]}]])", "18446744073709551615", "-9223372036854775808",
                             R"({"":{"":{"":null}}})"}) {
        auto value = read_json(text, {.reject_duplicate_keys = false});
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(*value, Json::parse(text)) << text;
    }
}

TEST(JsonRead, OptionsAllowRepeatedKeysAndAByteOrderMark) {
    JsonReadOptions lenient{.reject_byte_order_mark = false, .reject_duplicate_keys = false};
    auto value = read_json("\xEF\xBB\xBF{\"a\":1,\"a\":2}", lenient);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["a"], 2);  // the last of a repeated key wins
    EXPECT_TRUE(read_json(std::string(128, '[') + std::string(128, ']')));
    EXPECT_TRUE(read_json(" \t\r\n{}\n"));
}

TEST(JsonWrite, PrettyAndCompactForms) {
    Json value = {{"b", Json::object()}, {"a", Json::array()}, {"c", {{"y", 1}, {"x", "é"}}}};
    EXPECT_EQ(dump_pretty(value), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": {\n    \"x\": \"é\",\n    \"y\": 1\n  }\n}");
    OrderedJson ordered = {{"z", 1}, {"a", 2}};
    EXPECT_EQ(dump_compact(ordered), R"({"z":1,"a":2})");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
    Json value = std::string("a\xFF");
    EXPECT_EQ(dump_compact(value), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace tallowen
