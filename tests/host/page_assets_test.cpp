/*
 * Checks the embedded page assets against the source tree. Every file under ui must be served byte
 * for byte, each catalog module must embed its JSON source, and the index must carry the page
 * content policy. find_asset must also accept or reject a table of paths, with the expected
 * content types.
 */
#include "core/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace tallowen {
namespace {

const std::filesystem::path SOURCE = TALLOWEN_SOURCE_DIR;

TEST(PageAssets, EveryFileOfTheUiFolderIsServedAsItStands) {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE / "ui")) {
        if (!entry.is_regular_file()) continue;
        // Paths are made relative and written with forward slashes, the form find_asset is asked
        // for.
        std::string path = entry.path().lexically_relative(SOURCE / "ui").generic_string();
        auto asset = find_asset(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->bytes, testing::read_file(entry.path())) << path;
        ++files;
    }
    // Without this count, an empty or missing ui folder would let the loop pass without checking
    // anything.
    EXPECT_GT(files, 0);
}

TEST(PageAssets, EachCatalogModuleHoldsItsCatalogAsItsSourceText) {
    for (const char* code : {"ar", "en", "es", "fr"}) {
        auto module = find_asset("/js/catalogs/" + std::string(code) + ".js");
        ASSERT_TRUE(module) << code;
        EXPECT_EQ(module->content_type, "text/javascript; charset=utf-8");
        std::string source = testing::read_file(SOURCE / "src/i18n" / (std::string(code) + ".json"));
        while (!source.empty() && (source.back() == '\n' || source.back() == ' ')) source.pop_back();
        // The line feeds around the expected text require the export to stand on its own line.
        EXPECT_NE(module->bytes.find("\nexport default " + source + ";\n"), std::string_view::npos) << code;
    }
    auto languages = find_asset("/js/languages.js");
    ASSERT_TRUE(languages);
    EXPECT_NE(languages->bytes.find(R"("ar": { "meta.native_name": "العربية", "meta.dir": "rtl" },)"),
              std::string_view::npos);
}

TEST(PageAssets, TheIndexCarriesThePolicyBothHostsSend) {
    auto index = find_asset("index.html");
    ASSERT_TRUE(index);
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(PAGE_CONTENT_POLICY) + "\">";
    EXPECT_NE(index->bytes.find(meta), std::string_view::npos);
}

TEST(PageAssets, PathsAndContentTypes) {
    // Leading slashes are optional, since "", "/" and "//index.html" all reach the index;
    // directories, paths with "..", another letter case and query strings are not served.
    struct Case {
        const char* path;
        const char* type;  // nullptr: not served
    } cases[] = {
        {"", "text/html; charset=utf-8"},
        {"/", "text/html; charset=utf-8"},
        {"//index.html", "text/html; charset=utf-8"},
        {"css/page.css", "text/css; charset=utf-8"},
        {"/js/page.js", "text/javascript; charset=utf-8"},
        {"img/mark.svg", "image/svg+xml"},
        {"js", nullptr},
        {"js/", nullptr},
        {"../CMakeLists.txt", nullptr},
        {"js/../index.html", nullptr},
        {"INDEX.HTML", nullptr},
        {"index.html?x=1", nullptr},
    };
    for (const Case& c : cases) {
        auto asset = find_asset(c.path);
        if (!c.type) {
            EXPECT_FALSE(asset) << c.path;
            continue;
        }
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->content_type, c.type) << c.path;
    }
}

}  // namespace
}  // namespace tallowen
