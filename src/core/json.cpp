#include "core/json.h"

#include <set>
#include <vector>

namespace tallowen {
namespace {

// Thrown from the parser callback to stop at a duplicate key or a too deep value.
struct ReadRefused {
    std::string description;
};

// nlohmann's parse errors end in "; last read: '<input>'": keep the position
// and the kind of fault, drop the quoted input.
std::string describe_parse_error(const Json::parse_error& error) {
    std::string message = error.what();
    if (auto bracket = message.find("] "); message.starts_with("[json.exception") && bracket != std::string::npos)
        message.erase(0, bracket + 2);
    constexpr std::string_view last_read = "; last read: '";
    if (auto start = message.find(last_read); start != std::string::npos) {
        constexpr std::string_view expected = "'; expected ";
        if (auto tail = message.rfind(expected); tail != std::string::npos && tail >= start + last_read.size() - 1)
            message.erase(start, tail + 1 - start);
        else
            message.erase(start);
    }
    return message;
}

template <class J>
std::string dump(const J& value, int indent) {
    return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

}  // namespace

std::expected<Json, std::string> read_json(std::string_view bytes, const JsonReadOptions& options) {
    if (options.reject_byte_order_mark && bytes.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("byte-order mark at line 1, column 1: expected a JSON value");

    std::vector<std::set<std::string>> open_objects;
    auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (depth >= options.max_depth)
                throw ReadRefused{"nesting deeper than " + std::to_string(options.max_depth) + " levels"};
            if (event == Json::parse_event_t::object_start && options.reject_duplicate_keys)
                open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (options.reject_duplicate_keys) open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (options.reject_duplicate_keys && !open_objects.back().insert(parsed.get<std::string>()).second)
                throw ReadRefused{"duplicate key `" + parsed.get<std::string>() + "`"};
            break;
        default:
            break;
        }
        return true;
    };

    try {
        return Json::parse(bytes.begin(), bytes.end(), check);
    } catch (const Json::parse_error& error) {
        return std::unexpected(describe_parse_error(error));
    } catch (const Json::out_of_range&) {
        // nlohmann's text for this quotes the number; the input stays unquoted.
        return std::unexpected(std::string("a number too large to read"));
    } catch (const Json::exception&) {
        return std::unexpected(std::string("unreadable JSON"));
    } catch (const ReadRefused& refused) {
        return std::unexpected(refused.description);
    }
}

std::string dump_pretty(const Json& value) { return dump(value, 2); }
std::string dump_pretty(const OrderedJson& value) { return dump(value, 2); }
std::string dump_compact(const Json& value) { return dump(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump(value, -1); }

std::string_view json_kind(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
    }
}

}  // namespace tallowen
