// Where a site view's navigations may go.

#include "ZephraAppKit/App/SiteLinkPolicy.h"

#include <gtest/gtest.h>

using namespace zephra;
using Decision = SiteLinkPolicy::Decision;

// From the https home, main-frame loads are allowed only on the same scheme and host; an explicit
// :443 still matches, while http or a subdomain opens externally. The https subframe to another
// host is allowed, and the http subframe opens externally. mailto opens externally; file, custom
// schemes and javascript ask; an empty address cancels.
TEST(SiteLinkPolicy, NavigationsStayOnTheHomeHost)
{
    const QUrl home("https://tessaly.example/conta/plano");
    struct Case {
        const char* address;
        bool mainFrame;
        Decision decision;
    };
    const Case cases[] = {
        { "https://tessaly.example/conta/faturas", true, Decision::allow },
        { "https://tessaly.example:443/x?y=1#z", true, Decision::allow },
        { "http://tessaly.example/conta/faturas", true, Decision::openExternally },
        { "https://other.example/page", true, Decision::openExternally },
        { "https://pay.stripe.example/frame", false, Decision::allow },
        { "https://sub.tessaly.example/page", true, Decision::openExternally },
        { "mailto:ajuda@tessaly.example", true, Decision::openExternally },
        { "file:///etc/passwd", true, Decision::ask },
        { "vscode://open?file=/x", true, Decision::ask },
        { "javascript:alert(1)", true, Decision::ask },
        { "http://other.example/frame", false, Decision::openExternally },
        { "", true, Decision::cancel },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiteLinkPolicy::navigation(QUrl(c.address), home, c.mainFrame), c.decision) << c.address;
}

TEST(SiteLinkPolicy, NewWindowsNeverOpenAView)
{
    struct Case {
        const char* address;
        Decision decision;
    };
    const Case cases[] = {
        { "https://tessaly.example/ajuda", Decision::openExternally },
        { "https://other.example/", Decision::openExternally },
        { "mailto:ajuda@tessaly.example", Decision::openExternally },
        { "tel:+5511999999999", Decision::ask },
        { "", Decision::cancel },
    };
    // newWindow allows none of these: web and mailto links open externally even on the home host,
    // tel asks, and an empty address cancels.
    for (const auto& c : cases)
        EXPECT_EQ(SiteLinkPolicy::newWindow(QUrl(c.address)), c.decision) << c.address;
}
