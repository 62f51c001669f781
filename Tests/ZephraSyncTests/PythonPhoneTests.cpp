// The desktop against an independent phone written in Python from the byte
// formats alone, through the stand-in sync service.
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/ShellQuoting.h"
#include "ZephraSync/ChatLaneWriter.h"
#include "ZephraSync/ChatLibrary.h"
#include "ZephraSync/EventChain.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncCryptoError.h"

#include "Peers/ScratchFolder.h"
#include "SyncServiceProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace zephra;
using namespace zephra::synctest;

namespace {

// Drives a separate Python phone program as a child process against a locally run sync service, so
// the desktop's pairing, record, command, chat and revocation formats are checked against an
// independent reader and writer. PythonPhone turns each call into one shell command naming the
// service URL and a per-phone state file, so successive calls on the same object continue the same
// phone. PhoneReply carries the exit status and the JSON the phone prints. PhoneFixture sets up
// the desktop as the account's first device, and pairPhone runs the full invite, join, approve and
// finish handshake that most tests need first.
struct PhoneReply {
    int status = -1;
    JSONValue json;
};

struct PipeClose {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Each instance keeps only the service URL and its state file path, so two instances with
// different paths behave as two separate phones.
class PythonPhone {
public:
    PythonPhone(const SyncServiceProcess& service, std::filesystem::path state)
        : m_service(service.baseURL())
        , m_state(std::move(state))
    {
    }

    // Every word, including the script path and each argument, is shell-quoted, so arguments with
    // spaces or quotes reach the script unchanged. A failed popen yields the default reply with
    // status -1 and null JSON.
    PhoneReply run(const std::vector<std::string>& arguments) const
    {
        std::string command = "python3 " + shellquote::word(peersFolder() + "/sync_phone.py") + " --service " + shellquote::word(m_service)
            + " --state " + shellquote::word(m_state.string());
        for (const auto& argument : arguments)
            command += " " + shellquote::word(argument);
        FILE* raw = popen(command.c_str(), "r");
        if (!raw)
            return {};
        std::string output;
        {
            // The guard makes sure the pipe is closed if reading or appending throws; on the
            // normal path it is released first, so pclose runs exactly once and its status can be
            // read.
            std::unique_ptr<FILE, PipeClose> pipe(raw);
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
                output.append(buffer, n);
            const int status = pclose(pipe.release());
            PhoneReply reply;
            // A phone killed by a signal, rather than exiting, reports -1, so tests cannot mistake
            // it for a clean exit code.
            reply.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Output that is not valid JSON leaves the reply's JSON at its default, so callers
            // still get the exit status and their JSON checks fail instead of throwing.
            try {
                reply.json = JSONValue::parse(output);
            } catch (...) {
            }
            return reply;
        }
    }

private:
    std::string m_service;
    std::filesystem::path m_state;
};

// Returns an empty string when the reply has no error field or the field is not a string, so tests
// can compare against an exact message.
std::string errorOf(const PhoneReply& reply)
{
    return reply.json["error"] ? reply.json["error"]->stringValue().value_or("") : "";
}

// Returns the reason of a SyncAccountError raised while waiting for the phone's answer, or an
// empty string if the answer was accepted; other exception types propagate to the test.
std::string thrown(const std::shared_ptr<SyncAccount>& account, const PairingInvite& invite)
{
    try {
        account->waitForAnswer(invite);
    } catch (const SyncAccountError& error) {
        return error.reason();
    }
    return {};
}

struct PhoneFixture : ::testing::Test {
    zephra::testing::ScratchFolder scratch;
    SyncServiceProcess service;
    // The desktop account runs against the fixture's service with an in-memory vault, so no state
    // survives between tests.
    std::shared_ptr<SyncAccount> mac = std::make_shared<SyncAccount>(service.api(), std::make_shared<MemorySyncVault>(),
        "acct-1", RosterDevice::Platform::mac, SyncAccount::preferredIdentity, 0.01, 10);
    PythonPhone phone { service, scratch / "phone.json" };

    // The account must exist as the first device before any invite can be started, hence this runs
    // before every test.
    void SetUp() override { mac->setUpAsFirstDevice("Mac"); }

    // The order matters: the phone must answer before the desktop can wait for it, and the desktop
    // must approve before the phone's finish step can complete. Returns the device id the phone
    // reported when joining.
    std::string pairPhone()
    {
        const auto invite = mac->startPairing();
        const auto joined = phone.run({ "join", "--code", invite.code(), "--name", "iPhone da Ana" });
        EXPECT_EQ(joined.status, 0) << joined.json.serialized();
        const auto candidate = mac->waitForAnswer(invite);
        // The same comparison code on both screens.
        EXPECT_EQ(joined.json["shortCode"]->stringValue(), candidate.shortCode);
        EXPECT_EQ(candidate.responder.name, "iPhone da Ana");
        // The name and platform come from the phone's own answer, so these checks show the desktop
        // decoded the responder fields the phone wrote.
        EXPECT_EQ(candidate.responder.platform, RosterDevice::Platform::ios);
        mac->approve(candidate, invite);
        const auto finished = phone.run({ "finish" });
        EXPECT_EQ(finished.status, 0) << finished.json.serialized();
        return *joined.json["deviceId"]->stringValue();
    }
};

} // namespace

TEST_F(PhoneFixture, PairsExchangesRecordsAndIsRevoked)
{
    const std::string phoneID = pairPhone();
    ASSERT_TRUE(mac->roster()->device(phoneID));
    const AccountKey key = *mac->currentKey();
    const std::string macID = *mac->deviceID();
    auto api = service.api();

    // Sealed, signed and chained events written here are read there.
    EventChain chain;
    std::vector<SyncEventRow> events;
    // Each event is sealed under a context carrying its own sequence number, and the same sealed
    // bytes are fed to the local chain, so the chain head here is what the phone must compute from
    // the stored events.
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        const RecordContext context(RecordKind::event, "acct-1", "s1", RecordDirection::fromMac, seq, key);
        const std::string sealed = RecordSealer::seal("evento " + std::to_string(seq), key, context, *mac->identity(), macID);
        chain.append(seq, sealed);
        events.push_back({ seq, key.version(), sealed });
    }
    const RecordContext metaContext(RecordKind::sessionMeta, "acct-1", "s1", RecordDirection::fromMac, 1, key);
    // The session record is written before its events; its sealing context uses the session-meta
    // kind with sequence 1.
    api->putSession(macID, "s1", RecordSealer::seal("{}", key, metaContext, *mac->identity(), macID), 1, key.version(), {});
    api->addEvents(macID, "s1", events, {});
    const auto read = phone.run({ "read-events", "--session", "s1" });
    ASSERT_EQ(read.status, 0) << read.json.serialized();
    const auto readEvents = *read.json["events"]->arrayValue();
    ASSERT_EQ(readEvents.size(), 3u);
    // The phone prints payloads hex-encoded, so the expected plaintext is encoded the same way
    // before comparing.
    EXPECT_EQ(readEvents[2]["payload"]->stringValue(), zephra::hex::encode("evento 3"));
    EXPECT_EQ(readEvents[0]["signer"]->stringValue(), macID);
    EXPECT_EQ(read.json["head"]->stringValue(), zephra::hex::encode(chain.head));

    // A command signed there opens here and is accepted once.
    const auto openCommand = [&](const SyncCommandRow& row) {
        const AccountKey rowKey = *mac->key(row.keyVersion);
        const RecordContext context(RecordKind::command, "acct-1", row.sessionID, RecordDirection::toMac, row.cmdNo, rowKey);
        return RecordSealer::open(row.ct, rowKey, context, [&](const std::string& id) { return mac->signingKey(id); });
    };
    // The payload is passed to the phone as hex; opening it below must yield the plaintext checked
    // there.
    ASSERT_EQ(phone.run({ "write-command", "--session", "s1", "--cmd-no", "41", "--payload", "7061757361" }).status, 0);
    auto pending = api->pendingCommands(macID, 0, {});
    ASSERT_EQ(pending.size(), 1u);
    const auto opened = openCommand(pending[0]);
    EXPECT_EQ(opened.signerID, phoneID);
    EXPECT_EQ(opened.payload, "pausa");
    const Date now = Date::now();
    // The command is accepted only after its signature opened under the phone's id, and is then
    // consumed so it no longer appears as pending.
    EXPECT_EQ(mac->acceptCommands({ { opened.signerID, pending[0].cmdNo, now, pending[0].keyVersion } }, now),
        std::vector { CommandOrder::Verdict::accepted });
    api->consumeCommands(macID, { { "s1", phoneID, 41 } }, {});

    // A second desktop joins and is revoked: the phone follows the rotation.
    SyncAccount laptop(service.api(), std::make_shared<MemorySyncVault>(), "acct-1", RosterDevice::Platform::mac,
        SyncAccount::preferredIdentity, 0.01, 10);
    // A second desktop pairs entirely through the desktop API, with no phone involved, so its
    // later revocation is the only change the phone has to follow.
    const auto invite = mac->startPairing();
    const auto ticket = laptop.join(invite.code(), "Notebook");
    mac->approve(mac->waitForAnswer(invite), invite);
    laptop.waitUntilApproved(ticket);
    // This first refresh lets the phone take in the roster with the laptop before the revocation.
    ASSERT_EQ(phone.run({ "refresh" }).status, 0);
    mac->revoke(*laptop.deviceID());
    const auto refreshed = phone.run({ "refresh" });
    ASSERT_EQ(refreshed.status, 0) << refreshed.json.serialized();
    // Revoking the laptop rotates the account key, and the phone's reported key version shows it
    // picked up the new key.
    EXPECT_EQ(refreshed.json["keyVersion"]->intValue(), 2);

    // A command queued before the phone's removal is refused afterwards.
    ASSERT_EQ(phone.run({ "write-command", "--session", "s1", "--cmd-no", "42", "--payload", "00" }).status, 0);
    // Command 42 is already on the service when the phone is revoked; afterwards opening it throws
    // and acceptance refuses it, even though it was written while the phone was still a member.
    mac->revoke(phoneID);
    pending = api->pendingCommands(macID, 0, {});
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_THROW(openCommand(pending[0]), SyncCryptoError);
    EXPECT_EQ(mac->acceptCommands({ { phoneID, 42, now, pending[0].keyVersion } }, now),
        std::vector { CommandOrder::Verdict::refused });
    // And the service refuses whatever it sends now.
    const auto late = phone.run({ "write-command", "--session", "s1", "--cmd-no", "43", "--payload", "00" });
    // The phone exits with status 3 here and reports the service's refusal as its error text.
    EXPECT_EQ(late.status, 3);
    EXPECT_EQ(errorOf(late), "service 403 device_revoked");
}

TEST_F(PhoneFixture, ChatLanesBothWays)
{
    const std::string phoneID = pairPhone();
    auto api = service.api();
    // The writer appends entries to this desktop's lane of chat c1.
    ChatLaneWriter writer(mac, api, "c1");
    ChatEntry first;
    first.id = "e1";
    first.createdAt = Date::fromUnixSeconds(1700000000.5);
    first.text = "olá, telefone";
    first.thinking = "pensando";
    ChatEntry big = first;
    big.id = "e2";
    // Large enough that the writer must split the entry across several records; the phone must
    // reassemble it to the full 70000 characters.
    big.text = std::string(70000, 'x'); // three pieces
    writer.append({ first, big }, "Conversa");
    // The phone is told whose lane to read by the desktop's device id.
    const auto read = phone.run({ "read-chat", "--chat", "c1", "--owner", *mac->deviceID() });
    ASSERT_EQ(read.status, 0) << read.json.serialized();
    EXPECT_EQ(read.json["title"]->stringValue(), "Conversa");
    const auto entries = *read.json["entries"]->arrayValue();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["text"]->stringValue(), "olá, telefone");
    EXPECT_EQ(entries[0]["thinking"]->stringValue(), "pensando");
    EXPECT_EQ(entries[1]["text"]->stringValue()->size(), 70000u);

    const auto written = phone.run({ "write-chat", "--chat", "c1", "--title", "Do telefone", "--text", "oi", "--text", "tudo bem?" });
    ASSERT_EQ(written.status, 0) << written.json.serialized();
    ChatLibrary library(mac, api);
    const auto chats = library.chats();
    ASSERT_EQ(chats.size(), 1u);
    // One chat with two lanes: the desktop's lane and the lane the phone just wrote.
    ASSERT_EQ(chats[0].lanes.size(), 2u);
    const auto feed = library.read(chats[0], {}, 0);
    EXPECT_TRUE(feed.complete);
    ASSERT_EQ(feed.entries.size(), 4u);
    // Ordered by time: the desktop's two entries first, then the phone's.
    EXPECT_TRUE(feed.entries[0] == first);
    EXPECT_EQ(feed.entries[1].id, "e2");
    EXPECT_EQ(feed.entries[2].text, "oi");
    EXPECT_EQ(feed.entries[3].text, "tudo bem?");
    // The phone's lane is found by its device id, and its name must be the one given when the
    // phone joined.
    const auto phoneLane = std::find_if(chats[0].lanes.begin(), chats[0].lanes.end(),
        [&](const ChatLane& lane) { return lane.deviceID == phoneID; });
    ASSERT_NE(phoneLane, chats[0].lanes.end());
    EXPECT_EQ(phoneLane->deviceName, "iPhone da Ana");
}

TEST_F(PhoneFixture, TamperedAnswerAndReplayedAnswer)
{
    const auto invite = mac->startPairing();
    // The phone alters its pairing answer on purpose; its own process still exits 0, and the
    // failure shows up on the desktop.
    const auto tampered = phone.run({ "join", "--code", invite.code(), "--tamper" });
    ASSERT_EQ(tampered.status, 0);
    // The desktop rejects the altered answer with this reason, and the phone's later finish step
    // then reports the rejection.
    EXPECT_EQ(thrown(mac, invite), "resposta do pareamento adulterada");
    EXPECT_EQ(errorOf(phone.run({ "finish" })), "rejected");

    const auto second = mac->startPairing();
    ASSERT_EQ(phone.run({ "join", "--code", second.code() }).status, 0);
    // A second phone, with its own state file, answers an invite that was already answered; the
    // service accepts only the first answer and refuses this one with a 409.
    PythonPhone replay(service, scratch / "replay.json");
    EXPECT_EQ(errorOf(replay.run({ "join", "--code", second.code() })), "service 409 already_answered");
}

TEST(PhoneExpiry, AnExpiredOfferIsRefusedByThePhone)
{
    zephra::testing::ScratchFolder scratch;
    // With a pairing lifetime of zero seconds every invite is expired by the time anyone tries to
    // use it.
    SyncServiceProcess service({ "--pairing-seconds", "0" });
    SyncAccount mac(service.api(), std::make_shared<MemorySyncVault>(), "acct-1", RosterDevice::Platform::mac);
    mac.setUpAsFirstDevice("Mac");
    const auto invite = mac.startPairing();
    PythonPhone phone(service, scratch / "phone.json");
    EXPECT_EQ(errorOf(phone.run({ "join", "--code", invite.code() })), "expired");
    // The desktop refuses it too.
    SyncAccount other(service.api(), std::make_shared<MemorySyncVault>(), "acct-1", RosterDevice::Platform::mac);
    // A desktop trying the same code is refused as well, so the expiry is enforced by the service
    // for both kinds of client.
    EXPECT_THROW(other.join(invite.code(), "x"), SyncAccountError);
}
