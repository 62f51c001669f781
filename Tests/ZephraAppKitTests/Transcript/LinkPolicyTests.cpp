// Which links in model output open, ask first, or do nothing.
#include "ZephraAppKit/Transcript/LinkPolicy.h"
#include "ZephraAppKit/Design/ZROverlays.h"
#include "ZephraAppKit/Transcript/TranscriptViewSupport.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using Action = LinkPolicy::Action;

// LinkPolicy::classify puts each link into one of three actions: open now, ask first, or ignore.
TEST(LinkPolicy, OnlyWebAndMailOpenAtOnce)
{
    struct Case {
        const char* link;
        Action action;
    };
    // Scheme names match in any case. http and https open only when a host follows "//". Any other
    // scheme asks first. Relative paths, fragments, scheme-relative addresses and the empty link
    // do nothing.
    const Case cases[] = {
        { "https://example.test/page", Action::open },
        { "HTTP://example.test", Action::open },
        { "mailto:someone@example.test", Action::open },
        { "file:///etc/passwd", Action::ask },
        { "vscode://file/x", Action::ask },
        { "javascript:alert(1)", Action::ask },
        { "ssh://host", Action::ask },
        { "https:relative", Action::ask }, // no host: not a web page
        { "docs/readme.md", Action::ignore },
        { "#section", Action::ignore },
        { "//example.test/x", Action::ignore },
        { "", Action::ignore },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkPolicy::classify(c.link), c.action) << c.link;
}

TEST(LinkPolicy, AskingOpensOnlyAfterTheUserConfirms)
{
    // The shared overlays outlive each test, so confirmations left by earlier tests are declined
    // until none is pending.
    auto& overlays = ZROverlays::shared();
    while (overlays.confirmation())
        overlays.resolve(false);
    TranscriptViewSupport support;
    std::vector<QUrl> opened;
    // The opener records URLs instead of opening them, so the test can count what would have
    // opened.
    support.setOpener([&](const QUrl& url) { opened.push_back(url); });

    // The ignored link opens nothing, and the web link opens at once with no confirmation shown.
    support.activateLink("docs/readme.md");
    support.activateLink("https://example.test");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(overlays.confirmation());

    // An ask link waits for the confirmation, and declining it leaves the count at one.
    support.activateLink("file:///home/me/.ssh/id_ed25519");
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_TRUE(overlays.confirmation());
    overlays.resolve(false);
    EXPECT_EQ(opened.size(), 1u);

    support.activateLink("vscode://open?x=1");
    ASSERT_TRUE(overlays.confirmation());
    // Confirming opens exactly the link that was asked about.
    overlays.resolve(true);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back(), QUrl("vscode://open?x=1"));
}

} // namespace
} // namespace zephra
