// The stand-in for the host engine: it loads libulmeck.so, offers the host
// interfaces over POSIX files and memory, counts every allocation the module
// makes, and can inject faults (the Nth allocation fails, the Nth read comes
// back short or with nothing, the Nth write, seek or close fails).
//
// Paths: the host's open gets no mode, so the host decides by path. A path
// below the extraction folder is created or truncated, with its parent folders
// made by the host; every other path is opened read-only and is never created
// or truncated, so an input can never be damaged.
//
// Below the extraction folder the host never follows a symbolic link: the
// path is walked one folder at a time with O_NOFOLLOW, so a folder holding
// "src -> /elsewhere" cannot send a member's bytes elsewhere (the folder
// itself may be a link: the caller chose it). Only regular files are opened,
// for reading and for writing, and without waiting: a FIFO would otherwise
// block the open for ever. A refused or failed open leaves its reason, with
// the path, in last_error(), and without it in last_reason().
//
// A host that must never harm a file standing where a member goes turns on
// replace_outputs: an output that would meet a file is then made under a
// temporary name in its folder, and the caller puts it in place (or drops
// it) once it knows how the member ended.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi.h"

namespace ulmhost {

// A file as the module sees it through the host.
struct HostFile {
    int fd = -1;                    // a POSIX file, or
    std::vector<uint8_t>* mem = nullptr;  // bytes in memory (reads and writes)
    bool owns_mem = false;
    bool writable = false;
    uint64_t pos = 0;
    uint64_t written = 0;           // bytes written through this file
    bool sink = false;              // counts writes, keeps nothing
    uint64_t end = 0;               // the furthest byte written
    // The sum of what was written, while every write went on where the
    // last one ended (see TestHost::digest_writes).
    uint32_t (*digest)(uint32_t sum, const uint8_t* bytes, size_t n) = nullptr;
    bool in_order = true;
    uint32_t sum = 0;
    std::string path;               // an output's, for the reason a write failed
    // Read-ahead of a read-only file: readers ask for small pieces (a header,
    // then its data), and one system call per piece would dominate. Two
    // windows, because readers often alternate between two regions (a
    // directory and the records it points at): each keeps its own region
    // instead of both evicting one window. A window grows while its region is
    // read sequentially and drops back to a small size after a jump, so
    // scattered header reads do not pay for a large read each. The buffer is
    // never zero-filled: a refill overwrites what it holds.
    struct Window {
        std::unique_ptr<uint8_t[]> buf;
        uint64_t capacity = 0;  // of buf
        uint64_t held = 0;      // bytes of the file from pos
        uint64_t pos = 0;
        uint64_t size = 0;      // the next refill's size
        uint64_t last_use = 0;
    };
    Window ahead[2];
    uint64_t ahead_clock = 0;
};

struct Faults {
    uint64_t fail_alloc_at = 0;  // 1-based: the Nth allocation answers null
    uint64_t short_read_at = 0;  // the Nth read delivers half of what it asked
    uint64_t fail_read_at = 0;   // the Nth read delivers nothing
    uint64_t fail_write_at = 0;
    uint64_t fail_seek_at = 0;
    uint64_t fail_close_at = 0;
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // What the module is handed.
    host_core_t* core() { return &core_; }
    uint64_t handle() { return reinterpret_cast<uint64_t>(this); }

    // Interface switches.
    void set_io_enabled(bool on) { io_enabled_ = on; }
    void set_svc_enabled(bool on) { svc_enabled_ = on; }
    void set_svc_value(uint64_t v) { svc_value_ = v; }
    void set_file_scope(uint64_t v) { file_scope_ = v; }
    void set_extract_root(const std::string& dir);
    Faults& faults() { return faults_; }

    // Files the host opened itself, for open_file/extract_to_file.
    HostFile* open_read(const std::string& path);       // null when it cannot
    HostFile* open_write(const std::string& path);      // below the extraction folder; creates parents
    // The folder rel (a confined relative path) below the extraction folder,
    // made with its parents where missing, following no link; false with the
    // reason in last_error when it cannot be.
    bool make_folder_below_root(const std::string& rel);
    HostFile* open_memory(const std::vector<uint8_t>& bytes);
    HostFile* open_memory_out();                         // collects writes
    HostFile* open_sink();                               // counts writes only
    void close(HostFile* f);

    // Allocation accounting.
    uint64_t live_allocations() const { return live_; }
    uint64_t live_bytes() const { return live_bytes_; }
    uint64_t peak_bytes() const { return peak_bytes_; }
    uint64_t allocations() const { return allocs_; }

    // Calls counted, for faults placed at the Nth one (counts only grow).
    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }
    uint64_t seeks() const { return seeks_; }
    // The bytes the write that fail_write_at failed was asked to carry: a
    // failed write of nothing loses nothing.
    uint64_t failed_write_size() const { return failed_write_size_; }
    // Writes to a file the host opened for reading only: the module tried to
    // write outside the extraction folder (or into its input).
    uint64_t refused_writes() const { return refused_writes_; }

    // Property store of interface 0. A property id given a failure answers
    // that code (nonzero) to every get or set of it, and the store keeps
    // what it held.
    std::map<uint32_t, uint32_t>& properties() { return props_; }
    void fail_property_get(uint32_t id, int code = 1) { get_failures_[id] = code; }
    void fail_property_set(uint32_t id, int code = 1) { set_failures_[id] = code; }
    // Every property write in order: (id, value).
    const std::vector<std::pair<uint32_t, uint32_t>>& property_writes() const { return prop_writes_; }
    // The gate of interface 12: its answer, how often it was called and the
    // arguments of the last call. The gate is called without the host's
    // handle, so these are per process; a new host resets them (answer 0).
    static void set_gate_answer(int answer);
    static uint64_t gate_calls();
    struct GateCall {
        uint64_t value = 0;
        uint32_t a = 0, b = 0;
    };
    static GateCall last_gate_call();
    // With a digest given, each file the module opens for writing keeps a
    // sum of the bytes written to it (the function carries a sum, started
    // at 0, over more bytes), so a host can check a member against its
    // stored checksum without reading the file back. What the last file
    // opened for writing held when it was closed:
    using Digest = uint32_t (*)(uint32_t sum, const uint8_t* bytes, size_t n);
    struct WrittenFile {
        uint64_t bytes = 0;  // its size: the furthest byte written
        uint32_t digest = 0;
        bool digest_known = false;  // false without a digest, or when the module wrote out of order
    };
    void digest_writes(Digest fn) { digest_ = fn; }
    const WrittenFile& last_closed_output() const { return last_closed_output_; }

    // Outputs that harm no file. With this on, a file the module opens below
    // the extraction folder is made at its path where nothing stands there,
    // else as ".NAME.ulm-PID-N" in its folder, and what stands at the path
    // stays as it was until the caller settles the output with place_output
    // or drop_output.
    void replace_outputs(bool on) { replace_outputs_ = on; }
    // With replace_outputs on, a path below the extraction folder is an
    // output only while the caller says outputs are expected (around its
    // extraction calls); any other open there reads, as of an archive kept
    // in the folder it is extracted into.
    void expect_outputs(bool on) { outputs_expected_ = on; }
    // A file no output may replace (the input being read): by device and
    // inode, whatever its name.
    void protect_file(const struct stat& st) {
        protected_dev_ = st.st_dev;
        protected_ino_ = st.st_ino;
        protect_ = true;
    }
    struct PendingOutput {
        bool pending = false;    // an output waits to be settled
        bool in_place = false;   // made at its path, where nothing stood
        std::string path;        // the path the module opened
        std::string folder;      // below the extraction folder
        std::string leaf, temp;  // the names in that folder (the same when in place)
    };
    const PendingOutput& pending_output() const { return pending_; }
    // Renames the pending output over its path: where nothing stands, or a
    // regular file (replaced whole, its mode kept). False (and last_error)
    // where a link, a folder, another kind of node or the protected file
    // stands, or the rename fails; the output is then removed.
    bool place_output();
    // Removes the pending output's file.
    void drop_output();
    // True when something (of any kind) stands at the pending output's path
    // besides the output itself.
    bool output_path_taken();
    // The pending output's sum, read back from its file (for a file written
    // out of order); false when it cannot be read whole.
    bool read_back_digest(uint32_t* sum);
    // Where the host writes the whole path of each output it makes
    // (NUL-terminated, emptied once settled), for a signal handler to
    // remove: a fixed buffer, as nothing else is safe there. `hold(true)`
    // is called before an output is made and `hold(false)` once its path
    // stands in the buffer, and again from the moment the path is cleared
    // until the output is renamed or removed: a handler that waits while a
    // hold lasts never finds a file the buffer does not name, nor a name
    // whose file is gone.
    void publish_output_paths(char* buf, size_t capacity, void (*hold)(bool begin) = nullptr) {
        temp_path_buf_ = buf;
        temp_path_cap_ = capacity;
        hold_ = hold;
    }
    // Every output keeps at most its first `bytes` bytes (0: all of them);
    // what the module writes past them is taken and dropped. A host that
    // sets the module's limit one byte above tells a member that ends at
    // the limit (whole) from one that goes on past it (cut).
    void keep_at_most(uint64_t bytes) { keep_at_most_ = bytes; }
    // Every read and write fails once *flag is set (by a signal handler):
    // the module stops at its next call, and the caller can end in order.
    void stop_io_when(const volatile sig_atomic_t* flag) { stop_ = flag; }
    uint64_t opens() const { return opens_; }
    // The path of the last open the module asked for (only the last: an
    // extraction of millions of members opens millions of paths).
    const std::string& last_opened_path() const { return last_opened_; }
    // "PATH: why" for the last open that failed; empty when none has.
    const std::string& last_error() const { return last_error_; }
    // The why of last_error(), without the path.
    const std::string& last_reason() const { return last_reason_; }
    uint64_t error_count() const { return errors_; }

    // Internals used by the interface functions.
    static TestHost* from(uint64_t handle) { return reinterpret_cast<TestHost*>(handle); }
    void* alloc(uint64_t n, bool zero);
    void release(void* p);
    int open_path(host_file_t** out, const char* path);
    int read(HostFile* f, void* buf, uint64_t n, uint64_t* got);
    int write(HostFile* f, const void* buf, uint64_t n, uint64_t* put);
    int seek(HostFile* f, int64_t off, int whence);
    int tell(HostFile* f, int64_t* pos);
    int close_file(HostFile* f);
    bool below_extract_root(const std::string& path) const;
    bool below_root(std::string_view normalized) const;
    // normalized ends at a NUL (the leaf is opened by its address).
    HostFile* open_below_root(std::string_view normalized, const std::string& path);
    int output_folder(std::string_view rel, const std::string& path);
    HostFile* new_output(int fd, const std::string& path);
    HostFile* open_pending_output(int dir, std::string_view folder, const char* leaf, const std::string& path);
    void settled();
    const char* replace_refusal(int dir, const char* leaf, struct stat* st) const;
    void fail(const std::string& path, const std::string& why) {
        last_error_ = path + ": " + why;
        last_reason_ = why;
        ++errors_;
    }

    host_core_t core_;
    host_io_t io_;
    uint8_t svc_[HOST_SVC_SIZE];
    void* gate_[1];
    bool io_enabled_ = true;
    bool svc_enabled_ = true;
    uint64_t svc_value_ = 1;
    uint64_t file_scope_ = 0;
    std::string extract_root_;
    std::string root_;  // extract_root_ normalised, once
    Faults faults_;
    uint64_t allocs_ = 0, live_ = 0, live_bytes_ = 0, peak_bytes_ = 0;
    uint64_t reads_ = 0, writes_ = 0, seeks_ = 0, closes_ = 0, opens_ = 0;
    Digest digest_ = nullptr;
    WrittenFile last_closed_output_;
    bool replace_outputs_ = false;
    bool outputs_expected_ = false;
    bool protect_ = false;
    dev_t protected_dev_ = 0;
    ino_t protected_ino_ = 0;
    PendingOutput pending_;
    uint64_t temps_made_ = 0;
    char* temp_path_buf_ = nullptr;
    size_t temp_path_cap_ = 0;
    void (*hold_)(bool begin) = nullptr;
    uint64_t keep_at_most_ = 0;
    const volatile sig_atomic_t* stop_ = nullptr;
    uint64_t failed_write_size_ = 0, refused_writes_ = 0;
    std::map<uint32_t, uint32_t> props_;
    std::map<uint32_t, int> get_failures_, set_failures_;
    std::vector<std::pair<uint32_t, uint32_t>> prop_writes_;
    std::string last_opened_;
    std::string last_error_;
    std::string last_reason_;
    uint64_t errors_ = 0;
    // The folder the last member went to, kept open: most members land in
    // the folder of the one before, and each walk costs a call per level.
    int folder_fd_ = -1;
    std::string folder_rel_;
};

// The loaded module.
class Module {
public:
    explicit Module(const std::string& path);
    ~Module();
    bool ok() const { return api_ != nullptr; }
    const std::string& error() const { return error_; }
    const module_api_t* api() const { return api_; }
    const module_info_t* info() const { return info_; }
    int abi() const { return abi_; }

private:
    void* dl_ = nullptr;
    const module_api_t* api_ = nullptr;
    const module_info_t* info_ = nullptr;
    int abi_ = 0;
    std::string error_;
};

// Why a file operation failed with errno `err`, in the words the host's
// last_error() uses ("no such file", "no permission", ...).
std::string failure_text(int err);

// Where the module lives: $ULM_MODULE, else the path given at build time.
std::string default_module_path();

}  // namespace ulmhost
