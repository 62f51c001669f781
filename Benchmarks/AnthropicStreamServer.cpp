// Serves one generated Messages API event stream from memory on 127.0.0.1, to
// every POST /v1/messages, until it is killed. Prints "port <n>" once it
// listens.
//
//   AnthropicStreamServer [megabytes]

#include "AnthropicRecording.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    double megabytes = argc > 1 ? std::atof(argv[1]) : 50;
    const auto recording
        = zephra::benchmarks::makeAnthropicRecording(static_cast<std::size_t>(megabytes * 1024 * 1024));
    const std::string& body = recording.body;

    httplib::Server server;
    server.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& response) {
        // Chunked, as the service sends it; pieces straight from the recording.
        response.set_chunked_content_provider("text/event-stream", [&, offset = std::size_t { 0 }](std::size_t, httplib::DataSink& sink) mutable {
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
    std::printf("port %d\nbytes %zu\nevents %zu\n", port, body.size(), recording.expectedModelEvents());
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
