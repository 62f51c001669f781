/*
 * Test helper that plays the phone's side of sync by launching a Python script once per step. Each
 * call builds a shell command from three parts: the service URL, a state file kept between runs,
 * and that step's arguments. It runs the command with popen and parses its standard output as
 * JSON. send wraps the write-command step, and read replays every event of a session into a Mirror
 * of items and the latest state. Each step is a fresh process, so whatever the phone remembers
 * from one step to the next lives only in the state file.
 */
#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraSync/SyncCommand.h"
#include "ZephraSync/SyncEventPayload.h"
#include "ZephraSync/SyncJSON.h"

#include "ZephraSyncTests/SyncServiceProcess.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zephra::synctest {

// The Python phone (Tests/Peers/sync_phone.py): a second implementation of
// the phone's side, run as a process per step.
class PythonPhone {
public:
    PythonPhone(const SyncServiceProcess& service, std::filesystem::path state)
        : m_service(service.baseURL())
        , m_state(std::move(state))
    {
    }

    // Output that is empty or is not JSON gives an empty JSONValue instead of throwing. The exit
    // status is written only when a pointer is passed, and it is -1 when the script did not exit
    // normally, for example when a signal ended it.
    JSONValue run(const std::vector<std::string>& arguments, int* status = nullptr) const
    {
        std::string command = "python3 " + quoted(peersFolder() + "/sync_phone.py") + " --service " + quoted(m_service)
            + " --state " + quoted(m_state.string());
        for (const auto& argument : arguments)
            command += " " + quoted(argument);
        FILE* pipe = popen(command.c_str(), "r");
        // If popen fails, the caller gets the same empty value as for unparsable output, and
        // status is left untouched.
        if (!pipe)
            return {};
        std::string output;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        const int code = pclose(pipe);
        if (status)
            *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
        try {
            return JSONValue::parse(output);
        } catch (...) {
            return {};
        }
    }

    // Sends one command, sealed and signed on the phone.
    bool send(const std::string& sessionID, std::uint64_t cmdNo, const SyncCommand& command) const
    {
        int status = -1;
        // The command goes out as its JSON encoding turned into hex, so the payload passes through
        // the shell as a plain word.
        run({ "write-command", "--session", sessionID, "--cmd-no", std::to_string(cmdNo), "--payload",
                hex::encode(SyncJSON::encode(command.json())) },
            &status);
        // Success means only that the script exited with 0. The initial -1 makes a failed popen
        // count as failure.
        return status == 0;
    }

    // What the phone would show: every item by id and the last state.
    struct Mirror {
        std::map<std::string, SyncItem> items;
        std::vector<std::string> order;
        std::optional<SyncSessionState> state;
        std::size_t events = 0;
    };
    // A later upsert of an id replaces the stored item but keeps the id's first position in order.
    // A state in a later event replaces the earlier one, and events without a state leave it as it
    // was. A reply with no events array gives an empty mirror with events at 0.
    Mirror read(const std::string& sessionID) const
    {
        Mirror mirror;
        const JSONValue reply = run({ "read-events", "--session", sessionID });
        const auto* events = reply["events"] ? reply["events"]->asArray() : nullptr;
        if (!events)
            return mirror;
        for (const auto& event : *events) {
            const auto payload = SyncJSON::decode<SyncEventPayload>(*hex::decode(*event["payload"]->stringValue()));
            ++mirror.events;
            for (const auto& item : payload.upserts) {
                if (!mirror.items.count(item.id))
                    mirror.order.push_back(item.id);
                mirror.items[item.id] = item;
            }
            if (payload.state)
                mirror.state = payload.state;
        }
        return mirror;
    }

private:
    // Wraps text in single quotes for the shell. An embedded quote becomes '\'' (close, escaped
    // quote, reopen), so it's turns into 'it'\''s'.
    static std::string quoted(const std::string& text)
    {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    std::string m_service;
    std::filesystem::path m_state;
};

} // namespace zephra::synctest
