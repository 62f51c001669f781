#pragma once

#include <filesystem>
#include <string>

namespace zephra {

// Linux writes no crash reports for us: this handler of fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) writes one, in the
// crash report format IPSCrashReader reads, into the folder it scans, then
// re-raises the signal so the process dies as it would have.
//
// Everything the handler needs is prepared at installation: the report file
// is opened under a hidden name, the header text is built, the loaded
// modules and their build ids are collected (dl_iterate_phdr), the unwinder
// is warmed up and an alternate signal stack is set. The handler itself
// allocates nothing and calls only async-signal-safe functions: it writes
// the signal, the faulting address, the thread and the return addresses as
// module offsets with `write(2)`, then renames the file to its ".ips" name.
// Symbols are looked up at the next launch, never in the handler.
class CrashHandler {
public:
    struct Identity {
        std::string appName; // the executable's file name; crash files start with it
        std::string bundleID;
        std::string version;
        std::string build;
        std::string osVersion;
    };

    // Installs once per process; false when the folder or the file cannot be
    // made (the app then runs without crash files). Files of earlier runs
    // that ended without crashing are removed.
    static bool install(const std::filesystem::path& folder, const Identity& identity);
    // Collects the loaded modules again, for libraries loaded after start-up
    // (plug-ins). Not async-signal-safe; call it from a normal thread.
    static void refreshModules();
    // Restores the earlier handlers and removes the unused report file (also
    // run at a normal exit).
    static void uninstall();
    static bool isInstalled();
};

} // namespace zephra
