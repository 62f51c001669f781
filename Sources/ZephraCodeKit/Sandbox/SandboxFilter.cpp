#include "ZephraCodeKit/Sandbox/SandboxFilter.h"

#include "ZephraModelKit/Support/AtomicFile.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

namespace zephra::SandboxFilter {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t nativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t nativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the sandbox filter knows no system-call ABI for this architecture"
#endif

constexpr std::uint32_t offsetOfNumber = offsetof(seccomp_data, nr);
constexpr std::uint32_t offsetOfArchitecture = offsetof(seccomp_data, arch);
// The low 32 bits of an argument (little-endian): the kernel reads ioctl's
// request and socket's family as 32-bit values, so high bits cannot hide them.
constexpr std::uint32_t lowHalfOfArgument(int index)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index);
}

constexpr std::uint32_t deny(int error) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA); }

// Builds the program with symbolic jump targets resolved at the end.
class Assembler {
public:
    using Label = int;
    Label label() { m_labels.push_back(-1); return static_cast<Label>(m_labels.size() - 1); }
    void place(Label label) { m_labels[label] = static_cast<int>(m_code.size()); }

    void load(std::uint32_t offset) { m_code.push_back({ BPF_LD | BPF_W | BPF_ABS, 0, 0, offset }); }
    void returning(std::uint32_t action) { m_code.push_back({ BPF_RET | BPF_K, 0, 0, action }); }
    // To `target` when the accumulator equals `value`, else on.
    void whenEqual(std::uint32_t value, Label target) { jump(BPF_JEQ, value, target, true); }
    // To `target` when the accumulator differs from `value`, else on.
    void whenNotEqual(std::uint32_t value, Label target) { jump(BPF_JEQ, value, target, false); }
    // To `target` when the accumulator is at least `value`, else on.
    void whenAtLeast(std::uint32_t value, Label target) { jump(BPF_JGE, value, target, true); }

    std::string bytes() const
    {
        std::vector<sock_filter> code = m_code;
        for (const auto& jump : m_jumps) {
            auto distance = static_cast<std::uint8_t>(m_labels[jump.target] - static_cast<int>(jump.at) - 1);
            (jump.whenTrue ? code[jump.at].jt : code[jump.at].jf) = distance;
        }
        return std::string(reinterpret_cast<const char*>(code.data()), code.size() * sizeof(sock_filter));
    }

private:
    void jump(std::uint16_t condition, std::uint32_t value, Label target, bool whenTrue)
    {
        m_jumps.push_back({ m_code.size(), target, whenTrue });
        m_code.push_back({ static_cast<std::uint16_t>(BPF_JMP | condition | BPF_K), 0, 0, value });
    }

    std::vector<sock_filter> m_code;
    std::vector<int> m_labels;
    struct Jump {
        std::size_t at;
        Label target;
        bool whenTrue;
    };
    std::vector<Jump> m_jumps;
};

} // namespace

std::string program(bool allowNetwork)
{
    Assembler code;
    auto foreign = code.label();
    auto ioctlCall = code.label();
    auto socketCall = code.label();
    auto notPermitted = code.label();
    auto accessDenied = code.label();
    auto noSuchCall = code.label();

    code.load(offsetOfArchitecture);
    code.whenNotEqual(nativeArchitecture, foreign);
    code.load(offsetOfNumber);
#if defined(__x86_64__)
    code.whenAtLeast(__X32_SYSCALL_BIT, foreign);
#endif
    code.whenEqual(__NR_ioctl, ioctlCall);
    if (!allowNetwork) {
        code.whenEqual(__NR_socket, socketCall);
        code.whenEqual(__NR_io_uring_setup, noSuchCall);
    }
    code.returning(SECCOMP_RET_ALLOW);

    code.place(ioctlCall);
    code.load(lowHalfOfArgument(1));
    code.whenEqual(TIOCSTI, notPermitted);
    code.whenEqual(TIOCLINUX, notPermitted);
    code.returning(SECCOMP_RET_ALLOW);

    code.place(socketCall);
    code.load(lowHalfOfArgument(0));
    code.whenEqual(AF_UNIX, accessDenied);
    code.returning(SECCOMP_RET_ALLOW);

    code.place(notPermitted);
    code.returning(deny(EPERM));
    code.place(accessDenied);
    code.returning(deny(EACCES));
    code.place(noSuchCall);
    code.returning(deny(ENOSYS));
    code.place(foreign);
    code.returning(SECCOMP_RET_KILL_PROCESS);
    return code.bytes();
}

std::string file(const std::string& folder, bool allowNetwork)
{
    static std::mutex mutex;
    std::string path = folder + (allowNetwork ? "/filter.bpf" : "/filter-offline.bpf");
    std::string bytes = program(allowNetwork);
    std::lock_guard lock(mutex);
    std::string present;
    try {
        present = readFile(path);
    } catch (const std::system_error&) {
    }
    if (present != bytes)
        writeFileAtomically(path, bytes, 0400);
    return path;
}

} // namespace zephra::SandboxFilter
