// The maker's message gateway for the gateway benchmark: serves one generated
// newline-delimited reply from memory on 127.0.0.1 to every authorised POST
// /api/v1/agent/messages (bearer "bench-token"; anything else gets the
// service's 401), until it is killed. Prints "port", "bytes" and "events".
//
//   GatewayStreamServer [megabytes]

#include "GatewayRecording.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    double megabytes = argc > 1 ? std::atof(argv[1]) : 50;
    const auto recording = zephra::benchmarks::makeGatewayRecording(static_cast<std::size_t>(megabytes * 1024 * 1024));
    const std::string& body = recording.body;

    httplib::Server server;
    server.Post("/api/v1/agent/messages", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Authorization") != "Bearer bench-token") {
            response.status = 401;
            response.set_content(R"({"error":"unauthorized","message":"bad token"})", "application/json");
            return;
        }
        response.set_chunked_content_provider("application/x-ndjson",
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
    std::printf("port %d\nbytes %zu\nevents %zu\n", port, body.size(), recording.events);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
