// A program that installs the crash handler, leaves a log file and then dies
// the way its argument says, for the tests of crash files read at the next
// launch. Usage: vigil-crash-helper <crash folder> <log file> <mode>
#include "VigilKit/CrashHandler.h"
#include "VigilKit/LogBuffer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Not null, so no sanitizer stops the write before the processor does.
volatile std::uintptr_t invalidAddress = 0x10;

[[gnu::noinline]] void writeThroughNull(volatile int* target)
{
    *target = 42;
}

[[gnu::noinline]] int recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void touchBeyondEndOfFile(const char* folder)
{
    std::string path = std::string(folder) + "/truncated.bin";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0)
        std::exit(3);
    auto* bytes = static_cast<volatile char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (bytes == MAP_FAILED)
        std::exit(3);
    bytes[4096] = 1; // past the end of the file: SIGBUS
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    // Die of the signal itself, whatever a sanitizer's runtime put there.
    for (int signal : { SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP })
        std::signal(signal, SIG_DFL);
    zephra::CrashHandler::Identity identity { "vigil-crash-helper", "org.zephraone.tests", "1.2", "42", "Linux test" };
    if (!zephra::CrashHandler::install(argv[1], identity))
        return 4;
    zephra::LogBuffer logs(500, std::string(argv[2]));
    logs.append(std::string("helper about to ") + argv[3]);
    logs.flushToDisk();

    std::string mode = argv[3];
    if (mode == "segv")
        writeThroughNull(reinterpret_cast<volatile int*>(invalidAddress));
    else if (mode == "abort")
        std::abort();
    else if (mode == "bus")
        touchBeyondEndOfFile(argv[1]);
    else if (mode == "overflow")
        return recurse(0);
    else if (mode == "exception")
        throw std::runtime_error("helper failed on purpose");
    return 0;
}
