#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

// Writes `value` through a JsonWriter, as a caller that holds the parts
// rather than the value would.
void write_value(JsonWriter& out, const OrderedJson& value) {
    switch (value.type()) {
    case OrderedJson::value_t::object:
        out.begin_object();
        for (const auto& [key, member] : value.items()) {
            out.key(key);
            write_value(out, member);
        }
        out.end_object();
        break;
    case OrderedJson::value_t::array:
        out.begin_array();
        for (const auto& element : value) write_value(out, element);
        out.end_array();
        break;
    case OrderedJson::value_t::string: out.string(value.get_ref<const std::string&>()); break;
    case OrderedJson::value_t::boolean: out.boolean(value.get<bool>()); break;
    case OrderedJson::value_t::number_unsigned: out.number(value.get<std::uint64_t>()); break;
    case OrderedJson::value_t::number_integer: out.number(value.get<std::int64_t>()); break;
    default: out.null(); break;
    }
}

std::string written(const OrderedJson& value, int indent, JsonCharacters characters = JsonCharacters::utf8) {
    std::string text;
    JsonWriter out(text, indent, characters);
    write_value(out, value);
    return text;
}

// Texts made of pieces the escaping and the UTF-8 check treat apart, at every
// offset against the eight-byte steps: plain ASCII, the characters JSON
// escapes, DEL, Arabic, a character outside the BMP, a private-use marker;
// and in one text of three a broken sequence (a stray continuation, a cut
// lead, an overlong form, a surrogate, a value above U+10FFFF).
std::string random_text(std::mt19937& random) {
    static const std::vector<std::string> valid = {
        "a",  "plain words ", "\"", "\\", "\n", "\t", "\r", "\b", "\f", std::string(1, '\0'), "\x01", "\x1F", "\x7F",
        "/", "سلام عليكم", "é", "😀", "\xEE\x80\x80", "\u2028"};
    static const std::vector<std::string> broken = {"\x80",         "\xC3",         "\xE0\x80\x80", "\xED\xA0\x80",
                                                    "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xFF"};
    const auto pick = [&](const std::vector<std::string>& pieces) {
        return pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    };
    std::string text;
    const auto length = std::uniform_int_distribution<int>(0, 24)(random);
    for (int i = 0; i < length; ++i) text += pick(valid);
    if (std::uniform_int_distribution<int>(0, 2)(random) == 0)
        text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random), pick(broken));
    return text;
}

OrderedJson random_value(std::mt19937& random, int depth) {
    const int kind = std::uniform_int_distribution<int>(0, depth > 3 ? 5 : 7)(random);
    switch (kind) {
    case 0: return nullptr;
    case 1: return std::uniform_int_distribution<int>(0, 1)(random) == 1;
    case 2: return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(random);
    case 3: return std::uniform_int_distribution<std::uint64_t>(0, UINT64_MAX)(random);
    case 4:
    case 5: return random_text(random);
    case 6: {
        OrderedJson list = OrderedJson::array();
        for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n) list.push_back(random_value(random, depth + 1));
        return list;
    }
    default: {
        OrderedJson object = OrderedJson::object();
        for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n)
            object[random_text(random)] = random_value(random, depth + 1);
        return object;
    }
    }
}

TEST(JsonWriter, WritesTheBytesTheDumpsWrite) {
    const OrderedJson fixed[] = {
        OrderedJson::array(),
        OrderedJson::object(),
        {{"a", OrderedJson::array()}, {"b", OrderedJson::object()}, {"c", {1, {{"d", nullptr}}, OrderedJson::array()}}},
        "exactly8",
        "sixteen bytes!!!",
        // DEL within a word of plain bytes, which only ASCII text escapes.
        "seven\x7F and more",
        "\xEE\x80\x80{\"k\":\"fetch.direct\"} 😀 سلام",
        std::int64_t(-9223372036854775807 - 1),
        std::uint64_t(18446744073709551615u),
    };
    for (const OrderedJson& value : fixed) {
        EXPECT_EQ(written(value, -1), dump_compact(value)) << dump_compact(value);
        EXPECT_EQ(written(value, 2), dump_pretty(value)) << dump_compact(value);
        EXPECT_EQ(written(value, -1, JsonCharacters::ascii), dump_ascii(value)) << dump_compact(value);
    }
    // ASCII text: the keyed-text marker, and a character outside the BMP as
    // its surrogate pair.
    EXPECT_EQ(written("\xEE\x80\x80x 😀\x7F", -1, JsonCharacters::ascii), R"("\ue000x \ud83d\ude00\u007f")");
    std::mt19937 random(17);
    for (int i = 0; i < 2000; ++i) {
        const OrderedJson value = random_value(random, 0);
        ASSERT_EQ(written(value, -1), dump_compact(value)) << "case " << i;
        ASSERT_EQ(written(value, 2), dump_pretty(value)) << "case " << i;
        const std::string ascii = written(value, -1, JsonCharacters::ascii);
        ASSERT_EQ(ascii, dump_ascii(value)) << "case " << i;
        ASSERT_TRUE(std::ranges::all_of(ascii, [](char c) { return c > 0 && c < 0x7F; })) << ascii;
    }
}

}  // namespace
}  // namespace tallowen
