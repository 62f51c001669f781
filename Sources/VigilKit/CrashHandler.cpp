/*
 * Installs a crash reporter that writes one JSON report per process when a fatal signal arrives.
 * install does everything that allocates in advance: it opens a ".pending" file, builds the report
 * header, records the loaded modules, warms up backtrace and sets an alternate stack, the signal
 * handlers and a terminate handler. On a signal, handleSignal writes the report through a fixed
 * buffer into the already open descriptor, syncs it, renames it to its final ".ips" name, restores
 * the previous dispositions and raises the signal again so the process still dies of it. The
 * module table is double buffered: collectModules fills the spare copy and publishes its index,
 * which the handler loads once. uninstall, also run at normal exit, closes and deletes the unused
 * pending file.
 */
#include "VigilKit/CrashHandler.h"

#include "VigilKit/ElfBuildID.h"

#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/UUID.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace zephra {

namespace {

// Each of these signals has its previous disposition saved in g_previous at install and put back
// before the signal is raised again.
constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };
// Once a table holds this many modules, collectModule stops the walk; frames in modules beyond
// that are written as absolute addresses.
constexpr std::size_t maxModules = 512;
constexpr int maxFrames = 128;

// Fixed-size arrays only, so the handler reads a module without allocating; buildID holds up to 32
// bytes as 64 hex digits plus a terminator.
struct Module {
    std::uintptr_t base = 0;  // load bias: an address minus this is the offset in the file's layout
    std::uintptr_t start = 0; // lowest and highest address of its loaded segments
    std::uintptr_t end = 0;
    char name[256] {};
    char buildID[65] {};
};

struct ModuleTable {
    std::size_t count = 0;
    Module modules[maxModules];
};

// Two tables: a refresh fills the one not in use, then publishes it.
ModuleTable g_tables[2];
// Stays -1 until the first collectModules; a crash before then writes every frame as an absolute
// address and lists no images.
std::atomic<int> g_currentTable { -1 };
// Serialises refreshes; two running at once would both pick the same spare table.
std::mutex g_refreshLock;

std::atomic<bool> g_installed { false };
// Set by the first entry into the handler, so a second fatal signal, from another thread or from
// inside writeReport, skips the report and goes straight to restoring and re-raising.
std::atomic<bool> g_crashing { false };
// Opened at install so the handler needs no open; -1 once the report is written or the handler is
// uninstalled.
int g_fd = -1;
char g_pendingPath[4096];
char g_finalPath[4096];
// The report's opening bytes, already escaped at install; it ends inside the timestamp string,
// which the handler completes.
char g_header[8192];
std::size_t g_headerLength = 0;
char g_executableName[256];
struct sigaction g_previous[NSIG];
std::terminate_handler g_previousTerminate = nullptr;
char g_exceptionText[1024];
// Stored after g_exceptionText is complete, so a handler that sees true reads finished text.
std::atomic<bool> g_hasException { false };
// Lets the handler run when the fault is a stack overflow, where the faulting thread's own stack
// has no room left.
alignas(16) char g_alternateStack[256 * 1024];

// --- Module collection (start-up and refresh; never in the handler) ---

void copyText(char* target, std::size_t capacity, const char* text)
{
    // Truncates to capacity - 1 bytes and always terminates; capacity must be at least 1.
    std::size_t length = std::strlen(text);
    if (length >= capacity)
        length = capacity - 1;
    std::memcpy(target, text, length);
    target[length] = '\0';
}

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void readBuildID(const dl_phdr_info* info, Module& module)
{
    auto id = elfBuildID(info);
    // A longer ID is cut to 32 bytes; an ELF without a build ID gives an empty string.
    std::size_t count = id.size() < 32 ? id.size() : 32;
    for (std::size_t b = 0; b < count; ++b) {
        // High nibble first, so each byte becomes two digits in reading order.
        module.buildID[2 * b] = hex::digit(id[b] >> 4);
        module.buildID[2 * b + 1] = hex::digit(id[b]);
    }
    module.buildID[2 * count] = '\0';
}

// Callback for dl_iterate_phdr; returning 1 ends the walk, returning 0 goes on to the next object.
int collectModule(dl_phdr_info* info, std::size_t, void* data)
{
    auto* table = static_cast<ModuleTable*>(data);
    if (table->count >= maxModules)
        return 1;
    Module& module = table->modules[table->count];
    // Slots are reused across refreshes, so an old entry's name and ID must be cleared first.
    module = Module {};
    module.base = info->dlpi_addr;
    // The module spans its lowest to highest loaded byte: with bias 0x400000, segments at 0x0
    // (size 0x1000) and 0x2000 (size 0x500) give start 0x400000 and end 0x402500.
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        low = start < low ? start : low;
        high = start + header.p_memsz > high ? start + header.p_memsz : high;
    }
    // An object with no PT_LOAD segment occupies no addresses; it is skipped without taking a
    // slot.
    if (high == 0)
        return 0;
    module.start = low;
    module.end = high;
    // The main program is reported with an empty name, so it takes the app name stored at install.
    const char* path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : nullptr;
    copyText(module.name, sizeof module.name, path ? baseName(path) : g_executableName);
    readBuildID(info, module);
    ++table->count;
    return 0;
}

void collectModules()
{
    std::lock_guard guard(g_refreshLock);
    // Picks the table that is not current; the first call, seeing -1, fills table 0. The index is
    // stored only after the table is full.
    int next = g_currentTable.load() == 0 ? 1 : 0;
    g_tables[next].count = 0;
    dl_iterate_phdr(collectModule, &g_tables[next]);
    g_currentTable.store(next);
}

// --- Writing in the handler: a fixed buffer and write(2) ---

struct Output {
    // When full, the buffer is flushed mid-report, so a long report goes out in several writes.
    char buffer[16384];
    std::size_t length = 0;
    int fd = -1;

    void flush()
    {
        writeAll(fd, std::string_view(buffer, length));
        length = 0;
    }
    void put(const char* text, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (length == sizeof buffer)
                flush();
            buffer[length++] = text[i];
        }
    }
    void text(const char* text) { put(text, std::strlen(text)); }
    void character(char c) { put(&c, 1); }
    // Digits are produced least significant first, padded with zeros to width, then emitted in
    // reverse: decimal(7, 2) writes "07".
    void decimal(std::uint64_t value, int width = 0)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (count < width)
            digits[count++] = '0';
        while (count)
            character(digits[--count]);
    }
    // All 16 nibbles are laid out most significant first and printing starts near 16 - width:
    // width 16 always prints an address as 16 digits, width 2 prints byte 0x09 as "09".
    void hexadecimal(std::uint64_t value, int width)
    {
        char out[16];
        for (int i = 15; i >= 0; --i) {
            out[i] = hex::digit(static_cast<unsigned>(value & 15));
            value >>= 4;
        }
        int first = 16 - width;
        while (first > 0 && out[first - 1] != '0')
            --first;
        for (int i = 0; i < 16; ++i) {
            if (i >= first)
                character(out[i]);
        }
    }
    // A JSON string; bytes below 0x20, quotes and backslashes escaped.
    void quoted(const char* text)
    {
        // Bytes from 0x20 upward, including every byte of a multi-byte UTF-8 sequence, pass
        // through unchanged.
        character('"');
        for (const char* at = text; *at; ++at) {
            auto c = static_cast<unsigned char>(*at);
            if (c == '"' || c == '\\') {
                character('\\');
                character(static_cast<char>(c));
            } else if (c < 0x20) {
                this->text("\\u00");
                hexadecimal(c, 2);
            } else {
                character(static_cast<char>(c));
            }
        }
        character('"');
    }
};

// A global rather than a local, so its 16 KiB buffer does not use the alternate stack; one
// instance is enough because g_crashing lets only one entry write.
Output g_output;

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    }
    return "SIGNAL";
}

const char* signalDescription(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Floating point exception";
    case SIGABRT:
        return "Aborted";
    case SIGTRAP:
        return "Trace/breakpoint trap";
    }
    return "Fatal signal";
}

const char* codeName(int signal, int code)
{
    // A code of zero or below means the signal came from user space (kill, tgkill, sigqueue and
    // the like) rather than from a fault.
    if (code <= 0)
        return code == SI_TKILL || code == SI_USER ? "sent by kill" : "sent by the process";
    switch (signal) {
    case SIGSEGV:
        // Codes not listed fall back to the family name alone.
        return code == SEGV_MAPERR ? "SEGV_MAPERR" : code == SEGV_ACCERR ? "SEGV_ACCERR" : "SEGV";
    case SIGBUS:
        return code == BUS_ADRALN ? "BUS_ADRALN" : code == BUS_ADRERR ? "BUS_ADRERR" : code == BUS_OBJERR ? "BUS_OBJERR" : "BUS";
    case SIGFPE:
        return code == FPE_INTDIV ? "FPE_INTDIV" : code == FPE_INTOVF ? "FPE_INTOVF" : "FPE";
    case SIGILL:
        return code == ILL_ILLOPC ? "ILL_ILLOPC" : "ILL";
    }
    return "code";
}

// Reads the interrupted program counter from the signal context; on other architectures, or
// without a context, the result is 0.
std::uintptr_t faultingPC(void* context)
{
    auto* user = static_cast<ucontext_t*>(context);
    if (!user)
        return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(user->uc_mcontext.pc);
#else
    return 0;
#endif
}

// "2026-12-17 02:10:00.12 +0000", from the civil-from-days arithmetic.
void writeTimestamp(Output& out)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t seconds = now.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Counts days from 1 March of year 0, so a leap day falls at the end of a year. Worked for
    // second 0: z = 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, giving
    // day 1, month 1, year 1970.
    std::int64_t z = days + 719468;
    // Rounds toward minus infinity, so days before the epoch fall into the right 400-year era.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t dayOfEra = z - era * 146097;
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t mp = (5 * dayOfYear + 2) / 153;
    std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    out.decimal(static_cast<std::uint64_t>(year), 4);
    out.character('-');
    out.decimal(static_cast<std::uint64_t>(month), 2);
    out.character('-');
    out.decimal(static_cast<std::uint64_t>(day), 2);
    out.character(' ');
    out.decimal(static_cast<std::uint64_t>(secondOfDay / 3600), 2);
    out.character(':');
    out.decimal(static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
    out.character(':');
    out.decimal(static_cast<std::uint64_t>(secondOfDay % 60), 2);
    out.character('.');
    // Hundredths of a second: 123,456,789 ns prints as 12.
    out.decimal(static_cast<std::uint64_t>(now.tv_nsec / 10'000'000), 2);
    out.text(" +0000");
}

// Linear search over half-open ranges [start, end); -1 when the address lies in no module.
int moduleIndex(const ModuleTable& table, std::uintptr_t address)
{
    for (std::size_t i = 0; i < table.count; ++i) {
        if (address >= table.modules[i].start && address < table.modules[i].end)
            return static_cast<int>(i);
    }
    return -1;
}

// Writes two JSON lines: the header, closed here with the time, then the body with the exception,
// termination, faulting thread with frames, and image list. The file is synced and closed before
// the rename, so a file with the final name always holds a complete report.
void writeReport(int signal, siginfo_t* info, void* context)
{
    Output& out = g_output;
    // The buffer may hold bytes from nowhere else, but it starts empty so nothing from before the
    // crash leaks into the report.
    out.fd = g_fd;
    out.length = 0;
    out.put(g_header, g_headerLength);
    writeTimestamp(out);
    out.text("\"}\n");

    std::uintptr_t pc = faultingPC(context);
    auto address = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
    int code = info ? info->si_code : 0;
    out.text("{\"exception\":{\"type\":");
    out.quoted(signalName(signal));
    out.text(",\"subtype\":\"");
    if (signal == SIGABRT) {
        // A SIGABRT raised after recordTerminate carries the uncaught exception's description; a
        // plain abort gets a fixed text.
        if (g_hasException.load()) {
            out.text("terminate: ");
            // Escape by hand: the exception text came from outside.
            for (const char* at = g_exceptionText; *at; ++at) {
                auto c = static_cast<unsigned char>(*at);
                if (c == '"' || c == '\\') {
                    out.character('\\');
                    out.character(static_cast<char>(c));
                } else if (c < 0x20) {
                    out.text("\\u00");
                    out.hexadecimal(c, 2);
                } else {
                    out.character(static_cast<char>(c));
                }
            }
        } else {
            out.text("abort() called");
        }
    } else {
        // Fault signals name their si_code and the faulting address as 16 hex digits.
        out.text(codeName(signal, code));
        out.text(" at 0x");
        out.hexadecimal(address, 16);
    }
    out.text("\"},\"termination\":{\"namespace\":\"SIGNAL\",\"code\":");
    out.decimal(static_cast<std::uint64_t>(signal));
    out.text(",\"indicator\":");
    out.quoted(signalDescription(signal));
    out.text("},\"faultingThread\":0,\"threads\":[{\"id\":");
    out.decimal(static_cast<std::uint64_t>(syscall(SYS_gettid)));
    char threadName[17] {};
    // The kernel's thread name fits in 16 bytes with its terminator; the zeroed 17-byte buffer
    // keeps it terminated.
    prctl(PR_GET_NAME, threadName, 0, 0, 0);
    out.text(",\"name\":");
    out.quoted(threadName);
    out.text(",\"triggered\":true,\"frames\":[");

    void* frames[maxFrames];
    int count = backtrace(frames, maxFrames);
    // Start at the faulting instruction: drop the handler's own frames.
    int first = 0;
    // Frames before the one equal to the program counter belong to the handler and the signal
    // trampoline; if none matches, first becomes -1.
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
            first = i;
            break;
        }
        if (i == count - 1)
            first = -1;
    }
    // Loaded once, so the frames and the image list use the same table even if a refresh publishes
    // another meanwhile.
    int tableIndex = g_currentTable.load();
    const ModuleTable* table = tableIndex >= 0 ? &g_tables[tableIndex] : nullptr;
    bool comma = false;
    auto writeFrame = [&](std::uintptr_t frame) {
        if (comma)
            out.character(',');
        comma = true;
        // Inside a module, the offset is relative to its load bias; outside, the absolute address
        // is written with no imageIndex.
        int index = table ? moduleIndex(*table, frame) : -1;
        out.character('{');
        if (index >= 0) {
            out.text("\"imageIndex\":");
            out.decimal(static_cast<std::uint64_t>(index));
            out.text(",\"imageOffset\":");
            out.decimal(frame - table->modules[index].base);
        } else {
            out.text("\"imageOffset\":");
            out.decimal(frame);
        }
        out.character('}');
    };
    // When the program counter was not found among the frames, it is written first and the first
    // two backtrace frames are skipped: with 10 frames, pc then frames 2 to 9.
    if (first < 0 && pc)
        writeFrame(pc);
    for (int i = first < 0 ? (count > 2 ? 2 : count) : first; i < count; ++i)
        writeFrame(reinterpret_cast<std::uintptr_t>(frames[i]));
    out.text("]}],\"usedImages\":[");
    // Images are listed in table order, so each frame's imageIndex is a position in this list.
    if (table) {
        for (std::size_t i = 0; i < table->count; ++i) {
            const Module& module = table->modules[i];
            if (i)
                out.character(',');
            out.text("{\"name\":");
            out.quoted(module.name);
            out.text(",\"uuid\":");
            out.quoted(module.buildID);
            out.text(",\"base\":");
            out.decimal(module.base);
            out.character('}');
        }
    }
    out.text("]}\n");
    out.flush();
    fsync(g_fd);
    close(g_fd);
    g_fd = -1;
    // Written while the descriptor is still -1 and the handler cannot run again, so the report
    // keeps its final name.
    rename(g_pendingPath, g_finalPath);
}

void restorePrevious(int signal)
{
    struct sigaction previous = g_previous[signal];
    // An ignored fault would re-execute and fault forever, so an ignoring disposition becomes the
    // default one, which kills.
    if (previous.sa_handler == SIG_IGN)
        previous.sa_handler = SIG_DFL;
    sigaction(signal, &previous, nullptr);
}

void handleSignal(int signal, siginfo_t* info, void* context)
{
    // The writes and system calls below may change errno; it is put back for the interrupted code.
    int savedErrno = errno;
    // Only the first entry writes, and only while the pending file is still open.
    if (!g_crashing.exchange(true) && g_fd >= 0)
        writeReport(signal, info, context);
    // Every handled signal is restored, not just this one, so another fatal signal during the exit
    // goes to the earlier dispositions.
    for (int handled : handledSignals)
        restorePrevious(handled);
    // Pending until this handler returns, then the earlier disposition acts:
    // the process dies of the same signal. A fault re-executes and faults again.
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal);
    errno = savedErrno;
}

// Runs as the terminate handler: it stores the active exception's type and message for the SIGABRT
// report, then chains to the earlier handler, and aborts if that one returns.
void recordTerminate()
{
    if (std::exception_ptr current = std::current_exception()) {
        const char* mangled = nullptr;
        if (auto* type = abi::__cxa_current_exception_type())
            mangled = type->name();
        int status = 0;
        // The demangled name is heap-allocated and freed below; if demangling fails, the mangled
        // name is used.
        char* demangled = mangled ? abi::__cxa_demangle(mangled, nullptr, nullptr, &status) : nullptr;
        const char* typeName = demangled ? demangled : (mangled ? mangled : "unknown");
        const char* what = nullptr;
        try {
            // Rethrowing is the only way to reach what(); an exception not derived from
            // std::exception leaves it null.
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
        // Truncated to fit the buffer, at most 1,023 characters.
        std::snprintf(g_exceptionText, sizeof g_exceptionText, "uncaught exception of type %s%s%s", typeName,
            what ? ": " : "", what ? what : "");
        std::free(demangled);
        g_hasException.store(true);
    }
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

bool processIsAlive(pid_t pid)
{
    // Signal 0 only checks for the process; EPERM means it exists under another user, so only
    // ESRCH counts as gone.
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// Files of earlier runs that ended without a crash (or were killed).
void removeStaleFiles(const std::filesystem::path& folder, const std::string& appName)
{
    std::string prefix = "." + appName + "-";
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !name.ends_with(".pending"))
            continue;
        // Strips the prefix and the 8-byte ".pending" suffix: for app name "app",
        // ".app-1234.pending" gives "1234". An empty or non-numeric middle fails the checks below.
        std::string pidText = name.substr(prefix.size(), name.size() - prefix.size() - 8);
        char* parsedEnd = nullptr;
        long pid = std::strtol(pidText.c_str(), &parsedEnd, 10);
        // Files of living processes stay, since each belongs to a running instance whose handler
        // is armed; one named with this process's own pid is left from an earlier run.
        if (parsedEnd && *parsedEnd == '\0' && pid > 0 && (pid == getpid() || !processIsAlive(static_cast<pid_t>(pid)))) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

std::string buildHeader(const CrashHandler::Identity& identity)
{
    std::string header = "{";
    // Values are escaped here, at install, so the handler copies the header unchanged.
    auto member = [&](const char* key, const std::string& value) {
        JSONWriter::appendQuoted(header, key);
        header += ':';
        JSONWriter::appendQuoted(header, value);
        header += ',';
    };
    member("app_name", identity.appName);
    member("bundleID", identity.bundleID);
    member("app_version", identity.version);
    member("build_version", identity.build);
    member("bug_type", "309");
    member("os_version", identity.osVersion);
    // A fresh identifier for each installation, so each report written by this process gets it.
    member("incident_id", UUID::random().upperText());
    header += "\"timestamp\":\"";
    return header;
}

} // namespace

bool CrashHandler::isInstalled()
{
    return g_installed.load();
}

void CrashHandler::refreshModules()
{
    collectModules();
}

bool CrashHandler::install(const std::filesystem::path& folder, const Identity& identity)
{
    // A second install keeps the first one's file and handlers and reports success.
    if (g_installed.load())
        return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return false;
    removeStaleFiles(folder, identity.appName);

    std::string header = buildHeader(identity);
    // The header must leave at least one byte spare in its fixed buffer.
    if (header.size() >= sizeof g_header)
        return false;
    // The pid in the name keeps concurrent instances apart and lets removeStaleFiles tell whose
    // file it is.
    std::string pending = (folder / ("." + identity.appName + "-" + std::to_string(getpid()) + ".pending")).string();
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    // The final name carries the install time, not the crash time.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &utc);
    std::string final = (folder / (identity.appName + "-" + stamp + "-" + std::to_string(getpid()) + ".ips")).string();
    if (pending.size() >= sizeof g_pendingPath || final.size() >= sizeof g_finalPath)
        return false;
    // From here on the empty file exists for the whole run; uninstall deletes it, or the next
    // install's sweep does once this process is gone.
    int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // No step after the open can fail, so every failure above leaves nothing installed.
    g_fd = fd;
    std::memcpy(g_header, header.data(), header.size());
    g_headerLength = header.size();
    copyText(g_pendingPath, sizeof g_pendingPath, pending.c_str());
    copyText(g_finalPath, sizeof g_finalPath, final.c_str());
    copyText(g_executableName, sizeof g_executableName, identity.appName.c_str());
    // After the app name is copied, because collectModule falls back to it for the main program.
    collectModules();

    // The first unwind loads the unwinder's library and allocates: do it now.
    void* warmUp[4];
    backtrace(warmUp, 4);

    stack_t stack {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    // sigaltstack applies only to the calling thread; other threads run the handler on their own
    // stacks.
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The signal being handled stays blocked while the handler runs, which keeps the re-raised
    // signal pending until it returns.
    sigemptyset(&action.sa_mask);
    for (int signal : handledSignals)
        sigaction(signal, &action, &g_previous[signal]);
    g_previousTerminate = std::set_terminate(recordTerminate);
    g_installed.store(true);

    static std::once_flag atExit;
    // Registered once even across reinstalls, so a normal exit removes the pending file and only
    // crashed or killed runs leave one.
    std::call_once(atExit, [] { std::atexit(CrashHandler::uninstall); });
    return true;
}

void CrashHandler::uninstall()
{
    // The exchange makes repeated calls do nothing.
    if (!g_installed.exchange(false))
        return;
    for (int signal : handledSignals)
        sigaction(signal, &g_previous[signal], nullptr);
    std::set_terminate(g_previousTerminate);
    // After a crash report the descriptor is already -1, so the renamed report is kept.
    if (g_fd >= 0) {
        close(g_fd);
        g_fd = -1;
        unlink(g_pendingPath);
    }
}

} // namespace zephra
