// Serves one generated model reply from memory on 127.0.0.1, chunked as the
// services send it, until it is killed:
//   anthropic  a Messages API event stream, to every POST /v1/messages
//   gateway    the maker's message gateway's newline-delimited reply, to every
//              POST /api/v1/agent/messages with the bearer "bench-token"
//              (anything else gets the service's 401)
// Prints "port", "bytes" and "events" (the model events a provider makes of
// it) once it listens.
//
//   RecordingStreamServer anthropic|gateway [megabytes]

#include "AnthropicRecording.h"
#include "GatewayRecording.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Served {
    std::string body;
    std::size_t events = 0;
    const char* route;
    const char* contentType;
    std::optional<std::string> authorization; // the one accepted, when checked
};

std::optional<Served> recording(std::string_view kind, std::size_t bytes)
{
    using namespace zephra::benchmarks;
    if (kind == "anthropic") {
        auto made = makeAnthropicRecording(bytes);
        return Served { std::move(made.body), made.expectedModelEvents(), "/v1/messages", "text/event-stream", {} };
    }
    if (kind == "gateway") {
        auto made = makeGatewayRecording(bytes);
        return Served { std::move(made.body), made.events, "/api/v1/agent/messages", "application/x-ndjson",
            "Bearer bench-token" };
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    double megabytes = argc > 2 ? std::atof(argv[2]) : 50;
    auto served = recording(argc > 1 ? argv[1] : "", static_cast<std::size_t>(megabytes * 1024 * 1024));
    if (!served) {
        std::fprintf(stderr, "usage: RecordingStreamServer anthropic|gateway [megabytes]\n");
        return 2;
    }
    const std::string& body = served->body;

    httplib::Server server;
    // As production HTTP servers send. With Nagle's algorithm on, the reply's
    // last small chunk waits for the ACK of the data before it, which a
    // client on a reused connection may delay by 40 ms.
    server.set_tcp_nodelay(true);
    server.Post(served->route, [&](const httplib::Request& request, httplib::Response& response) {
        if (served->authorization && request.get_header_value("Authorization") != *served->authorization) {
            response.status = 401;
            response.set_content(R"({"error":"unauthorized","message":"bad token"})", "application/json");
            return;
        }
        // Pieces straight from the recording.
        response.set_chunked_content_provider(served->contentType,
            [&, offset = std::size_t { 0 }](std::size_t, httplib::DataSink& sink) mutable {
                constexpr std::size_t piece = 64 * 1024;
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                std::size_t length = std::min(piece, body.size() - offset);
                bool written = sink.write(body.data() + offset, length);
                offset += length;
                return written;
            });
    });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot bind to 127.0.0.1\n");
        return 1;
    }
    std::printf("port %d\nbytes %zu\nevents %zu\n", port, body.size(), served->events);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
