/*
 * Converts AppConfig to and from the JSON text of config.json, and parses and formats the RFC 3339
 * times it stores. config_from_json requires an object and hands it to read_members, which fills a
 * default AppConfig and stops at the first bad value with a message naming the member.
 * config_to_json writes the members back, leaving out an absent bookmark, an empty consent set,
 * and the API key unless key_move_error is set. parse_date_time is the one scanner behind
 * parse_rfc3339 and first_run_text, and format_utc_time writes the canonical UTC form both rely
 * on.
 */
#include "core/config.h"

// The record to config.json's bytes and back. Nothing here touches a file,
// so the fuzz targets build it alone.

#include <cstdio>

#include "core/json.h"
#include "core/stored_text.h"
#include "core/text.h"

namespace tallowen {
namespace {

// Member readers: each answers a description naming the member on failure.
using Read = std::expected<void, std::string>;

std::string wrong_kind(std::string_view member, const Json& value, std::string_view expected) {
    return "`" + std::string(member) + "`: invalid type: " + std::string(json_kind(value)) + ", expected " +
           std::string(expected);
}

// Every stored text is free of control characters; an id or a name is a
// plain name besides (stored_text.h). A value the commands would refuse is
// as wrong as one of the wrong kind.
enum class Stored { text, name };

// Names must pass is_plain_name; other texts need only lack control characters. The message says
// which rule failed.
Read check_stored(std::string_view member, std::string_view text, Stored kind) {
    if (kind == Stored::name ? is_plain_name(text) : !has_control_character(text)) return {};
    return std::unexpected("`" + std::string(member) + "`: invalid value: " +
                           (kind == Stored::name ? "a control character or a direction mark" : "a control character"));
}

// `out` is assigned before the check, so a refused text is already stored; the caller then
// discards the whole record.
Read read_text(const Json& value, std::string_view member, std::string& out, Stored kind = Stored::text) {
    if (!value.is_string()) return std::unexpected(wrong_kind(member, value, "a string"));
    out = value.get<std::string>();
    return check_stored(member, out, kind);
}

// Members are handled in the object's order; the first failure returns at once. Only first_run is
// required, and every absent member keeps AppConfig's default.
Read read_members(const Json& object, AppConfig& config) {
    bool has_first_run = false;
    for (const auto& [member, value] : object.items()) {
        Read read;
        if (member == "provider") {
            auto provider = provider_from_json(value);
            if (!provider) return std::unexpected("`provider`: " + provider.error());
            config.provider = *provider;
        } else if (member == "api_key") {
            read = read_text(value, member, config.api_key);
        } else if (member == "model") {
            read = read_text(value, member, config.model, Stored::name);
        } else if (member == "last_models") {
            // Each key is a provider id and each value a model name, both held to the plain-name
            // rule. An entry's errors are named as last_models.<provider>.
            if (!value.is_object()) return std::unexpected(wrong_kind(member, value, "a map"));
            for (const auto& [provider, model] : value.items()) {
                const std::string entry = "last_models." + provider;
                if (auto checked = check_stored(entry, provider, Stored::name); !checked) return checked;
                if (auto model_read = read_text(model, entry, config.last_models[provider], Stored::name); !model_read)
                    return model_read;
            }
        } else if (member == "vault_dir") {
            read = read_text(value, member, config.vault_dir);
        } else if (member == "vault_bookmark") {
            // Null leaves the bookmark unset, matching config_to_json, which writes it only when
            // it has a value.
            if (!value.is_null()) read = read_text(value, member, config.vault_bookmark.emplace());
        } else if (member == "ui_language") {
            read = read_text(value, member, config.ui_language, Stored::name);
        } else if (member == "note_language") {
            if (!value.is_string()) return std::unexpected(wrong_kind(member, value, "a note language"));
            auto choice = note_language_from_word(value.get<std::string>());
            if (!choice) return std::unexpected("`note_language`: " + choice.error());
            config.note_language = *choice;
        } else if (member == "first_run") {
            if (!value.is_string()) return std::unexpected(wrong_kind(member, value, "an RFC 3339 date-time"));
            // The stored text is the canonical UTC form when the instant is in range, else the
            // text as written (see first_run_text).
            auto text = first_run_text(value.get<std::string>());
            if (!text) return std::unexpected("`first_run`: not an RFC 3339 date-time");
            config.first_run = std::move(*text);
            has_first_run = true;
        } else if (member == "ai_consent") {
            if (!value.is_array()) return std::unexpected(wrong_kind(member, value, "a sequence"));
            // ai_consent is a set, so a repeated id is kept once.
            for (const auto& id : value) {
                std::string text;
                if (auto id_read = read_text(id, member, text, Stored::name); !id_read) return id_read;
                config.ai_consent.insert(std::move(text));
            }
        } else if (member == "pairing_code") {
            read = read_text(value, member, config.pairing_code, Stored::name);
        } else if (member == "tour_seen") {
            if (!value.is_boolean()) return std::unexpected(wrong_kind(member, value, "a boolean"));
            config.tour_seen = value.get<bool>();
        }
        // Members this version does not know are skipped.
        if (!read) return read;
    }
    if (!has_first_run) return std::unexpected("missing field `first_run`");
    return {};
}

// The whole years UtcTime (a signed 64-bit count of nanoseconds) holds,
// whole days included, so that neither reading nor writing can overflow.
constexpr std::chrono::sys_days FIRST_DAY = std::chrono::year(1678) / 1 / 1;
constexpr std::chrono::sys_days END_DAY = std::chrono::year(2262) / 1 / 1;

// An RFC 3339 date-time: `time` is the instant, or nothing when it lies
// outside FIRST_DAY to END_DAY. The date and the offset are counted in whole
// seconds, which cannot overflow for any four-digit year.
struct DateTime {
    std::optional<UtcTime> time;
};

// Accepts YYYY-MM-DD, then T, t or a space, then hh:mm:ss, an optional fraction of at least one
// digit, and finally Z, z or ±hh:mm, with nothing after. Any other form or an impossible field
// gives nothing. A well-formed text outside the range gives a DateTime with no time.
std::optional<DateTime> parse_date_time(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    // Reads exactly `width` digits and advances pos only on success. A sign, a short field or a
    // non-digit fails.
    auto number = [&](std::size_t width) -> std::optional<int> {
        if (pos + width > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos += width;
        return value;
    };
    auto literal = [&](std::string_view choices) {
        if (pos < text.size() && choices.find(text[pos]) != std::string_view::npos) return ++pos, true;
        return false;
    };

    auto y = number(4);
    if (!y || !literal("-")) return std::nullopt;
    auto mo = number(2);
    if (!mo || !literal("-")) return std::nullopt;
    auto d = number(2);
    if (!d || !literal("Tt ")) return std::nullopt;
    auto h = number(2);
    if (!h || !literal(":")) return std::nullopt;
    auto mi = number(2);
    if (!mi || !literal(":")) return std::nullopt;
    auto s = number(2);
    if (!s) return std::nullopt;

    year_month_day date{year(*y), month(unsigned(*mo)), day(unsigned(*d))};
    // date.ok() refuses February 29 of a non-leap year. A seconds value of 60 passes for a leap
    // second and carries into the next minute below.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

    std::int64_t fraction = 0;
    if (literal(".")) {
        std::size_t start = pos;
        // The first digit weighs 10^8 ns. Past the ninth digit the scale is 0, so extra digits are
        // consumed but dropped: ".1234567891" gives 123456789 ns.
        std::int64_t scale = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }

    std::int64_t offset_minutes = 0;
    if (!literal("Zz")) {
        // Without Z the offset must start with a sign.
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        int sign = text[pos++] == '-' ? -1 : 1;
        auto oh = number(2);
        if (!oh || !literal(":")) return std::nullopt;
        auto om = number(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = sign * (*oh * 60 + *om);
    }
    if (pos != text.size()) return std::nullopt;

    // Local time minus the offset gives UTC: 12:00:00+05:30 becomes 06:30:00Z. The fraction is
    // added only after the range check.
    const sys_seconds instant = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) - minutes(offset_minutes);
    // Out of range is a successful parse with no instant, not a failure, so callers can tell the
    // two apart.
    if (instant < FIRST_DAY || instant >= END_DAY) return DateTime{};
    return DateTime{UtcTime(instant) + nanoseconds(fraction)};
}

}  // namespace

// These words are the stored form, and note_language_from_word matches against this same list.
std::string_view note_language_word(NoteLanguage choice) {
    switch (choice) {
    case NoteLanguage::video: return "video";
    case NoteLanguage::interface: return "interface";
    case NoteLanguage::both: return "both";
    }
    return "video";
}

// The match is exact, case included.
std::expected<NoteLanguage, std::string> note_language_from_word(std::string_view word) {
    for (NoteLanguage choice : {NoteLanguage::video, NoteLanguage::interface, NoteLanguage::both})
        if (note_language_word(choice) == word) return choice;
    return std::unexpected("unknown variant `" + std::string(word) + "`, expected one of `video`, `interface`, `both`");
}

// Only first_run differs from a default-constructed AppConfig.
AppConfig default_config(UtcTime now) {
    AppConfig config;
    config.first_run = format_utc_time(now);
    return config;
}

std::string config_to_json(const AppConfig& config) {
    Json object = Json::object();
    object["provider"] = provider_id(config.provider);
    object["model"] = config.model;
    object["last_models"] = config.last_models;
    object["vault_dir"] = config.vault_dir;
    if (config.vault_bookmark) object["vault_bookmark"] = *config.vault_bookmark;
    object["ui_language"] = config.ui_language;
    object["note_language"] = note_language_word(config.note_language);
    object["first_run"] = config.first_run;
    // An absent member reads back as an empty set, so leaving it out loses nothing.
    if (!config.ai_consent.empty()) object["ai_consent"] = config.ai_consent;
    object["pairing_code"] = config.pairing_code;
    object["tour_seen"] = config.tour_seen;
    // A key that could not be moved stays in the file, so it is never lost.
    if (config.key_move_error && !config.api_key.empty()) object["api_key"] = config.api_key;
    return dump_pretty(object);
}

std::expected<AppConfig, std::string> config_from_json(std::string_view bytes) {
    auto value = read_json(bytes);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return std::unexpected("invalid type: " + std::string(json_kind(*value)) + ", expected an object");
    AppConfig config;
    if (auto read = read_members(*value, config); !read) return std::unexpected(read.error());
    return config;
}

std::string format_utc_time(UtcTime time) {
    using namespace std::chrono;
    // floor rather than truncation, so that instants before 1970 land on the right day and second.
    auto day_start = floor<days>(time);
    year_month_day date{day_start};
    hh_mm_ss clock{floor<seconds>(time - day_start)};
    // The nanoseconds within the second, 0 to 999999999.
    auto nanos = (time - floor<seconds>(time)).count();

    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", int(date.year()),
                               unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                               int(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
    // The fewest of 3, 6 or 9 digits that show the fraction exactly.
    if (nanos != 0) {
        // For example, 250000000 ns prints .250, 1500000 ns prints .001500, and 1500 ns prints
        // .000001500.
        if (nanos % 1000000 == 0)
            length += std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0)
            length += std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(nanos / 1000));
        else
            length += std::snprintf(text + length, sizeof text - length, ".%09lld", static_cast<long long>(nanos));
    }
    // Always UTC with a Z suffix, so parse_rfc3339 reads the text back to the same instant.
    return std::string(text, length) + "Z";
}

// Gives nothing both for malformed text and for a well-formed time outside the range.
std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    auto parsed = parse_date_time(text);
    if (!parsed) return std::nullopt;
    return parsed->time;
}

std::optional<std::string> first_run_text(std::string_view text) {
    auto parsed = parse_date_time(text);
    if (!parsed) return std::nullopt;
    // An in-range time is rewritten canonically, so 01:00:00+01:00 becomes 00:00:00Z. An
    // out-of-range one still parsed, so it is kept verbatim.
    return parsed->time ? format_utc_time(*parsed->time) : std::string(text);
}

}  // namespace tallowen
