// Tallowen's entry point. The window, tray and page host are not part of
// this build yet: the program prepares its per-user folder and settings,
// applies the interface language and says where they are.

#include <csignal>
#include <cstdio>

#include "core/app.h"
#include "core/config.h"
#include "i18n/catalogs.h"
#include "i18n/language.h"
#include "platform/secret_store.h"

namespace {

// Events have nowhere to go without a page.
class NoPage final : public tallowen::EventSink {
public:
    void emit(std::string_view, const tallowen::Json&) override {}
};

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);

    tallowen::SecretServiceStore credentials;
    tallowen::Desktop desktop;
    NoPage page;
    tallowen::App app{credentials, desktop, page, {}};

    auto folder = tallowen::config_dir();
    if (!folder) {
        std::fprintf(stderr, "tallowen: %s\n", tallowen::translate("en", folder.error().to_string()).c_str());
        return 1;
    }
    auto config = tallowen::load_config(app.credentials);
    std::string language = tallowen::apply_ui_language(config ? config->ui_language : "");
    if (!config)
        std::fprintf(stderr, "tallowen: %s\n", tallowen::translate(language, config.error().to_string()).c_str());
    std::fprintf(stderr, "tallowen: settings in %s, interface language %s\n", folder->c_str(), language.c_str());
    std::fprintf(stderr, "tallowen: this build has no window yet\n");
    return config ? 0 : 1;
}
