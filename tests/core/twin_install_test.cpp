/*
 * Tests probe_twin_install, which answers whether this copy runs as the direct or the store kind
 * and whether the other kind is also installed. Each case lays out a small file tree under a fresh
 * temporary root with lay_out, then gives the probe that root and an environment map; absolute
 * paths in the map, such as HOME, are looked up inside the root. Further tests pin the JSON shape
 * of the answer and how twin_install_within turns a probe that is too slow or that throws into
 * "other".
 */
#include "core/twin_install.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "support/fixtures.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The probe looks for this exact application id, so the Flatpak of any other id does not count, as
// the "another application's Flatpak" case shows.
constexpr const char* APP = "com.daderezezudaved.tallowen";

// One entry of a fake file system: a folder (name ends in "/"), a file, or
// a symbolic link to `link_to`.
struct Entry {
    // With one string the entry is a folder or a file, chosen by a trailing "/"; a non-empty
    // second string makes it a symbolic link instead.
    Entry(std::string path_in_root, std::string link = {}) : path(std::move(path_in_root)), link_to(std::move(link)) {}
    std::string path;
    std::string link_to;
};

// Paths are relative with no leading "/", because std::filesystem's operator/ with an absolute
// right side would drop the root. Parent folders are made first, so entries of any depth work in
// any order. A link is made before the trailing-slash test, and its target is stored as given, so
// a relative target such as "0123abcd" resolves next to the link.
void lay_out(const fs::path& root, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        fs::path path = root / entry.path;
        fs::create_directories(path.parent_path());
        if (!entry.link_to.empty()) fs::create_symlink(entry.link_to, path);
        else if (entry.path.ends_with('/')) fs::create_directories(path);
        else testing::write_file(path, "[Desktop Entry]\n");
    }
}

// The trailing "/" makes lay_out create the active deployment as a folder, which is what the probe
// needs to see for an installed Flatpak.
std::string flatpak_in(const std::string& installation) {
    return installation + "/app/" + APP + "/current/active/";
}

// No trailing "/", so lay_out writes this launcher entry as a regular file.
std::string entry_in(const std::string& data_folder) { return data_folder + "/applications/" + APP + ".desktop"; }

// With this file at the root, the probe answers as the store kind; every case in the Flatpak test
// starts with it.
const Entry IN_FLATPAK = {".flatpak-info", ""};

// The map uses std::less<> so the probe can look names up by string_view without building a
// std::string.
struct Case {
    const char* name;
    std::vector<Entry> layout;
    std::map<std::string, std::string, std::less<>> env;
    TwinInstall answer;
};

// Each case gets its own temporary root, so no layout leaks into the next case.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        testing::TempDir root;
        lay_out(root.path(), c.layout);
        EXPECT_EQ(probe_twin_install({root.path(), c.env}), c.answer) << c.name;
    }
}

const TwinInstall DIRECT_ALONE{"direct", false};
const TwinInstall DIRECT_WITH_FLATPAK{"direct", true};
const TwinInstall STORE_ALONE{"store", false};
const TwinInstall STORE_WITH_DIRECT{"store", true};
// The probe reads this home folder as home/u inside the root.
const std::map<std::string, std::string, std::less<>> HOME = {{"HOME", "/home/u"}};

// A direct copy counts a Flatpak as installed when the active deployment resolves to a folder in
// the user installation or the system one under var/lib/flatpak. An absolute XDG_DATA_HOME
// replaces the default user data folder, while a relative one is ignored and the default is used.
// A dangling link, a file in place of a folder, or an app folder without a deployment is no
// installation, and launcher entries alone are not read.
TEST(TwinProbe, DirectCopyLooksForAFlatpak) {
    check({
        {"nothing installed", {}, HOME, DIRECT_ALONE},
        {"user installation in the default data folder", {{flatpak_in("home/u/.local/share/flatpak")}}, HOME,
         DIRECT_WITH_FLATPAK},
        {"user installation under XDG_DATA_HOME", {{flatpak_in("data/flatpak")}},
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, DIRECT_WITH_FLATPAK},
        {"XDG_DATA_HOME moves the user installation away from the default",
         {{flatpak_in("home/u/.local/share/flatpak")}}, {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}},
         DIRECT_ALONE},
        {"a relative XDG_DATA_HOME is ignored", {{flatpak_in("home/u/.local/share/flatpak")}},
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}}, DIRECT_WITH_FLATPAK},
        {"system installation", {{flatpak_in("var/lib/flatpak")}}, HOME, DIRECT_WITH_FLATPAK},
        {"system installation without HOME", {{flatpak_in("var/lib/flatpak")}}, {}, DIRECT_WITH_FLATPAK},
        {"active links to the deployed commit",
         {{"var/lib/flatpak/app/" + std::string(APP) + "/current/0123abcd/"},
          {"var/lib/flatpak/app/" + std::string(APP) + "/current/active", "0123abcd"}},
         HOME, DIRECT_WITH_FLATPAK},
        {"active links nowhere", {{"var/lib/flatpak/app/" + std::string(APP) + "/current/active", "gone"}}, HOME,
         DIRECT_ALONE},
        {"active is a file", {{"var/lib/flatpak/app/" + std::string(APP) + "/current/active"}}, HOME, DIRECT_ALONE},
        {"current is a file", {{"var/lib/flatpak/app/" + std::string(APP) + "/current"}}, HOME, DIRECT_ALONE},
        {"an uninstalled Flatpak's leftover folder", {{"var/lib/flatpak/app/" + std::string(APP) + "/"}}, HOME,
         DIRECT_ALONE},
        {"another application's Flatpak", {{"var/lib/flatpak/app/com.example.other/current/active/"}}, HOME,
         DIRECT_ALONE},
        {"a launcher entry is no Flatpak", {{entry_in("home/u/.local/share")}, {entry_in("usr/share")}}, HOME,
         DIRECT_ALONE},
    });
}

// A store copy looks for the launcher entry on the host: the default user data folder,
// HOST_XDG_DATA_HOME, the host's usr/share and usr/local/share under run/host, and XDG_DATA_DIRS
// entries. Only entries that really lie under /run/host count, so the sandbox's own folders, a
// path that climbs out with "..", and a relative entry are skipped. The entry must be a file or a
// link to one, and the sandbox's own XDG_DATA_HOME is not taken as the host's.
TEST(TwinProbe, FlatpakCopyLooksForALauncherEntryOnTheHost) {
    check({
        {"nothing installed", {IN_FLATPAK}, HOME, STORE_ALONE},
        {"the host's default user data folder", {IN_FLATPAK, {entry_in("home/u/.local/share")}}, HOME,
         STORE_WITH_DIRECT},
        {"the host's XDG_DATA_HOME as the sandbox passes it on", {IN_FLATPAK, {entry_in("host-data")}},
         {{"HOME", "/home/u"}, {"HOST_XDG_DATA_HOME", "/host-data"}}, STORE_WITH_DIRECT},
        {"the sandbox's own XDG_DATA_HOME is not the host's",
         {IN_FLATPAK, {entry_in("home/u/.var/app/" + std::string(APP) + "/data")}},
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/home/u/.var/app/" + std::string(APP) + "/data"}}, STORE_ALONE},
        {"the host's /usr/share", {IN_FLATPAK, {entry_in("run/host/usr/share")}}, HOME, STORE_WITH_DIRECT},
        {"the host's /usr/local/share", {IN_FLATPAK, {entry_in("run/host/usr/local/share")}}, {}, STORE_WITH_DIRECT},
        {"an XDG_DATA_DIRS entry mounted from the host", {IN_FLATPAK, {entry_in("run/host/user-share")}},
         {{"XDG_DATA_DIRS", "/app/share:/usr/share:/run/host/user-share:/run/host/share"}}, STORE_WITH_DIRECT},
        {"the Flatpak's own and its runtime's folders",
         {IN_FLATPAK, {entry_in("app/share")}, {entry_in("usr/share")}},
         {{"XDG_DATA_DIRS", "/app/share:/usr/share"}}, STORE_ALONE},
        {"an entry that only seems to be under /run/host", {IN_FLATPAK, {entry_in("usr/share")}},
         {{"XDG_DATA_DIRS", "/run/host/../../usr/share:run/host/share"}}, STORE_ALONE},
        {"the entry is a folder", {IN_FLATPAK, {entry_in("home/u/.local/share") + "/"}}, HOME, STORE_ALONE},
        {"the entry links nowhere", {IN_FLATPAK, {entry_in("home/u/.local/share"), "gone.desktop"}}, HOME,
         STORE_ALONE},
        {"applications is a file", {IN_FLATPAK, {"home/u/.local/share/applications"}}, HOME, STORE_ALONE},
        {"a Flatpak installation is no direct copy", {IN_FLATPAK, {flatpak_in("home/u/.local/share/flatpak")}}, HOME,
         STORE_ALONE},
    });
}

TEST(TwinProbe, AnswerInThePagesShape) {
    // The members come in the order "this", then "other_installed".
    EXPECT_EQ(to_json(STORE_WITH_DIRECT).dump(), R"({"this":"store","other_installed":true})");
    EXPECT_EQ(to_json(DIRECT_ALONE).dump(), R"({"this":"direct","other_installed":false})");
}

TEST(TwinProbe, AProbeThatCannotFinishIsOther) {
    // A probe that returns in time gives its answer unchanged.
    EXPECT_EQ(twin_install_within([] { return STORE_WITH_DIRECT; }, 5s), STORE_WITH_DIRECT);

    // Held until after the answer: a probe that waited for it would never end.
    auto release = std::make_shared<std::latch>(1);
    // The probe holds its own shared_ptr to the latch, so the latch stays alive while the
    // abandoned probe still waits after twin_install_within has given up at 50ms.
    EXPECT_EQ(twin_install_within(
                  [release] {
                      release->wait();
                      return DIRECT_WITH_FLATPAK;
                  },
                  50ms),
              (TwinInstall{"other", false}));
    // Releasing the latch lets the left-behind probe end instead of blocking for the rest of the
    // run.
    release->count_down();

    // A probe that throws also yields "other" with nothing else installed.
    EXPECT_EQ(twin_install_within([]() -> TwinInstall { throw std::runtime_error("no"); }, 5s),
              (TwinInstall{"other", false}));
}

}  // namespace
}  // namespace tallowen
