/*
 * Holds the one table that maps each command name the page may call to its declared arguments, its
 * RunsAs class and its body, and the dispatchers that run them. dispatch and dispatch_text both
 * look the command up by name, read the page's JSON arguments into typed Args in declared order,
 * then run the body inside a handler that turns any exception into an err.app.failed text. Most
 * bodies wrap one core function and turn its expected into JSON: done gives null or the keyed
 * error's string form, done_or_text passes a ready error text through. Each table entry sets
 * either body, which builds a JSON value, or text_body, which writes the answer's text, and each
 * dispatcher converts between the two when the entry has the other kind.
 */
#include "commands/commands.h"

#include <algorithm>
#include <exception>

#include "commands/bridge_commands.h"
#include "commands/config_commands.h"
#include "commands/config_load.h"
#include "commands/note_commands.h"
#include "commands/rating_moment.h"
#include "commands/vault_commands.h"
#include "core/keyed_text.h"
#include "core/opened.h"
#include "core/text.h"
#include "core/twin_install.h"
#include "distill/catalogue.h"
#include "distill/models.h"
#include "distill/ollama_pull.h"
#include "distill/ollama_server.h"
#include "distill/settings.h"
#include "i18n/language.h"
#include "notes/filed_notes.h"
#include "queue/queue_commands.h"

namespace tallowen {
namespace {

CommandResult fail(const KeyedText& error) { return std::unexpected(error.to_string()); }

// Answers null, or the error's string form.
CommandResult done(const std::expected<void, KeyedText>& result) {
    if (!result) return fail(result.error());
    return OrderedJson(nullptr);
}

CommandResult app_version(CommandContext&, const Args&) { return OrderedJson(APP_VERSION); }

CommandResult help_as_of(CommandContext&, const Args&) { return OrderedJson(HELP_AS_OF); }

CommandResult bridge_status_command(CommandContext& context, const Args&) {
    return bridge_status_answer(context.app.bridge);
}

CommandResult get_ui_language_command(CommandContext&, const Args&) {
    auto language = get_ui_language();
    if (!language) return fail(language.error());
    return OrderedJson(*language);
}

CommandResult set_ui_language_command(CommandContext& context, const Args& args) {
    return done(set_ui_language(context.app.credentials, context.app.desktop, args.text("language")));
}

CommandResult system_languages_command(CommandContext&, const Args&) { return OrderedJson(system_languages()); }

CommandResult take_opened_files_command(CommandContext& context, const Args&) {
    OrderedJson files = OrderedJson::array();
    // Each file that take_opened_files returns becomes one array element; when it returns none,
    // the page gets an empty array rather than null.
    for (const auto& file : take_opened_files(context.app.opened)) files.push_back(to_json(file));
    return files;
}

CommandResult provider_catalogue_command(CommandContext&, const Args&) { return provider_catalogue_answer(); }

CommandResult list_models_command(CommandContext& context, const Args& args) {
    // A null or left-out apiKey arrives as an empty optional; the endpoints and client in
    // app.providers are the real ones, or loopback fakes in tests.
    return to_json(list_models(context.app.credentials, args.provider("provider"), args.text_or_null("apiKey"),
                               context.app.providers));
}

CommandResult ollama_recommended_command(CommandContext&, const Args&) { return ollama_recommended(); }

CommandResult ollama_pull_command(CommandContext& context, const Args& args) {
    const ProviderOptions& providers = context.app.providers;
    // Only the endpoints and client of app.providers go into the pull; the shared Pulls object is
    // the same one that ollama_pull_status reads afterwards.
    return done(ollama_pull(context.app.pulls, args.text("model"),
                            {.endpoints = providers.endpoints, .client = providers.client}));
}

CommandResult ollama_pull_status_command(CommandContext& context, const Args&) {
    // Reads the current or last download from the Pulls object that ollama_pull writes to; before
    // any pull it answers that object's starting status.
    return to_json(context.app.pulls->status());
}

CommandResult key_presence_command(CommandContext& context, const Args&) {
    return to_json(collect_key_presence(context.app.credentials));
}

CommandResult set_key_command(CommandContext& context, const Args& args) {
    return done(set_key(context.app.credentials, args.provider("provider"), args.text("key")));
}

CommandResult forget_key_command(CommandContext& context, const Args& args) {
    return done(forget_key(context.app.credentials, args.provider("provider")));
}

CommandResult consent_needed_command(CommandContext& context, const Args& args) {
    auto needed = consent_needed(context.app.credentials, args.provider("provider"));
    if (!needed) return fail(needed.error());
    return OrderedJson(*needed);
}

CommandResult grant_ai_consent_command(CommandContext& context, const Args& args) {
    return done(grant_ai_consent(context.app.credentials, args.provider("provider")));
}

CommandResult reset_ai_consent_command(CommandContext& context, const Args&) {
    return done(reset_ai_consent(context.app.credentials));
}

CommandResult get_config_command(CommandContext& context, const Args&) {
    auto view = get_config(context.app.credentials);
    if (!view) return fail(view.error());
    return to_json(*view);
}

CommandResult set_selection_command(CommandContext& context, const Args& args) {
    return done(set_selection(context.app.credentials, args.provider("provider"), args.text("model")));
}

CommandResult set_note_language_command(CommandContext& context, const Args& args) {
    return done(set_note_language(context.app.credentials, args.note_language("choice")));
}

CommandResult tour_due_command(CommandContext&, const Args&) { return OrderedJson(tour_due()); }

CommandResult tour_seen_command(CommandContext& context, const Args&) { return done(tour_seen(context.app.credentials)); }

CommandResult set_config_command(CommandContext& context, const Args& args) {
    // set_config's error is already the page's text, so it passes through unchanged instead of
    // going through fail.
    if (auto set = set_config(context.app.credentials, args.config_input("cfg")); !set)
        return std::unexpected(set.error());
    return OrderedJson(nullptr);
}

// Answers null, or a text that is already the page's error text.
CommandResult done_or_text(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return OrderedJson(nullptr);
}

CommandResult filed_note_command(CommandContext&, const Args& args) {
    auto name = filed_note(args.text("url"), args.boolean("captions"));
    // When filed_note yields no name for this url, the page gets null, not an error.
    if (!name) return OrderedJson(nullptr);
    return OrderedJson(*name);
}

CommandResult open_filed_note_command(CommandContext& context, const Args& args) {
    return done_or_text(open_filed_note(context.app.desktop, args.text("url"), args.boolean("captions")));
}

CommandResult file_sample_note_command(CommandContext& context, const Args&) {
    return done_or_text(file_sample_note(context.app.credentials, context.app.desktop));
}

CommandResult search_notes_command(CommandContext& context, const Args& args) {
    return to_json(search_notes(context.app.credentials, args.text("query")));
}

CommandResult set_vault_dir_command(CommandContext& context, const Args& args) {
    return done(set_vault_dir(context.app.credentials, args.text("vaultDir")));
}

CommandResult choose_vault_folder_command(CommandContext& context, const Args&) {
    // Listed as a task: the desktop's folder picker blocks this thread until the user answers, and
    // app.vault_grant is handed in with the credentials.
    auto chosen = choose_vault_folder(context.app.credentials, context.app.desktop, context.app.vault_grant);
    if (!chosen) return fail(chosen.error());
    return OrderedJson(*chosen);
}

// The answer the page's poll gets when the revision it holds is current.
constexpr std::string_view QUEUE_UNCHANGED = R"("unchanged")";

// The whole list; or, asked with the revision the page holds, "unchanged"
// while that is current, else what changed since (Queue::page_changes_json).
// An idle queue of thousands of rows so costs the poll a few bytes, and a
// change to one row about that row's bytes.
CommandText queue_snapshot_command(CommandContext& context, const Args& args) {
    const Queue& queue = *context.app.queue;
    if (auto held = args.revision("revision")) {
        // Example: the page holds revision 7; while the queue is at 7 it gets the fixed
        // "unchanged" text, and once the queue is at 9 it gets the changes made since 7.
        if (queue.revision() == *held) return std::string(QUEUE_UNCHANGED);
        // When page_changes_json gives no answer for the held revision, the page gets "unchanged"
        // as well.
        return queue.page_changes_json(*held).value_or(std::string(QUEUE_UNCHANGED));
    }
    // A left-out or null revision reaches here, so the page gets the whole list as page JSON.
    return queue.page_json();
}

CommandResult enqueue_link_command(CommandContext& context, const Args& args) {
    CredentialStore& credentials = context.app.credentials;
    // The lambda binds the credential store so that enqueue_link can save config changes through
    // update_config; this is why enqueue_link is listed as a key call.
    const auto update = [&credentials](const ConfigChange& change) { return update_config(credentials, change); };
    auto row = enqueue_link(*context.app.queue, update, args.text("url"), args.provider("provider"),
                            args.text("model"));
    if (!row) return fail(row.error());
    // The new row comes back in the same form the page's queue list uses.
    return to_page_json(*row);
}

CommandResult enqueue_captions_command(CommandContext& context, const Args& args) {
    auto row = enqueue_captions(*context.app.queue, args.text("url"));
    if (!row) return fail(row.error());
    return to_page_json(*row);
}

CommandResult file_transcript_command(CommandContext& context, const Args& args) {
    auto name = file_transcript(*context.app.queue, args.text("name"), args.text("text"));
    if (!name) return fail(name.error());
    return OrderedJson(*name);
}

CommandResult retry_queue_item_command(CommandContext& context, const Args& args) {
    return done(context.app.queue->retry(args.text("id")));
}

CommandResult remove_queue_item_command(CommandContext& context, const Args& args) {
    return done(context.app.queue->remove(args.text("id")));
}

CommandResult reveal_note_command(CommandContext& context, const Args& args) {
    std::optional<std::string> note_path;
    // Looks through a snapshot of the queue for the row with this id and takes the first match's
    // note_path; an id that matches no row leaves note_path empty, and that is passed on as it is.
    for (const QueueItem& row : context.app.queue->snapshot())
        if (row.id == args.text("id")) {
            note_path = row.note_path;
            break;
        }
    // reveal_filed_note's error is already the page's text and passes through unchanged.
    if (auto shown = reveal_filed_note(context.app.desktop, note_path); !shown) return std::unexpected(shown.error());
    return OrderedJson(nullptr);
}

CommandResult rating_moment_command(CommandContext&, const Args&) { return OrderedJson(rating_moment()); }

// review_page always answers null, and open_review_page always fails with the NO_STORE_PAGE text.
CommandResult review_page_command(CommandContext&, const Args&) { return OrderedJson(nullptr); }

CommandResult open_review_page_command(CommandContext&, const Args&) {
    return std::unexpected(std::string(NO_STORE_PAGE));
}

CommandResult twin_install_command(CommandContext& context, const Args&) {
    // The probe captures its own copy of app.twin_probe, and twin_install_within bounds it by
    // TWIN_PROBE_LIMIT; the command is listed as a task, so it may overlap with anything.
    return to_json(twin_install_within([view = context.app.twin_probe] { return probe_twin_install(view); },
                                       TWIN_PROBE_LIMIT));
}

CommandResult open_installed_apps_command(CommandContext& context, const Args&) {
    // The desktop's own message is passed on; a headless desktop answers with DESKTOP_UNAVAILABLE.
    return done_or_text(context.app.desktop.open_installed_apps());
}

using enum ArgType;
using enum RunsAs;

// Whatever may reach the keyring is a key call or a task: reading the keys,
// and every load of config.json that moves a legacy key into the keyring.
// Start-up's commands and the queue view's read config.json without that
// move, so that they never wait for a keyring to be unlocked.
const std::vector<Command>& table() {
    // Built once, on first use. Each entry gives the name, the arguments under the keys the page
    // sends, how it runs, and its body; only queue_snapshot sets text_body instead. find_command
    // takes the first entry with a matching name.
    static const std::vector<Command> commands = {
        {"app_version", {}, call, app_version},
        {"bridge_status", {}, call, bridge_status_command},
        {"choose_vault_folder", {}, task, choose_vault_folder_command},
        {"consent_needed", {{"provider", provider}}, keyring, consent_needed_command},
        {"enqueue_captions", {{"url", text}}, call, enqueue_captions_command},
        {"enqueue_link", {{"url", text}, {"provider", provider}, {"model", text}}, keyring, enqueue_link_command},
        {"file_sample_note", {}, keyring, file_sample_note_command},
        {"file_transcript", {{"name", text}, {"text", text}}, call, file_transcript_command},
        {"filed_note", {{"url", text}, {"captions", boolean}}, task, filed_note_command},
        {"forget_key", {{"provider", provider}}, keyring, forget_key_command},
        {"get_config", {}, keyring, get_config_command},
        {"get_ui_language", {}, call, get_ui_language_command},
        {"grant_ai_consent", {{"provider", provider}}, keyring, grant_ai_consent_command},
        {"help_as_of", {}, call, help_as_of},
        {"key_presence", {}, keyring, key_presence_command},
        {"list_models", {{"provider", provider}, {"apiKey", text_or_null}}, task, list_models_command},
        {"ollama_pull", {{"model", text}}, call, ollama_pull_command},
        {"ollama_pull_status", {}, call, ollama_pull_status_command},
        {"ollama_recommended", {}, call, ollama_recommended_command},
        {"open_filed_note", {{"url", text}, {"captions", boolean}}, task, open_filed_note_command},
        {"open_installed_apps", {}, task, open_installed_apps_command},
        {"open_review_page", {}, call, open_review_page_command},
        {"provider_catalogue", {}, call, provider_catalogue_command},
        {"queue_snapshot", {{"revision", revision}}, call, nullptr, queue_snapshot_command},
        {"rating_moment", {}, call, rating_moment_command},
        {"remove_queue_item", {{"id", text}}, call, remove_queue_item_command},
        {"reset_ai_consent", {}, keyring, reset_ai_consent_command},
        {"retry_queue_item", {{"id", text}}, call, retry_queue_item_command},
        {"reveal_note", {{"id", text}}, call, reveal_note_command},
        {"review_page", {}, call, review_page_command},
        {"search_notes", {{"query", text}}, task, search_notes_command},
        {"set_config", {{"cfg", config_input}}, keyring, set_config_command},
        {"set_key", {{"provider", provider}, {"key", text}}, keyring, set_key_command},
        {"set_note_language", {{"choice", note_language}}, keyring, set_note_language_command},
        {"set_selection", {{"provider", provider}, {"model", text}}, keyring, set_selection_command},
        {"set_ui_language", {{"language", text}}, keyring, set_ui_language_command},
        {"set_vault_dir", {{"vaultDir", text}}, keyring, set_vault_dir_command},
        {"system_languages", {}, call, system_languages_command},
        {"take_opened_files", {}, task, take_opened_files_command},
        {"tour_due", {}, call, tour_due_command},
        {"tour_seen", {}, keyring, tour_seen_command},
        {"twin_install", {}, task, twin_install_command},
    };
    return commands;
}

// The shared wording for a value that should have been a string, naming the JSON kind it actually
// was.
std::string expected_text(const Json& value) {
    return "invalid type: " + std::string(json_kind(value)) + ", expected a string";
}

std::expected<ArgValue, std::string> read_arg(ArgType type, const Json& value) {
    switch (type) {
    case text:
        if (!value.is_string()) return std::unexpected(expected_text(value));
        return value.get<std::string>();
    case boolean:
        if (!value.is_boolean())
            return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected a boolean");
        return value.get<bool>();
    case provider: {
        // provider_from_json and read_config_input check the JSON kind themselves, and their error
        // texts pass through unchanged.
        auto read = provider_from_json(value);
        if (!read) return std::unexpected(read.error());
        return *read;
    }
    case note_language: {
        // The kind is checked before the word is read, so a number gets the kind message rather
        // than note_language_from_word's error.
        if (!value.is_string())
            return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected a note language");
        auto read = note_language_from_word(value.get<std::string>());
        if (!read) return std::unexpected(read.error());
        return *read;
    }
    case text_or_null:
        // A null reads as an empty optional; read_args gives the same value when the key is left
        // out.
        if (value.is_null()) return std::optional<std::string>();
        if (!value.is_string()) return std::unexpected(expected_text(value));
        return std::optional<std::string>(value.get<std::string>());
    case config_input: {
        auto read = read_config_input(value);
        if (!read) return std::unexpected(read.error());
        return *read;
    }
    case revision:
        if (value.is_null()) return std::optional<std::uint64_t>();
        // Any other kind, a string of digits included, is refused, and the message names the kind.
        if (!value.is_number_unsigned())
            return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected a revision");
        return std::optional<std::uint64_t>(value.get<std::uint64_t>());
    }
    // Reached only if type holds a value outside the listed enumerators, since every case above
    // returns.
    return std::unexpected("unknown argument type");
}

}  // namespace

std::span<const Command> command_table() { return table(); }

const Command* find_command(std::string_view name) {
    auto commands = command_table();
    // A linear search by name over the table; an unknown name gives nullptr, which run_command
    // answers with its "not found" text.
    auto found = std::ranges::find(commands, name, &Command::name);
    return found == commands.end() ? nullptr : &*found;
}

std::expected<Args, std::string> read_args(const Command& command, const Json& arguments) {
    Args args;
    // Arguments are read in the order the command declares them, and reading stops at the first
    // failure; any key the page sends that is not declared is never looked at.
    for (const ArgSpec& declared : command.args) {
        auto invalid = [&](const std::string& description) {
            // Every failure names both the key and the command, e.g. an unreadable provider for
            // set_key yields "invalid args `provider` for command `set_key`: " followed by the
            // reader's own text.
            return std::unexpected("invalid args `" + std::string(declared.key) + "` for command `" +
                                   std::string(command.name) + "`: " + description);
        };
        const Json* value = nullptr;
        // Arguments that are not a JSON object count as having no members, so every declared
        // argument is treated as left out.
        if (arguments.is_object())
            if (auto member = arguments.find(std::string(declared.key)); member != arguments.end()) value = &*member;
        if (!value) {
            // Only a value that may be null may be left out.
            if (declared.type == revision) {
                // A left-out revision becomes an empty optional, the same as a null one, so
                // queue_snapshot answers the whole list.
                args.add(declared.key, std::optional<std::uint64_t>());
                continue;
            }
            // Any other kind of argument that is left out fails here, e.g. set_key called without
            // "key".
            if (declared.type != text_or_null) return invalid("missing field `" + std::string(declared.key) + "`");
            args.add(declared.key, std::optional<std::string>());
            continue;
        }
        auto read = read_arg(declared.type, *value);
        if (!read) return invalid(read.error());
        args.add(declared.key, std::move(*read));
    }
    return args;
}

namespace {

// Reads the arguments and runs the body that `answer` picks; no exception
// leaves a command: a body that throws answers an error.
template <class Result, class Answer>
Result run_command(std::string_view name, const Json& arguments, Answer&& answer) {
    const Command* command = find_command(name);
    // An unknown name gets the host's plain text, not a keyed one.
    if (!command) return std::unexpected("Command " + std::string(name) + " not found");
    auto args = read_args(*command, arguments);
    if (!args) return std::unexpected(args.error());
    // Only the body runs inside the try; the lookup and the reading of arguments above answer
    // their errors as values.
    try {
        return answer(*command, *args);
    } catch (const std::exception& error) {
        // what() goes through repair_utf8 before it becomes the "error" argument of the
        // err.app.failed text.
        return std::unexpected(KeyedText("err.app.failed").with_arg("error", repair_utf8(error.what())).to_string());
    } catch (...) {
        // A thrown value that is not a std::exception has no text of its own, so the fixed words
        // "unknown exception" take its place.
        return std::unexpected(KeyedText("err.app.failed").with_arg("error", "unknown exception").to_string());
    }
}

}  // namespace

CommandResult dispatch(std::string_view name, const Json& arguments, CommandContext& context) {
    return run_command<CommandResult>(name, arguments, [&](const Command& command, const Args& args) -> CommandResult {
        // A body answers directly. Otherwise the text_body's text is parsed back into JSON, so for
        // queue_snapshot "unchanged" becomes a JSON string, and a failed parse throws inside
        // run_command's try and answers err.app.failed.
        if (command.body) return command.body(context, args);
        auto text = command.text_body(context, args);
        if (!text) return std::unexpected(std::move(text.error()));
        return OrderedJson::parse(*text);
    });
}

CommandText dispatch_text(std::string_view name, const Json& arguments, CommandContext& context) {
    return run_command<CommandText>(name, arguments, [&](const Command& command, const Args& args) -> CommandText {
        // text_body's text goes out as it is written; otherwise the body's value is dumped compact
        // and ASCII only, the form that CommandText promises the hosts.
        if (command.text_body) return command.text_body(context, args);
        auto value = command.body(context, args);
        if (!value) return std::unexpected(std::move(value.error()));
        return dump_ascii(*value);
    });
}

}  // namespace tallowen
