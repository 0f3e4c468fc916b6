/*
 * Turns queue rows into JSON and back, and makes new rows, job ids and times. A row is read either
 * as an array of 3 to 16 values in FIELDS order or as an object whose members are found by name;
 * both paths go through read_field, which maps each FIELDS index to one member. Rows are written
 * in two forms that share write_rows and write_field: the page's form, with members in declared
 * order and ASCII-only text, and queue.json's form, with members sorted by name, UTF-8 text and an
 * indent of 2. Only the order arrays and the SourceWords member order differ between the two
 * forms.
 */
#include "queue/queue_item.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <numeric>

#include "core/stored_text.h"
#include "core/text.h"

namespace tallowen {
namespace {

// The members in declaration order; the array form of a row follows it.
constexpr std::array<std::string_view, 16> FIELDS = {
    "id",           "url",      "status",   "title",           "note_path", "fetched_by",
    "fell_back",    "source_words", "last_error", "attempts", "next_attempt_at", "provider",
    "model",        "created_at", "finished_at", "mode",
};

using Read = std::expected<void, std::string>;

// Every type error reads the same way, e.g. "invalid type: number, expected a string", so a
// message from any field of any row looks alike.
std::string kind_error(const Json& value, std::string_view expected) {
    return "invalid type: " + std::string(json_kind(value)) + ", expected " + std::string(expected);
}

Read read_text(const Json& value, std::string& out) {
    if (!value.is_string()) return std::unexpected(kind_error(value, "a string"));
    out = value.get<std::string>();
    return {};
}

// The texts the queue commands check as they come in: the row id, the link
// (or "file:" and a file's name) and the model id hold no control character
// or direction mark; one that does is as wrong as a value of the wrong kind.
Read read_plain_text(const Json& value, std::string& out) {
    // The string check comes first, so a number in the id is reported as a wrong type, not as a
    // control character.
    if (auto read = read_text(value, out); !read) return read;
    if (!is_plain_name(out))
        return std::unexpected(std::string("invalid value: a control character or a direction mark"));
    return {};
}

using ReadText = Read (*)(const Json&, std::string&);

// Null clears the value; anything else is read into a freshly emplaced string by `read`. The model
// passes read_plain_text here, and the other optional texts use read_text. On failure the emplaced
// value is left behind, but read_queue_row then drops the whole row.
Read read_optional_text(const Json& value, std::optional<std::string>& out, ReadText read = read_text) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    return read(value, out.emplace());
}

Read read_u32(const Json& value, std::uint32_t& out) {
    // is_number_unsigned refuses negatives and fractions, and the bound refuses e.g. 4294967296,
    // so the cast below never truncates.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return {};
    }
    return std::unexpected(kind_error(value, "an integer from 0 to 4294967295"));
}

Read read_time(const Json& value, std::optional<Millis>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    // A signed integer is taken as it is, negatives included. An unsigned one is taken only up to
    // the largest Millis, so get<Millis> never wraps it into a negative time. Fractions are
    // refused.
    if (value.is_number_integer() &&
        (!value.is_number_unsigned() || value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<Millis>::max()))) {
        out = value.get<Millis>();
        return {};
    }
    return std::unexpected(kind_error(value, "a time in milliseconds"));
}

// "name" or {"name": null}.
std::expected<std::string, std::string> read_name(const Json& value) {
    // A name may be a bare string or a one-member object whose value is null: {"done": null} reads
    // as "done". Any other object, including one with two members, is refused.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
    return std::unexpected(kind_error(value, "a name"));
}

Read read_status(const Json& value, Status& out) {
    auto name = read_name(value);
    if (!name) return std::unexpected(name.error());
    // "error" is also read as failed. status_name writes that row back as "failed", so after one
    // save the file holds only the five names in the error message.
    static constexpr std::array<std::pair<std::string_view, Status>, 6> names = {{
        {"queued", Status::queued}, {"working", Status::working}, {"waiting", Status::waiting},
        {"done", Status::done},     {"failed", Status::failed},   {"error", Status::failed},
    }};
    // The comma expression stores the status and then returns success in a single statement.
    for (auto [text, status] : names)
        if (*name == text) return out = status, Read{};
    return std::unexpected("unknown variant `" + *name + "`, expected one of `queued`, `working`, `waiting`, `done`, `failed`");
}

Read read_mode(const Json& value, Mode& out) {
    auto name = read_name(value);
    if (!name) return std::unexpected(name.error());
    if (*name == "distill") return out = Mode::distill, Read{};
    if (*name == "captions") return out = Mode::captions, Read{};
    return std::unexpected("unknown variant `" + *name + "`, expected `distill` or `captions`");
}

// An object needs `found` and `total`, and `missed` is optional. An array holds [found, total] or
// [found, total, missed]. `out` is set only after every part is read, so a failure leaves it
// unchanged.
Read read_source_words(const Json& value, std::optional<SourceWords>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    SourceWords words;
    auto read_missed = [&](const Json& missed) -> Read {
        if (!missed.is_array()) return std::unexpected(kind_error(missed, "a list of texts"));
        for (const auto& point : missed) {
            if (!point.is_string()) return std::unexpected(kind_error(point, "a string"));
            words.missed.push_back(point.get<std::string>());
        }
        return {};
    };
    if (value.is_object()) {
        auto found = value.find("found");
        auto total = value.find("total");
        if (found == value.end()) return std::unexpected("missing field `found`");
        if (total == value.end()) return std::unexpected("missing field `total`");
        if (auto r = read_u32(*found, words.found); !r) return r;
        if (auto r = read_u32(*total, words.total); !r) return r;
        if (auto missed = value.find("missed"); missed != value.end())
            if (auto r = read_missed(*missed); !r) return r;
    } else if (value.is_array() && (value.size() == 2 || value.size() == 3)) {
        if (auto r = read_u32(value[0], words.found); !r) return r;
        if (auto r = read_u32(value[1], words.total); !r) return r;
        if (value.size() == 3)
            if (auto r = read_missed(value[2]); !r) return r;
    } else {
        return std::unexpected(kind_error(value, "source words"));
    }
    out = std::move(words);
    return {};
}

// The cases follow FIELDS by index. The default branch reads index 15, `mode`, which is the last
// member. read_queue_row never passes a higher index, because it refuses arrays longer than
// FIELDS.
Read read_field(std::size_t index, const Json& value, QueueItem& row) {
    switch (index) {
    case 0: return read_plain_text(value, row.id);
    case 1: return read_plain_text(value, row.url);
    case 2: return read_status(value, row.status);
    case 3: return read_optional_text(value, row.title);
    case 4: return read_optional_text(value, row.note_path);
    case 5: return read_optional_text(value, row.fetched_by);
    case 6:
        if (!value.is_boolean()) return std::unexpected(kind_error(value, "a boolean"));
        row.fell_back = value.get<bool>();
        return {};
    case 7: return read_source_words(value, row.source_words);
    case 8: return read_optional_text(value, row.last_error);
    case 9: return read_u32(value, row.attempts);
    case 10: return read_time(value, row.next_attempt_at);
    case 11:
        if (value.is_null()) {
            row.provider.reset();
            return {};
        }
        if (auto provider = provider_from_json(value)) {
            row.provider = *provider;
            return {};
        } else {
            return std::unexpected(provider.error());
        }
    case 12: return read_optional_text(value, row.model, read_plain_text);
    case 13: return read_time(value, row.created_at);
    case 14: return read_time(value, row.finished_at);
    default: return read_mode(value, row.mode);
    }
}

// A present value becomes a JSON value of type J, and an absent one becomes JSON null.
template <class J>
J optional_json(const auto& value) {
    return value ? J(*value) : J(nullptr);
}

// Both forms of a row: OrderedJson keeps the declaration order the page
// gets, Json sorts the members by name as queue.json has them.
template <class J>
J row_json(const QueueItem& row) {
    // `missed` is always written, even when empty. A row that was read without `missed` comes back
    // with an empty list.
    J words = nullptr;
    if (row.source_words)
        words = J{{"found", row.source_words->found}, {"total", row.source_words->total},
                  {"missed", row.source_words->missed}};
    return J{
        {"id", row.id},
        {"url", row.url},
        {"status", status_name(row.status)},
        {"title", optional_json<J>(row.title)},
        {"note_path", optional_json<J>(row.note_path)},
        {"fetched_by", optional_json<J>(row.fetched_by)},
        {"fell_back", row.fell_back},
        {"source_words", std::move(words)},
        {"last_error", optional_json<J>(row.last_error)},
        {"attempts", row.attempts},
        {"next_attempt_at", optional_json<J>(row.next_attempt_at)},
        {"provider", row.provider ? J(provider_id(*row.provider)) : J(nullptr)},
        {"model", optional_json<J>(row.model)},
        {"created_at", optional_json<J>(row.created_at)},
        {"finished_at", optional_json<J>(row.finished_at)},
        {"mode", mode_name(row.mode)},
    };
}

void write_optional(JsonWriter& out, const std::optional<std::string>& text) {
    if (text) out.string(*text);
    else out.null();
}

void write_optional(JsonWriter& out, const std::optional<Millis>& time) {
    if (time) out.number(*time);
    else out.null();
}

// The members of SourceWords in the order a form writes them.
enum class WordsOrder { declared, sorted };

// In the sorted form the members come out as found, missed, total, which is their byte order. In
// the declared form they come out as found, total, missed.
void write_source_words(JsonWriter& out, const std::optional<SourceWords>& words, WordsOrder order) {
    // When there are no source words, the value is null.
    if (!words) return out.null();
    const auto missed = [&] {
        out.key("missed");
        out.begin_array();
        for (const std::string& point : words->missed) out.string(point);
        out.end_array();
    };
    out.begin_object();
    out.key("found");
    out.number(words->found);
    if (order == WordsOrder::sorted) missed();
    out.key("total");
    out.number(words->total);
    if (order == WordsOrder::declared) missed();
    out.end_object();
}

// Writes the value of the member FIELDS[index].
void write_field(JsonWriter& out, std::size_t index, const QueueItem& row, WordsOrder order) {
    switch (index) {
    case 0: return out.string(row.id);
    case 1: return out.string(row.url);
    case 2: return out.string(status_name(row.status));
    case 3: return write_optional(out, row.title);
    case 4: return write_optional(out, row.note_path);
    case 5: return write_optional(out, row.fetched_by);
    case 6: return out.boolean(row.fell_back);
    case 7: return write_source_words(out, row.source_words, order);
    case 8: return write_optional(out, row.last_error);
    case 9: return out.number(row.attempts);
    case 10: return write_optional(out, row.next_attempt_at);
    case 11:
        if (row.provider) return out.string(provider_id(*row.provider));
        return out.null();
    case 12: return write_optional(out, row.model);
    case 13: return write_optional(out, row.created_at);
    case 14: return write_optional(out, row.finished_at);
    default: return out.string(mode_name(row.mode));
    }
}

// The members' indices in byte order of their names, as queue.json has them.
constexpr std::array<std::size_t, FIELDS.size()> SORTED_FIELDS = [] {
    // This is filled at compile time. Names are compared bytewise, so "fell_back" comes before
    // "fetched_by" ('l' < 't'), and "mode" comes before "model" because it is a prefix of it.
    std::array<std::size_t, FIELDS.size()> order{};
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return FIELDS[a] < FIELDS[b]; });
    return order;
}();

// The identity order 0..15 matches FIELDS, which is the order the page and the array form of a row
// use.
constexpr std::array<std::size_t, FIELDS.size()> DECLARED_FIELDS = [] {
    std::array<std::size_t, FIELDS.size()> order{};
    std::iota(order.begin(), order.end(), std::size_t(0));
    return order;
}();

void write_rows(std::span<const QueueItem> rows, int indent, JsonCharacters characters,
                const std::array<std::size_t, FIELDS.size()>& fields, WordsOrder words_order, std::string& text) {
    // Room for every text once, and for the keys and other values.
    constexpr std::size_t ROW_FRAME = 512;
    // The 2 covers the outer brackets. Each row adds a fixed frame plus the length of each of its
    // texts, and each missed point adds 16 for its quotes and separator. This only sets the size
    // to reserve; escaping can make the text longer than the estimate.
    std::size_t room = 2;
    for (const QueueItem& row : rows) {
        room += ROW_FRAME + row.id.size() + row.url.size();
        for (const auto* field : {&row.title, &row.note_path, &row.fetched_by, &row.last_error, &row.model})
            if (*field) room += (*field)->size();
        if (row.source_words)
            for (const std::string& point : row.source_words->missed) room += point.size() + 16;
    }
    // `text` is emptied first, because the queue passes in the same string each time.
    text.clear();
    text.reserve(room);
    JsonWriter out(text, indent, characters);
    out.begin_array();
    for (const QueueItem& row : rows) {
        out.begin_object();
        for (std::size_t index : fields) {
            out.key(FIELDS[index]);
            write_field(out, index, row, words_order);
        }
        out.end_object();
    }
    out.end_array();
}

}  // namespace

// The enum's value is used as the index into the array, so Status must list its enumerators in
// this order, starting at 0.
std::string_view status_name(Status status) {
    static constexpr std::array<std::string_view, 5> names = {"queued", "working", "waiting", "done", "failed"};
    return names[static_cast<std::size_t>(status)];
}


// A blank or all-space model leaves `model` empty rather than storing spaces. The url and model
// are passed through repair_utf8. Every field not set here keeps the QueueItem default.
QueueItem new_queue_item(std::string id, std::string_view url, std::optional<Provider> provider,
                         std::optional<std::string_view> model, Millis now) {
    QueueItem row;
    row.id = std::move(id);
    row.url = repair_utf8(url);
    row.provider = provider;
    if (model && !trim(*model).empty()) row.model = repair_utf8(*model);
    row.created_at = now;
    return row;
}

// A caption file is finished by the time its row exists. The row starts done with finished_at
// equal to created_at, and its url is "file:" followed by the name, so the scheduler has nothing
// to run.
QueueItem caption_file_row(std::string id, std::string_view name, std::string_view title, std::string_view note_path,
                           Millis now) {
    QueueItem row = new_queue_item(std::move(id), "file:" + std::string(name), std::nullopt, std::nullopt, now);
    row.title = repair_utf8(title);
    row.note_path = repair_utf8(note_path);
    row.mode = Mode::captions;
    row.status = Status::done;
    row.finished_at = row.created_at;
    return row;
}

OrderedJson to_page_json(const QueueItem& row) { return row_json<OrderedJson>(row); }

Json to_file_json(const QueueItem& row) { return row_json<Json>(row); }

// The page's form: declared member order, and JsonCharacters::ascii for every text.
std::string page_json_text(std::span<const QueueItem> rows) {
    std::string text;
    write_rows(rows, -1, JsonCharacters::ascii, DECLARED_FIELDS, WordsOrder::declared, text);
    return text;
}

std::string file_json_text(std::span<const QueueItem> rows) {
    std::string text;
    write_file_json_text(rows, text);
    return text;
}

// queue.json's form: sorted member order, UTF-8 text and an indent of 2. It is written into the
// caller's string so that the queue's file_text_ can be reused from save to save.
void write_file_json_text(std::span<const QueueItem> rows, std::string& out) {
    write_rows(rows, 2, JsonCharacters::utf8, SORTED_FIELDS, WordsOrder::sorted, out);
}

// In the array form, values past the given length keep their defaults. For example, ["a", "u",
// "done"] is a done row with no title and 0 attempts.
std::expected<QueueItem, std::string> read_queue_row(const Json& value) {
    QueueItem row;
    if (value.is_array()) {
        if (value.size() > FIELDS.size())
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at most 16 values");
        // Fewer than three values would leave out the id, url or status, which the object form
        // also requires.
        if (value.size() < 3) return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at least 3 values");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto read = read_field(i, value[i], row); !read)
                return std::unexpected("`" + std::string(FIELDS[i]) + "`: " + read.error());
        return row;
    }
    if (!value.is_object()) return std::unexpected(kind_error(value, "a queue row"));
    // An old-style "error" member stands in for last_error, but a row holding both is refused, so
    // neither one silently wins.
    if (value.contains("error") && value.contains("last_error")) return std::unexpected("duplicate field `last_error`");
    // Members whose names are not in FIELDS are never looked up, so they are ignored.
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        auto member = value.find(std::string(FIELDS[i]));
        if (i == 8 && member == value.end()) member = value.find("error");
        if (member == value.end()) {
            if (i < 3) return std::unexpected("missing field `" + std::string(FIELDS[i]) + "`");
            continue;
        }
        if (auto read = read_field(i, *member, row); !read)
            return std::unexpected("`" + std::string(FIELDS[i]) + "`: " + read.error());
    }
    return row;
}

std::expected<std::vector<QueueItem>, std::string> read_queue_rows(const Json& value) {
    if (!value.is_array()) return std::unexpected(kind_error(value, "a list of queue rows"));
    std::vector<QueueItem> rows;
    rows.reserve(value.size());
    for (const auto& element : value) {
        auto row = read_queue_row(element);
        // At this point rows.size() equals the index of the failing element, so "row 2" names the
        // third row.
        if (!row) return std::unexpected("row " + std::to_string(rows.size()) + ": " + row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

// Wall-clock milliseconds since the epoch are used for created_at, finished_at and retry times. A
// clock set backwards moves them back too.
Millis now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string new_job_id() {
    std::array<std::uint8_t, 8> bytes{};
    // getrandom with flags 0 can wait until the system's random source is ready. A short read
    // counts as a failure.
    if (::getrandom(bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        std::string id;
        // The 8 bytes become a 16-character hex id.
        hex_encode(bytes, id);
        return id;
    }
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    // The fallback id is "t" followed by the nanosecond wall time, with a time before the epoch
    // clamped to 0. Two ids made in the same nanosecond would be equal.
    return "t" + std::to_string(nanos.count() < 0 ? 0 : nanos.count());
}

}  // namespace tallowen
