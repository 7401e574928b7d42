// The signals by which a user (or the system on their behalf) ends a command
// early: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), kill (SIGTERM), a closed terminal
// (SIGHUP) and a closed pipe on the output (SIGPIPE). `extract` and
// `decompress` take them all alike.
//
// The first one only sets a flag: the command sees it, stops at its next
// step (the host's reads and writes fail from then on), removes what it was
// writing and ends with 128 plus the signal's number. A second one ends the
// process at once, from the handler: it removes the file being written (the
// path published below) and the folders this run made that are empty, the
// newest first, and calls _exit. So that the handler never sees a file that
// is not published yet, or a path published for a file already gone, every
// change of either (making or removing the file, and writing or clearing its
// path) happens inside a Hold: a second signal that comes meanwhile is kept
// until both agree, and acted on when the Hold ends. (A Hold costs two
// stores: masking the signals took two system calls a member, a tenth of
// the time of an archive of small files.)
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace ulmcli::interrupts {

// Installs the handler for every signal above. One ignored from the start
// (a job a shell ran in the background, `nohup`) stays ignored, as the one
// who started the process meant. SIGXFSZ (a write past `ulimit -f`) is
// ignored: that write fails with "File too large" instead.
void install();

// The first signal caught, or 0.
int caught();
// The flag itself, for a host that stops its reads and writes once it is
// set (TestHost::stop_io_when).
const volatile sig_atomic_t* flag();

// The exit status of a command a signal stopped: 128 plus its number, as
// the shell reports a process a signal ended.
inline int exit_status(int sig) { return 128 + sig; }

// The buffer that names the file being written (NUL-terminated, empty when
// none), of kPathCapacity bytes: written and cleared only inside a Hold.
char* output_path();
constexpr size_t kPathCapacity = 4097;  // PATH_MAX and its NUL
// Begins (true) or ends (false) a Hold, for a writer that publishes its
// paths itself (TestHost::publish_output_paths). Holds nest.
void hold(bool begin);

// A folder this run made, or is about to make (it was not there): removed
// by a second signal when it is empty. Call it inside a Hold when the
// folder is made first.
void note_folder(const std::string& path);

// Keeps a second signal's work back while it lives.
class Hold {
public:
    Hold() { hold(true); }
    ~Hold() { hold(false); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

}  // namespace ulmcli::interrupts
