/*
 * Turns HTTP status codes into reason phrases, and turns a KeyedText into its string form and
 * back. to_string writes KEYED_MARKER followed by compact JSON {"k":key,"v":{args}}. parse_keyed
 * accepts only text of exactly that shape, so for any KeyedText, parse_keyed(to_string()) compares
 * equal to it. Every with_arg overload ends in the string overload, so arguments are held only as
 * display text.
 */
#include "core/keyed_text.h"

#include "core/json.h"

namespace tallowen {

std::string_view reason_phrase(long code) {
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Any code not listed, such as 299, gets this phrase rather than an empty one.
    default: return "<unknown status code>";
    }
}

// HttpStatus{404} gives "404 Not Found"; HttpStatus{299} gives "299 <unknown status code>".
std::string status_text(HttpStatus status) {
    return std::to_string(status.code) + " " + std::string(reason_phrase(status.code));
}

// A repeated name replaces the earlier value, and the map keeps arguments sorted by name.
KeyedText& KeyedText::with_arg(const std::string& name, std::string value) & {
    args_.insert_or_assign(name, std::move(value));
    return *this;
}
// Inside this overload *this is an lvalue, so the call reaches the & overload; moving its result
// lets a chain on a temporary, KeyedText("k").with_arg(...).with_arg(...), stay an rvalue to the
// end.
KeyedText&& KeyedText::with_arg(const std::string& name, std::string value) && {
    return std::move(with_arg(name, std::move(value)));
}
KeyedText& KeyedText::with_arg(const std::string& name, HttpStatus status) & {
    return with_arg(name, status_text(status));
}
KeyedText&& KeyedText::with_arg(const std::string& name, HttpStatus status) && {
    return std::move(with_arg(name, status_text(status)));
}
// Only the message text is kept, not the numeric code or category, so parsing can give back only
// that text.
KeyedText& KeyedText::with_arg(const std::string& name, const std::error_code& error) & {
    return with_arg(name, error.message());
}
KeyedText&& KeyedText::with_arg(const std::string& name, const std::error_code& error) && {
    return std::move(with_arg(name, error.message()));
}

// Json keeps members in byte order of their names, so "k" always comes before "v". A key "a" with
// no arguments becomes the marker followed by {"k":"a"}.
std::string KeyedText::to_string() const {
    Json encoded = Json::object();
    encoded["k"] = key_;
    // Leaving out an empty "v" still parses back to an empty map, so operator== holds after a
    // round trip.
    if (!args_.empty()) encoded["v"] = args_;
    return std::string(KEYED_MARKER) + dump_compact(encoded);
}

std::optional<KeyedText> parse_keyed(std::string_view text) {
    if (!text.starts_with(KEYED_MARKER)) return std::nullopt;
    // read_json runs with its default options, so a byte order mark or a repeated member makes
    // this not a keyed text.
    auto encoded = read_json(text.substr(KEYED_MARKER.size()));
    if (!encoded || !encoded->is_object()) return std::nullopt;
    auto key = encoded->find("k");
    if (key == encoded->end() || !key->is_string()) return std::nullopt;
    KeyedText result(key->get<std::string>());
    // Members other than "k" and "v" are ignored. A "v" that is not an object, or any argument
    // that is not a string, rejects the whole text instead of skipping that argument.
    if (auto args = encoded->find("v"); args != encoded->end()) {
        if (!args->is_object()) return std::nullopt;
        for (const auto& [name, value] : args->items()) {
            if (!value.is_string()) return std::nullopt;
            result.with_arg(name, value.get<std::string>());
        }
    }
    return result;
}

}  // namespace tallowen
