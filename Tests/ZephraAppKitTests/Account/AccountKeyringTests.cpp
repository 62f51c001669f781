// The account session against a real keyring: a private session bus with
// gnome-keyring, and this test program run again as a child on that bus (the
// Secret Service connection is made once per process), signing in there.
#include "AccountTestSupport.h"

#include "Peers/ScratchFolder.h"
#include "Peers/SessionBusPeer.h"
#include "ZephraAppKit/Account/AccountSession.h"
#include "ZephraCodeKit/Settings/KeychainSecretStore.h"
#include "ZephraModelKit/Support/Regex.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

namespace zephra {
namespace {

constexpr const char* childVariable = "ZEPHRA_ACCOUNT_KEYRING_CHILD";
constexpr const char* keyringService = "app.zephra.account-test";

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Every value here is the test's own (addresses, a code of digits), so
// single quotes around them are safe.
CommandResult child(const std::string& bus, const std::string& site, const std::string& code)
{
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return run("DBUS_SESSION_BUS_ADDRESS='" + bus + "' " + childVariable + "='" + site + " " + code + "' '" + self
        + "' --gtest_filter=AccountKeyringChild.SignsIn 2>&1");
}

// Runs only as the child: signs in with the code it was given and stores the
// session in the keyring of its bus.
TEST(AccountKeyringChild, SignsIn)
{
    const char* given = std::getenv(childVariable);
    if (!given)
        GTEST_SKIP() << "runs as the child of AccountKeyring tests";
    std::string text(given);
    std::string site = text.substr(0, text.find(' '));
    std::string code = text.substr(text.find(' ') + 1);
    auto base = URL::parse(site);
    ServiceConfig config { *base, *base, std::string(testing::AccountSiteStandIn::publishableKey), "" };
    auto http = std::make_shared<HTTPClient>();
    AccountSession session(SupabaseAuthClient(config, http), std::make_shared<KeychainSecretStore>(keyringService));
    session.verify("ana@example.com", code);
    EXPECT_TRUE(session.state().isSignedIn());
    // A second session of the same process reads what the first stored.
    AccountSession again(SupabaseAuthClient(config, http), std::make_shared<KeychainSecretStore>(keyringService));
    again.restore();
    std::printf("restored=%d\n", again.state().isSignedIn() ? 1 : 0);
}

class AccountKeyringTest : public ::testing::Test {
protected:
    std::string requestCode()
    {
        SupabaseAuthClient(testing::configOf(*site), http).requestCode("ana@example.com");
        return site->lastCode();
    }
    CommandResult secretTool(const std::string& bus, const std::string& arguments)
    {
        return run("DBUS_SESSION_BUS_ADDRESS='" + bus + "' secret-tool " + arguments + " 2>&1");
    }

    testing::ScratchFolder scratch;
    std::unique_ptr<testing::AccountSiteStandIn> site = testing::makeSite();
    std::shared_ptr<HTTPClient> http = std::make_shared<HTTPClient>();
};

TEST_F(AccountKeyringTest, TheStoredSessionIsReadableWithISODates)
{
    if (std::getenv(childVariable))
        GTEST_SKIP();
    testing::SessionBusPeer peer(scratch / "bus", true);
    auto bus = peer.address();
    ASSERT_TRUE(bus) << "the keyring did not start; is gnome-keyring installed (scripts/setup.sh)?";
    auto signIn = child(*bus, site->baseURL(), requestCode());
    ASSERT_EQ(signIn.status, 0) << signIn.output;
    EXPECT_NE(signIn.output.find("restored=1"), std::string::npos) << signIn.output;

    auto lookup = secretTool(*bus, std::string("lookup service ") + keyringService + " account zephra-session");
    ASSERT_EQ(lookup.status, 0) << lookup.output;
    auto stored = JSONValue::parse(lookup.output);
    EXPECT_EQ(stored["accessToken"]->stringValue(), site->lastAccessToken());
    EXPECT_EQ(stored["refreshToken"]->stringValue(), site->lastRefreshToken());
    EXPECT_EQ(stored["userID"]->stringValue(), "user-ana");
    EXPECT_EQ(stored["email"]->stringValue(), "ana@example.com");
    Regex isoSeconds(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_TRUE(isoSeconds.matchesWhole(*stored["expiresAt"]->stringValue())) << lookup.output;
}

TEST_F(AccountKeyringTest, WithoutAKeyringTheSignInIsNotKept)
{
    if (std::getenv(childVariable))
        GTEST_SKIP();
    testing::SessionBusPeer peer(scratch / "bus", false);
    auto bus = peer.address();
    ASSERT_TRUE(bus);
    auto signIn = child(*bus, site->baseURL(), requestCode());
    // Signed in for the process; nothing stored, and nothing in clear anywhere.
    EXPECT_EQ(signIn.status, 0) << signIn.output;
    EXPECT_NE(signIn.output.find("restored=0"), std::string::npos) << signIn.output;
}

} // namespace
} // namespace zephra
