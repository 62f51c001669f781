/*
 * Wraps another SyncAPI for tests. Every override first runs pass with its operation name, which
 * calls the optional gate outside the lock, then forwards the same arguments to inner and returns
 * its result. A gate that throws stops the call before inner is reached, so a test can make a
 * chosen operation fail. Only events and pendingCommands post-process the inner reply, through
 * rewriteEvents and rewriteCommands, which run while m_lock is held. setGate is guarded by the
 * lock, while the rewrite hooks are plain fields.
 */
#pragma once

#include "ZephraSync/SyncAPI.h"

#include <functional>
#include <memory>
#include <mutex>

namespace zephra::synctest {

// A sync service client that hands every call to another one, so a test can
// stand between the code and the real stand-in: fail calls on demand (`gate`
// runs before each call and may throw) or rewrite an answer.
class DelegatingSyncAPI : public SyncAPI {
public:
    // Takes shared ownership of the client that does the real work; inner must be non-null, since
    // each override dereferences it without a check.
    explicit DelegatingSyncAPI(std::shared_ptr<SyncAPI> inner)
        : inner(std::move(inner))
    {
    }

    // Public, so a test can reach the wrapped client directly and go around the gate and the
    // rewrites.
    std::shared_ptr<SyncAPI> inner;

    // Replaces the gate under m_lock. An empty function turns gating off, because pass only calls
    // a non-empty gate. The new gate applies to every call whose pass runs after this returns.
    void setGate(std::function<void(const char* operation)> gate)
    {
        std::lock_guard lock(m_lock);
        m_gate = std::move(gate);
    }

    std::string bootstrap(const std::string& d, const std::string& a, const std::string& s, RosterDevice::Platform p,
        const std::string& w, const std::string& r, std::stop_token t) override
    {
        // The gate sees the operation name before any work is done; if it throws, the exception
        // reaches the caller and inner is never called.
        pass("bootstrap");
        return inner->bootstrap(d, a, s, p, w, r, t);
    }
    SyncStateReply state(const std::string& d, std::stop_token t) override
    {
        pass("state");
        return inner->state(d, t);
    }
    std::vector<WrappedKeyRow> keys(const std::string& d, std::uint32_t a, std::stop_token t) override
    {
        pass("keys");
        return inner->keys(d, a, t);
    }
    std::vector<RosterRow> rosters(const std::string& d, std::uint64_t a, std::stop_token t) override
    {
        pass("rosters");
        return inner->rosters(d, a, t);
    }
    CreatedPairing createPairing(const std::string& d, std::stop_token t) override
    {
        pass("createPairing");
        return inner->createPairing(d, t);
    }
    std::string answerPairing(const std::string& p, const PairingAnswer& a, std::stop_token t) override
    {
        pass("answerPairing");
        return inner->answerPairing(p, a, t);
    }
    PairingStatusReply pairingStatus(const std::string& d, const std::string& p, std::stop_token t) override
    {
        pass("pairingStatus");
        return inner->pairingStatus(d, p, t);
    }
    void completePairing(const std::string& d, const std::string& p, std::uint32_t k, const std::string& w,
        const std::string& r, std::uint64_t e, std::stop_token t) override
    {
        pass("completePairing");
        inner->completePairing(d, p, k, w, r, e, t);
    }
    void rejectPairing(const std::string& d, const std::string& p, std::stop_token t) override
    {
        pass("rejectPairing");
        inner->rejectPairing(d, p, t);
    }
    PairingResultReply pairingResult(const std::string& d, const std::string& p, std::stop_token t) override
    {
        pass("pairingResult");
        return inner->pairingResult(d, p, t);
    }
    void revoke(const std::string& d, const std::string& g, std::uint32_t k, const std::vector<DeviceWrap>& w,
        const std::string& r, std::uint64_t e, std::stop_token t) override
    {
        pass("revoke");
        inner->revoke(d, g, k, w, r, e, t);
    }
    void putSession(const std::string& d, const std::string& i, const std::string& m, std::uint64_t s, std::uint32_t k,
        std::stop_token t) override
    {
        pass("putSession");
        inner->putSession(d, i, m, s, k, t);
    }
    std::vector<SyncSessionRow> sessions(const std::string& d, std::stop_token t) override
    {
        pass("sessions");
        return inner->sessions(d, t);
    }
    void addEvents(const std::string& d, const std::string& s, const std::vector<SyncEventRow>& e, std::stop_token t) override
    {
        pass("addEvents");
        inner->addEvents(d, s, e, t);
    }
    std::vector<SyncEventRow> events(const std::string& d, const std::string& s, std::uint64_t a, std::int64_t w,
        std::stop_token t) override
    {
        pass("events");
        // The inner call runs outside the lock, so a slow inner client does not hold up setGate or
        // calls on other threads.
        auto rows = inner->events(d, s, a, w, t);
        std::lock_guard lock(m_lock);
        // The hook gets the after cursor a as well as the rows, so it can shape its reply by
        // position. It runs under m_lock and must not call setGate or any override of this object,
        // which would lock the same non-recursive mutex again. With no hook the rows pass through
        // unchanged.
        return rewriteEvents ? rewriteEvents(a, std::move(rows)) : rows;
    }
    std::optional<SyncSessionRow> session(const std::string& d, const std::string& i, std::stop_token t) override
    {
        pass("session");
        return inner->session(d, i, t);
    }
    void addCommand(const std::string& d, const std::string& s, std::uint64_t n, std::uint32_t k, const std::string& c,
        std::stop_token t) override
    {
        pass("addCommand");
        inner->addCommand(d, s, n, k, c, t);
    }
    std::vector<SyncCommandRow> pendingCommands(const std::string& d, std::int64_t w, std::stop_token t) override
    {
        pass("pendingCommands");
        auto rows = inner->pendingCommands(d, w, t);
        std::lock_guard lock(m_lock);
        // Same rule as events: without rewriteCommands the inner rows return as they are, and the
        // hook runs under the lock.
        return rewriteCommands ? rewriteCommands(std::move(rows)) : rows;
    }
    void consumeCommands(const std::string& d, const std::vector<ConsumedCommand>& i, std::stop_token t) override
    {
        pass("consumeCommands");
        inner->consumeCommands(d, i, t);
    }
    void registerPushToken(const std::string& d, const std::string& k, const std::string& e, std::stop_token t) override
    {
        pass("registerPushToken");
        inner->registerPushToken(d, k, e, t);
    }
    void notify(const std::string& d, const std::string& s, const std::string& p, std::stop_token t) override
    {
        pass("notify");
        inner->notify(d, s, p, t);
    }

    // Set before use; called under the lock.
    std::function<std::vector<SyncEventRow>(std::uint64_t after, std::vector<SyncEventRow>)> rewriteEvents;
    // Gets only the rows, with no cursor, unlike rewriteEvents.
    std::function<std::vector<SyncCommandRow>(std::vector<SyncCommandRow>)> rewriteCommands;

private:
    // Copies the gate while holding m_lock and calls the copy after releasing it. A gate may
    // therefore call setGate itself, for example to disarm itself after one failure, without
    // deadlocking, and a concurrent setGate cannot destroy the function while it runs.
    void pass(const char* operation)
    {
        std::function<void(const char*)> gate;
        {
            std::lock_guard lock(m_lock);
            gate = m_gate;
        }
        if (gate)
            gate(operation);
    }

    // Guards m_gate, and is also held while either rewrite hook runs.
    std::mutex m_lock;
    std::function<void(const char*)> m_gate;
};

} // namespace zephra::synctest
