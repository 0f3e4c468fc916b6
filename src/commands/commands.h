#pragma once
// The one table of commands the page can call, and the dispatcher that reads
// their arguments and runs their bodies. Both hosts (the window and the test
// host) hand every invocation to dispatch().

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/app.h"
#include "commands/config_input.h"
#include "core/config.h"
#include "core/json.h"
#include "core/provider.h"

namespace tallowen {

inline constexpr std::string_view APP_VERSION = "0.5.12";
inline constexpr std::string_view HELP_AS_OF = "2026-09-08";

// A call runs one at a time with the other calls and never waits for the
// keyring. A key call may (the keyring can ask the user to unlock it): it
// runs one at a time with the other key calls and holds up no call. A task
// may overlap with anything (it waits on the user, the disk or the network).
enum class RunsAs { call, keyring, task };

// A revision may be left out or null: an unsigned integer the page holds.
enum class ArgType { text, boolean, provider, note_language, text_or_null, config_input, revision };

struct ArgSpec {
    std::string_view key;  // as the page sends it
    ArgType type;
};

using ArgValue = std::variant<std::string, bool, Provider, NoteLanguage, std::optional<std::string>, ConfigInput,
                              std::optional<std::uint64_t>>;

// The page's arguments of one invocation, already read as their types.
class Args {
public:
    void add(std::string_view key, ArgValue value) { values_.emplace(key, std::move(value)); }

    [[nodiscard]] const std::string& text(std::string_view key) const { return get<std::string>(key); }
    [[nodiscard]] bool boolean(std::string_view key) const { return get<bool>(key); }
    [[nodiscard]] Provider provider(std::string_view key) const { return get<Provider>(key); }
    [[nodiscard]] NoteLanguage note_language(std::string_view key) const { return get<NoteLanguage>(key); }
    [[nodiscard]] const std::optional<std::string>& text_or_null(std::string_view key) const {
        return get<std::optional<std::string>>(key);
    }
    [[nodiscard]] const ConfigInput& config_input(std::string_view key) const { return get<ConfigInput>(key); }
    [[nodiscard]] std::optional<std::uint64_t> revision(std::string_view key) const {
        return get<std::optional<std::uint64_t>>(key);
    }

private:
    template <class T>
    [[nodiscard]] const T& get(std::string_view key) const {
        return std::get<T>(values_.at(key));
    }
    std::map<std::string_view, ArgValue> values_;
};

// The answer's JSON, or the error text the page receives: a keyed text's
// string form, or one of the host's or the system's plain texts.
using CommandResult = std::expected<OrderedJson, std::string>;
// The same answer as the JSON text that the hosts send to the page: compact,
// and ASCII only (dump_ascii). The web view keeps a text that holds any
// character above U+00FF at two bytes per character, through every copy on
// its way into the page, and the keyed-text marker stands in nearly every
// row of the queue, whose whole list the page asks for every second.
using CommandText = std::expected<std::string, std::string>;

struct CommandContext {
    App& app;
};

struct Command {
    std::string_view name;
    std::vector<ArgSpec> args;
    RunsAs runs_as;
    CommandResult (*body)(CommandContext&, const Args&);
    // In place of body, for an answer too large to build as a value first
    // (the whole queue, which the page asks for every second): writes the
    // answer's text itself.
    CommandText (*text_body)(CommandContext&, const Args&) = nullptr;
};

[[nodiscard]] std::span<const Command> command_table();
[[nodiscard]] const Command* find_command(std::string_view name);

// Reads the page's arguments for `command`; the error is the host's
// "invalid args" text for the first argument that cannot be read.
[[nodiscard]] std::expected<Args, std::string> read_args(const Command& command, const Json& arguments);

// Runs one invocation to its answer. Never throws.
[[nodiscard]] CommandResult dispatch(std::string_view name, const Json& arguments, CommandContext& context);
// The same, answered as text: what the hosts send.
[[nodiscard]] CommandText dispatch_text(std::string_view name, const Json& arguments, CommandContext& context);

}  // namespace tallowen
