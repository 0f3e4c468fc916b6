#include "core/setup.h"

#include "core/config.h"
#include "core/opened.h"
#include "i18n/language.h"
#include "notes/vault_grant.h"

namespace tallowen {

std::expected<void, std::string> setup_app(App& app, const SetupHooks& hooks, std::span<const std::string> arguments) {
    // An unreadable config.json is no reason to stop: the language stays on
    // the default and the page reports the file when it asks for settings.
    auto config = load_config_keeping_key();
    replace_vault_grant(app.vault_grant, config ? vault_grant_from_bookmark(*config) : GrantState{GrantNone{}});

    if (hooks.load_queue) hooks.load_queue();

    if (config) apply_ui_language(config->ui_language);

    if (auto tray = app.desktop.install_tray(); !tray) return tray;

    if (hooks.start_scheduler) hooks.start_scheduler();
    if (hooks.connect_bridge) hooks.connect_bridge();

    add_opened_files(app, opened_files_from_args(arguments));
    return {};
}

void move_legacy_key(App& app) { (void)load_config(app.credentials); }

}  // namespace tallowen
