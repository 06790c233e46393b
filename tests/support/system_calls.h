// The system calls that a piece of code makes, seen by tracing it with
// ptrace() in a child process: how many there are, and what they were
// given. qemu-user has no ptrace(); there the code cannot be traced.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

namespace vostrel_test {

// One system call: its number, its arguments, and for rt_sigtimedwait()
// the time it was given to wait (none for a null pointer).
struct SystemCall {
    long number;
    uint64_t args[6];
    std::optional<timespec> wait;
};

namespace traced {

// The calls that mark where the traced code begins and ends: a close() of
// a descriptor that no process has.
constexpr long kMarkerDescriptor = -7346;
inline void Mark() { syscall(SYS_close, kMarkerDescriptor); }
inline bool IsMark(const __ptrace_syscall_info &info) {
    return info.entry.nr == static_cast<uint64_t>(SYS_close) &&
           info.entry.args[0] == static_cast<uint64_t>(kMarkerDescriptor);
}
// The child's exit status when it cannot be traced.
constexpr int kCannotTrace = 3;

}  // namespace traced

// Runs body in a child process that is traced, and gives the system calls
// that body made, in order; nothing where the machine cannot trace.
inline std::optional<std::vector<SystemCall>> SystemCallsOf(const std::function<void()> &body) {
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(traced::kCannotTrace);
        raise(SIGSTOP);
        traced::Mark();
        body();
        traced::Mark();
        _exit(0);
    }
    int status = 0;
    // A child that cannot be traced has exited.
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return std::nullopt;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    std::vector<SystemCall> calls;
    int marks = 0;
    int signal = 0;
    bool ended = false;
    while (!ended) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0 || waitpid(child, &status, 0) != child) break;
        ended = WIFEXITED(status) || WIFSIGNALED(status);
        signal = 0;
        if (ended) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // the child's own signal, passed on
            continue;
        }
        __ptrace_syscall_info info = {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            continue;
        }
        if (traced::IsMark(info)) {
            marks++;
            continue;
        }
        if (marks != 1) continue;
        SystemCall call = {static_cast<long>(info.entry.nr), {}, std::nullopt};
        for (int i = 0; i < 6; i++) call.args[i] = info.entry.args[i];
        if (call.number == SYS_rt_sigtimedwait && call.args[2] != 0) {
            timespec wait = {};
            const iovec local = {&wait, sizeof wait};
            const iovec remote = {reinterpret_cast<void *>(call.args[2]), sizeof wait};
            if (process_vm_readv(child, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof wait)) call.wait = wait;
        }
        calls.push_back(call);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (marks < 2) return std::nullopt;
    return calls;
}

}  // namespace vostrel_test
