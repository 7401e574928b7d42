#include "cli/interrupts.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ulmcli::interrupts {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

const sigset_t& signal_set() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : kSignals) sigaddset(&s, sig);
        return s;
    }();
    return set;
}

volatile sig_atomic_t g_first = 0;
// How deep the main path stands in Holds, and a second signal that came
// inside one. The process has one thread, so the handler runs between two
// of its instructions: it reads a depth the main path has either written
// or not yet, and the main path leaves a Hold (its changes made) before it
// looks for a deferred signal, so none is missed.
volatile sig_atomic_t g_depth = 0;
volatile sig_atomic_t g_deferred = 0;
char g_output[kPathCapacity];

// The folders a second signal removes. The main path only puts a node in
// front, made whole before the one store that links it, so the handler walks
// a complete list whenever it runs; nodes are never freed. The newest come
// first: a folder is noted after the one it is in, so it goes before it.
struct Folder {
    Folder* next;
    char path[1];
};
std::atomic<Folder*> g_folders{nullptr};
static_assert(std::atomic<Folder*>::is_always_lock_free, "the handler reads the list without a lock");

// Only what is safe in a signal handler: unlink, rmdir, _exit.
[[noreturn]] void end_now(int sig) {
    if (g_output[0]) ::unlink(g_output);
    for (Folder* f = g_folders.load(std::memory_order_acquire); f; f = f->next) ::rmdir(f->path);
    ::_exit(exit_status(sig));
}

void on_signal(int sig) {
    if (!g_first) {
        g_first = sig;
        return;
    }
    if (g_depth) {
        g_deferred = sig;
        return;
    }
    end_now(sig);
}

}  // namespace

void install() {
    struct sigaction act {};
    act.sa_handler = on_signal;
    // One handler at a time: a second signal never cuts into the first's.
    act.sa_mask = signal_set();
    act.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &act, nullptr);
    }
    // A write past the file size limit (ulimit -f) is no interrupt: it
    // fails with EFBIG ("File too large") as a full disk fails, and the
    // member or the output is settled as any failed write is. Left to its
    // default, the signal would end the process with the file cut and
    // nothing said.
    ::signal(SIGXFSZ, SIG_IGN);
}

int caught() { return g_first; }

const volatile sig_atomic_t* flag() { return &g_first; }

char* output_path() { return g_output; }

void hold(bool begin) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (begin) {
        g_depth = g_depth + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return;
    }
    g_depth = g_depth - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!g_depth && g_deferred) end_now(g_deferred);
}

void note_folder(const std::string& path) {
    auto* f = static_cast<Folder*>(std::malloc(sizeof(Folder) + path.size()));
    if (!f) return;
    std::memcpy(f->path, path.c_str(), path.size() + 1);
    f->next = g_folders.load(std::memory_order_relaxed);
    g_folders.store(f, std::memory_order_release);
}

}  // namespace ulmcli::interrupts
