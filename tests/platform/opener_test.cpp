/*
 * Table tests for the link and page-address checks: opener_allows lets through only http, https,
 * mailto and tel links, and is_page_uri accepts the app's own scheme only at localhost. A direct
 * open_link call shows that a refused link comes back as an error naming the link.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include "platform/page_host.h"

namespace tallowen {
namespace {

TEST(Opener, AllowsOnlyMailPhoneAndWebLinks) {
    struct Case {
        const char* uri;
        bool allowed;
    };
    const Case cases[] = {
        {"https://ollama.com/download", true},
        {"http://example.org/a?b=c#d", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:someone@example.org", true},
        {"tel:+15551234567", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tallowen://localhost/", false},
        {"data:text/html,<b>x</b>", false},
        {"ftp://example.org/", false},
        {"x-scheme-handler://run", false},
        {"/etc/passwd", false},
        {"https://exa mple.org/", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opener_allows(c.uri), c.allowed) << c.uri;
}

TEST(Opener, RefusesOtherLinksWithoutTouchingTheSystem) {
    auto opened = open_link("file:///etc/passwd");
    ASSERT_FALSE(opened);
    // The error text must quote the refused link in full.
    EXPECT_NE(opened.error().find("file:///etc/passwd"), std::string::npos);
}

TEST(PageUri, OnlyOurSchemeAtLocalhost) {
    struct Case {
        const char* uri;
        bool ours;
    };
    // Only the bare host "localhost" counts: no port, no user part, no other host. The path may be
    // missing altogether.
    const Case cases[] = {
        {"tallowen://localhost/", true},
        {"tallowen://localhost/js/app.js?x=1#top", true},
        {"tallowen://localhost", true},
        {"tallowen://example.org/", false},
        {"tallowen://localhost:8080/", false},
        {"tallowen://user@localhost/", false},
        {"http://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_page_uri(c.uri), c.ours) << c.uri;
}

}  // namespace
}  // namespace tallowen
