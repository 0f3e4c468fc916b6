/*
 * Builds, on first use, one key-to-template table for each catalog embedded in the program, and
 * turns keyed texts into finished text. translate reads a keyed text, lookup finds its template in
 * the requested language or else in English, and fill_template replaces each placeholder with its
 * argument, itself passed through translate. The current language is a string behind a shared
 * mutex, read by many callers and written by set_current_language.
 */
#include "i18n/catalogs.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/embedded.h"
#include "core/json.h"

namespace tallowen {
namespace {

using Catalog = std::unordered_map<std::string, std::string>;

struct Catalogs {
    std::vector<std::string> codes;
    std::unordered_map<std::string, Catalog> by_code;
};

// A catalog that is not a flat string table is a broken build, not a user's
// problem: stop at once with a message naming the file.
[[noreturn]] void broken_catalog(std::string_view code, std::string_view description) {
    // %.*s prints the views by their length, since they need not end in a zero byte.
    std::fprintf(stderr, "src/i18n/%.*s.json is not a flat string table: %.*s\n", int(code.size()), code.data(),
                 int(description.size()), description.data());
    std::abort();
}

Catalogs build_catalogs() {
    Catalogs catalogs;
    catalogs.by_code.reserve(4);
    for (const EmbeddedFile& file : embedded_catalogs()) {
        // The code is the file name up to its first dot: "fr.json" gives "fr".
        std::string code(file.path.substr(0, file.path.find('.')));
        auto table = read_json(file.bytes);
        if (!table) broken_catalog(code, table.error());
        if (!table->is_object()) broken_catalog(code, "invalid type: " + std::string(json_kind(*table)) + ", expected an object");
        Catalog catalog;
        catalog.reserve(table->size());
        for (auto& [key, value] : table->items()) {
            if (!value.is_string())
                broken_catalog(code, "`" + key + "`: invalid type: " + std::string(json_kind(value)) + ", expected a string");
            catalog.emplace(key, value.get<std::string>());
        }
        catalogs.codes.push_back(code);
        catalogs.by_code.emplace(std::move(code), std::move(catalog));
    }
    return catalogs;
}

const Catalogs& catalogs() {
    // Initialised once, even when first called from several threads; a broken catalog aborts at
    // that first call.
    static const Catalogs built = build_catalogs();
    return built;
}

const std::string* lookup(std::string_view language, const std::string& key) {
    const auto& by_code = catalogs().by_code;
    // The requested catalog comes first, then English; an unknown code goes straight to English.
    for (std::string_view code : {language, std::string_view("en")}) {
        if (auto catalog = by_code.find(std::string(code)); catalog != by_code.end())
            if (auto entry = catalog->second.find(key); entry != catalog->second.end()) return &entry->second;
    }
    return nullptr;
}

bool is_placeholder_name(std::string_view name) {
    // Empty braces "{}" are no placeholder and stay as text.
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::shared_mutex language_lock;
std::string language_code = "en";

}  // namespace

std::string fill_template(std::string_view language, std::string_view tmpl, const std::map<std::string, std::string>& args) {
    std::string out;
    out.reserve(tmpl.size());
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        std::size_t open = tmpl.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            break;
        }
        out.append(tmpl.substr(pos, open - pos));
        std::size_t close = tmpl.find('}', open + 1);
        // With no closing brace the name is empty, so the brace is copied as text.
        std::string_view name = close == std::string_view::npos ? std::string_view() : tmpl.substr(open + 1, close - open - 1);
        if (!is_placeholder_name(name)) {
            // Not a placeholder: copy the brace alone, so that a later "{"
            // inside can still open one ("{a{b}" fills {b}).
            out += '{';
            pos = open + 1;
            continue;
        }
        // An argument that is itself keyed text comes out in the same language. A placeholder with
        // no argument stays as written, braces included: "{n}" without "n" prints "{n}".
        if (auto arg = args.find(std::string(name)); arg != args.end())
            out += translate(language, arg->second);
        else
            out.append(tmpl.substr(open, close - open + 1));
        pos = close + 1;
    }
    return out;
}

const std::vector<std::string>& catalog_codes() { return catalogs().codes; }

bool has_catalog(std::string_view code) { return catalogs().by_code.contains(std::string(code)); }

std::string translate(std::string_view language, std::string_view text) {
    if (!text.starts_with(KEYED_MARKER)) return std::string(text);
    auto keyed = parse_keyed(text);
    // Text that starts with the marker but does not parse is shown unchanged.
    if (!keyed) return std::string(text);
    const std::string* tmpl = lookup(language, keyed->key());
    if (!tmpl) return keyed->key();
    return fill_template(language, *tmpl, keyed->args());
}

std::string translate_key(std::string_view key) {
    // The keyed text carries no arguments, so fill_template leaves each placeholder standing.
    return translate(current_language(), KeyedText(std::string(key)).to_string());
}

std::string current_language() {
    std::shared_lock lock(language_lock);
    // A copy is returned, so no caller holds the lock.
    return language_code;
}

void set_current_language(std::string code) {
    std::unique_lock lock(language_lock);
    language_code = std::move(code);
}

}  // namespace tallowen
