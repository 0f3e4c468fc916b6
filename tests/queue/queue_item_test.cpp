/*
 * Tests the QueueItem row: the page JSON form in declaration order and the file form with every
 * key sorted. It checks that the fast text writers produce the same bytes as dumping those JSON
 * values, and what read_queue_row accepts or refuses. It also covers old member names, the row
 * constructors and the 16-hex-digit job ids with hex_encode. Round trips compare rows with ==, so
 * every field must survive writing and reading back.
 */
#include "queue/queue_item.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>

#include "core/keyed_text.h"
#include "core/text.h"

namespace tallowen {
namespace {

// Every optional field is set, so both forms show all their members.
QueueItem full_row() {
    QueueItem row = new_queue_item("0123456789abcdef", "https://youtu.be/dQw4w9WgXcQ", Provider::groq, "llama", 1000);
    row.status = Status::waiting;
    row.title = "Title ✓";
    row.note_path = "/home/u/Vault/Title.md";
    row.fetched_by = "\xEE\x80\x80{\"k\":\"fetch.direct\"}";
    row.fell_back = true;
    row.source_words = SourceWords{3, 4, {"missed point"}};
    row.last_error = "boom";
    row.attempts = 2;
    row.next_attempt_at = 2000;
    row.finished_at = 3000;
    return row;
}

TEST(QueueItem, PageFormInDeclarationOrder) {
    EXPECT_EQ(dump_compact(to_page_json(full_row())),
              R"({"id":"0123456789abcdef","url":"https://youtu.be/dQw4w9WgXcQ","status":"waiting","title":"Title ✓",)"
              R"("note_path":"/home/u/Vault/Title.md","fetched_by":")" "\xEE\x80\x80" R"({\"k\":\"fetch.direct\"}","fell_back":true,)"
              R"("source_words":{"found":3,"total":4,"missed":["missed point"]},"last_error":"boom","attempts":2,)"
              R"("next_attempt_at":2000,"provider":"groq","model":"llama","created_at":1000,"finished_at":3000,"mode":"distill"})");
}

TEST(QueueItem, FileFormSortsEveryMember) {
    std::string text = dump_pretty(Json::array({to_file_json(full_row())}));
    std::vector<std::string> keys;
    // Matches any key at the start of an indented line, nested ones too. source_words's own
    // members therefore appear right after it, sorted among themselves.
    std::regex key(R"re(\n +"([a-z_]+)":)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    std::vector<std::string> expected = {"attempts", "created_at", "fell_back",  "fetched_by", "finished_at",
                                         "id",       "last_error", "mode",       "model",      "next_attempt_at",
                                         "note_path", "provider",  "source_words", "found",    "missed",
                                         "total",    "status",     "title",      "url"};
    EXPECT_EQ(keys, expected);
    // Reading the pretty file text back must give full_row unchanged.
    auto back = read_queue_rows(*read_json(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0), full_row());
}

// Rows with each optional field set and unset in turn, and texts of every
// kind a row can hold: non-ASCII and Arabic, control characters, quotes,
// keyed texts with their markers, broken UTF-8, nothing at all.
std::vector<QueueItem> varied_rows() {
    // The same text list feeds ids, urls and every optional text, so each field meets every kind.
    const std::vector<std::string> texts = {
        "Title ✓ 😀",
        "ملاحظات عن الزراعة",
        "tab\there\nnew line\r\x01\x1F\x7F",
        "quote \" backslash \\ slash /",
        KeyedText("err.transport").with_arg("error", "Connection refused \"here\"").to_string(),
        "broken \xC3( and \xFF",
        "",
        "/home/you/Vault/2026-12-13-a-video-title-of-ordinary-length-captions.md",
    };
    const std::vector<std::optional<SourceWords>> words = {
        std::nullopt, SourceWords{0, 0, {}}, SourceWords{3, 6, {"a point", "نقطة", "\xFF", ""}}};
    // Times cover none, zero, a negative value and the largest Millis.
    const std::vector<std::optional<Millis>> times = {std::nullopt, 0, -5, std::numeric_limits<Millis>::max(),
                                                      1'765'000'000'000};
    std::vector<QueueItem> rows;
    // The six low bits of i drive title, note_path, fetched_by, fell_back, last_error and model,
    // so 64 rows cover every combination of these being set.
    for (std::size_t i = 0; i < 64; ++i) {
        // The salt shifts the index per field, so fields of one row draw different texts.
        const auto text = [&](std::size_t salt) { return texts[(i + salt) % texts.size()]; };
        const auto maybe = [&](std::size_t bit, std::size_t salt) {
            return (i >> bit) & 1 ? std::optional<std::string>(text(salt)) : std::nullopt;
        };
        QueueItem row;
        // Every ninth row, starting at 0, takes a text as its id instead of a real job id.
        row.id = i % 9 == 0 ? text(1) : new_job_id();
        row.url = text(2);
        // Cycles through the first five Status values.
        row.status = static_cast<Status>(i % 5);
        row.title = maybe(0, 0);
        row.note_path = maybe(1, 7);
        row.fetched_by = maybe(2, 4);
        row.fell_back = (i >> 3) & 1;
        row.source_words = words[i % words.size()];
        row.last_error = maybe(4, 4);
        // Multiples of 7 get the largest uint32 as attempts; the rest get 0 to 5.
        row.attempts = i % 7 == 0 ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(i % 6);
        row.next_attempt_at = times[i % times.size()];
        // When i % 11 is 10 the provider is left empty; otherwise the row takes one of the first
        // ten entries of ALL_PROVIDERS.
        row.provider = i % 11 == 10 ? std::nullopt : std::optional<Provider>(ALL_PROVIDERS[i % 10]);
        row.model = maybe(5, 3);
        row.created_at = times[(i + 1) % times.size()];
        row.finished_at = times[(i + 2) % times.size()];
        row.mode = i % 2 ? Mode::captions : Mode::distill;
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(QueueItem, TextFormsAreTheBytesOfTheValueForms) {
    const std::vector<QueueItem> all = varied_rows();
    // Zero rows, one row and all 64 rows each must match byte for byte: the page text with the
    // ASCII dump, the file text with the pretty dump.
    for (std::size_t count : {std::size_t(0), std::size_t(1), all.size()}) {
        const std::span<const QueueItem> rows(all.data(), count);
        OrderedJson page = OrderedJson::array();
        Json file = Json::array();
        for (const QueueItem& row : rows) {
            page.push_back(to_page_json(row));
            file.push_back(to_file_json(row));
        }
        EXPECT_EQ(page_json_text(rows), dump_ascii(page)) << count << " rows";
        EXPECT_EQ(file_json_text(rows), dump_pretty(file)) << count << " rows";
    }
}

TEST(QueueItem, Constructors) {
    // A model of only whitespace is dropped. Any other model is kept unchanged, with its spaces.
    EXPECT_FALSE(new_queue_item("a", "u", std::nullopt, "  \t", 5).model);
    EXPECT_EQ(new_queue_item("a", "u", std::nullopt, " m ", 5).model, " m ");
    auto row = caption_file_row("b", "talk.srt", "Talk", "/v/Talk.md", 7);
    EXPECT_EQ(row.url, "file:talk.srt");
    EXPECT_EQ(row.mode, Mode::captions);
    EXPECT_EQ(row.status, Status::done);
    EXPECT_EQ(row.created_at, 7);
    EXPECT_EQ(row.finished_at, 7);
    EXPECT_FALSE(row.provider);
    // An invalid UTF-8 byte in the url becomes EF BF BD, the UTF-8 for U+FFFD.
    EXPECT_EQ(new_queue_item("c", "bad \xFF", std::nullopt, std::nullopt, 0).url, "bad \xEF\xBF\xBD");
}

// Reading accepts the legacy status "error", enums written as one-key objects, unknown members,
// source_words as a two- or three-item array, and rows as arrays of up to 16 positions. It refuses
// a 17th position, too few positions, a missing url, unknown names, fractional or out-of-range
// numbers, null where a value is required, both error and last_error, and a string instead of a
// row.
TEST(QueueItem, ReadingRules) {
    const std::string base = R"("id":"a","url":"u","status":)";
    struct Case {
        std::string json;
        bool reads;
    } cases[] = {
        {"{" + base + R"("queued"})", true},
        {"{" + base + R"("error"})", true},
        {"{" + base + R"({"done":null}})", true},
        {"{" + base + R"("queued","mode":{"captions":null}})", true},
        {"{" + base + R"("queued","extra":[1,{"x":2}]})", true},
        {"{" + base + R"("queued","source_words":[1,2]})", true},
        {"{" + base + R"("queued","source_words":[1,2,["p"]]})", true},
        {"{" + base + R"("queued","source_words":{"found":1,"total":2,"other":0}})", true},
        {"{" + base + R"("queued","provider":{"ollama":null}})", true},
        {R"(["a","u","queued"])", true},
        {R"(["a","u","queued",null,null,null,false,null,null,0,null,null,null,null,null,"captions"])", true},
        {R"(["a","u","queued",null,null,null,false,null,null,0,null,null,null,null,null,"captions",1])", false},
        {R"(["a","u"])", false},
        {R"({"id":"a","status":"queued"})", false},
        {"{" + base + R"("stopped"})", false},
        {"{" + base + R"("queued","provider":"claude"})", false},
        {"{" + base + R"("queued","created_at":1.5e12})", false},
        {"{" + base + R"("queued","created_at":1500000000000.0})", false},
        {"{" + base + R"("queued","created_at":-5})", true},
        {"{" + base + R"("queued","attempts":4294967296})", false},
        {"{" + base + R"("queued","attempts":-1})", false},
        {"{" + base + R"("queued","fell_back":null})", false},
        {"{" + base + R"("queued","mode":null})", false},
        {"{" + base + R"("queued","error":"x","last_error":"y"})", false},
        {"{" + base + R"("queued","source_words":{"total":2}})", false},
        {"{" + base + R"("queued","title":5})", false},
        {R"("row")", false},
    };
    for (const auto& c : cases) {
        // Every case is valid JSON with duplicate keys allowed, so only read_queue_row decides the
        // outcome.
        auto value = read_json(c.json, {.reject_duplicate_keys = false});
        ASSERT_TRUE(value) << c.json;
        auto row = read_queue_row(*value);
        EXPECT_EQ(row.has_value(), c.reads) << c.json << (row ? "" : " -> " + row.error());
    }
}

// The old "error" status and member read as failed and last_error; a missing mode reads as distill
// and missing attempts as 0. Writing back uses only today's names.
TEST(QueueItem, LegacyNamesAreWrittenBackInTodaysForm) {
    auto value = read_json(R"({"id":"a","url":"u","status":"error","error":"old text"})");
    auto row = read_queue_row(*value);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, Status::failed);
    EXPECT_EQ(row->last_error, "old text");
    EXPECT_EQ(row->mode, Mode::distill);
    EXPECT_EQ(row->attempts, 0u);
    Json written = to_file_json(*row);
    EXPECT_EQ(written["status"], "failed");
    EXPECT_EQ(written["last_error"], "old text");
    EXPECT_FALSE(written.contains("error"));
}

TEST(QueueItem, JobIdsAreSixteenHexDigits) {
    std::regex hex("[0-9a-f]{16}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = new_job_id();
        EXPECT_TRUE(std::regex_match(id, hex)) << id;
        seen.insert(id);
    }
    // 50 fresh ids must all differ.
    EXPECT_EQ(seen.size(), 50u);
    std::string out = "x";
    std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    // hex_encode appends to out rather than replacing it, writing two lowercase digits per byte
    // with leading zeros, so {0x00, 0x0f, 0xa0, 0xff} after "x" gives "x000fa0ff".
    hex_encode(bytes, out);
    EXPECT_EQ(out, "x000fa0ff");
}

}  // namespace
}  // namespace tallowen
