#include "host/test_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ulmhost {

namespace {

// Every allocation carries its size in front, so the host can count bytes.
struct AllocHeader {
    uint64_t size;
    uint64_t magic;
};
constexpr uint64_t kMagic = 0x554C4D414C4C4F43ull;

// Large blocks (a decoder's dictionary, a reader's buffers) are offered to
// the kernel for transparent huge pages: one fault maps 2 MiB instead of
// 4 KiB, and a dictionary read at random misses the TLB far less. Measured
// on an NSIS solid LZMA installer of 37 MB: 2752 page faults become 1219,
// and the extraction's CPU time falls by about 6 %. Where the kernel keeps
// huge pages off the advice does nothing.
constexpr uint64_t kHugePage = 2ull << 20;
constexpr uint64_t kHugeFrom = 2 * kHugePage;
void advise_huge(void* p, uint64_t n) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (a + kHugePage - 1) & ~(kHugePage - 1), to = (a + n) & ~(kHugePage - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

TestHost* host_of(uint64_t handle) { return TestHost::from(handle); }
HostFile* file_of(host_file_t* f) { return static_cast<HostFile*>(f); }

void* get_interface(host_core_t*, uint64_t handle, uint32_t id) {
    TestHost* h = host_of(handle);
    switch (id) {
        case HOST_IFACE_IO: return h->io_enabled_ ? &h->io_ : nullptr;
        case HOST_IFACE_SVC: return h->svc_enabled_ ? h->svc_ : nullptr;
        case HOST_IFACE_GATE: return h->gate_;
        default: return nullptr;
    }
}

uint64_t query(host_core_t*, uint64_t, uint32_t id, uint32_t arg) { return (id == 12 && arg == 3) ? 0x5A17 : 0; }

int io_open(host_core_t*, uint64_t handle, host_file_t** out, const char* path, int, uint64_t) {
    return host_of(handle)->open_path(out, path);
}
int io_close(host_core_t*, uint64_t handle, host_file_t* f) { return host_of(handle)->close_file(file_of(f)); }
int io_read(host_core_t*, uint64_t handle, host_file_t* f, void* buf, uint64_t n, uint64_t* got) {
    return host_of(handle)->read(file_of(f), buf, n, got);
}
int io_write(host_core_t*, uint64_t handle, host_file_t* f, const void* buf, uint64_t n, uint64_t* put) {
    return host_of(handle)->write(file_of(f), buf, n, put);
}
int io_tell(host_core_t*, uint64_t handle, host_file_t* f, int64_t* pos) {
    return host_of(handle)->tell(file_of(f), pos);
}
int io_seek(host_core_t*, uint64_t handle, host_file_t* f, int64_t off, int whence) {
    return host_of(handle)->seek(file_of(f), off, whence);
}
void* io_alloc(host_core_t*, uint64_t handle, uint64_t n) { return host_of(handle)->alloc(n, false); }
void* io_alloc_zero(host_core_t*, uint64_t handle, uint64_t n) { return host_of(handle)->alloc(n, true); }
void io_free(host_core_t*, uint64_t handle, void* p) { host_of(handle)->release(p); }
int io_read_line(host_core_t*, uint64_t handle, host_file_t* f, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    TestHost* h = host_of(handle);
    int i = 0;
    while (i < size - 1) {
        uint8_t c;
        uint64_t got = 0;
        h->read(file_of(f), &c, 1, &got);
        if (!got) break;
        buf[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[i] = 0;
    return i > 0;
}
int io_read_byte(host_core_t*, uint64_t handle, host_file_t* f) {
    uint8_t c;
    uint64_t got = 0;
    host_of(handle)->read(file_of(f), &c, 1, &got);
    return got ? c : -1;
}
int io_write_byte(host_core_t*, uint64_t handle, host_file_t* f, int byte) {
    uint8_t c = static_cast<uint8_t>(byte);
    uint64_t put = 0;
    host_of(handle)->write(file_of(f), &c, 1, &put);
    return byte;
}

[[noreturn]] void forbidden_slot() {
    std::fprintf(stderr, "ulm host: the module called a host slot it must never call\n");
    std::abort();
}

uint64_t svc_value(host_core_t*, uint64_t handle) { return host_of(handle)->svc_value_; }
uint64_t svc_file_scope(host_core_t*, uint64_t handle) { return host_of(handle)->file_scope_; }
int svc_property_set(host_core_t*, uint64_t handle, uint32_t id, uint32_t value) {
    TestHost* h = host_of(handle);
    auto f = h->set_failures_.find(id);
    if (f != h->set_failures_.end()) return f->second;
    h->props_[id] = value;
    h->prop_writes_.emplace_back(id, value);
    return 0;
}
int svc_property_get(host_core_t*, uint64_t handle, uint32_t id, uint32_t* value) {
    TestHost* h = host_of(handle);
    auto f = h->get_failures_.find(id);
    if (f != h->get_failures_.end()) return f->second;
    auto& props = h->props_;
    auto it = props.find(id);
    if (value) *value = it == props.end() ? 0 : it->second;
    return 0;
}

// The gate of interface 12 is called without the host's handle; one host per
// process is what the module's verdict report needs, so its state is the
// process's, kept safe for hosts that scan on several threads at once.
std::atomic<uint64_t> g_gate_calls{0};
std::atomic<int> g_gate_answer{0};
std::mutex g_gate_mutex;
TestHost::GateCall g_gate_last;
int gate(uint64_t value, uint32_t a, uint32_t b) {
    ++g_gate_calls;
    {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        g_gate_last = {value, a, b};
    }
    return g_gate_answer;
}

template <class Fn>
void put_slot(uint8_t* table, size_t offset, Fn fn) {
    std::memcpy(table + offset, &fn, sizeof fn);
}

// Makes the extraction folder itself when it is missing (links followed: the
// caller named it).
bool make_folder(const std::string& dir) {
    std::string path = dir + "/";
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::string failure_text(int err) {
    switch (err) {
        case ENOENT: return "no such file";
        case EACCES:
        case EPERM: return "no permission";
        case EISDIR: return "a directory, not a file";
        case ENOTDIR: return "a part of the path is not a directory";
        case ENXIO: return "a FIFO with no reader, not a file";
        case ENOSPC: return "no space left on device";
        default: return std::strerror(err);
    }
}

namespace {

// What a path that is not a regular file is instead.
std::string not_a_file(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    return "not a regular file";
}

// True when normalize would hand the path back as it stands: no empty, "."
// or ".." part (a leading '/' aside). The paths a host opens mostly are.
bool is_normal(std::string_view path) {
    size_t i = !path.empty() && path[0] == '/' ? 1 : 0;
    if (i == path.size()) return i == 1;
    for (;;) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const size_t n = j - i;
        if (n == 0 || (n == 1 && path[i] == '.') || (n == 2 && path[i] == '.' && path[i + 1] == '.')) return false;
        if (j == path.size()) return true;
        i = j + 1;
    }
}

// Resolves "." and ".." lexically, so the root test cannot be fooled. One
// pass into one string: this runs for every member a host opens, and a
// vector of parts per call was half the instructions of extracting 20,000
// small files.
std::string normalize(std::string_view path) {
    const size_t base = !path.empty() && path[0] == '/' ? 1 : 0;
    std::string out(base, '/');
    out.reserve(path.size());
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            const size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos || cut < base ? base : cut);
        } else if (!part.empty() && part != ".") {
            if (out.size() > base) out += '/';
            out.append(part);
        }
        i = j + 1;
    }
    return out;
}

}  // namespace

namespace {

uint64_t pread_all(int fd, void* buf, uint64_t n, uint64_t pos) {
    uint64_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<uint8_t*>(buf) + done, n - done, static_cast<off_t>(pos + done));
        if (r <= 0) break;
        done += static_cast<uint64_t>(r);
    }
    return done;
}

constexpr uint64_t kAheadMin = 4 * 1024;
// Reads of kDirectRead and more bypass the windows, so a window serves
// pieces below 64 KiB: at 256 KiB a sequential reader makes a system call
// per four or more of them, and a window of 1 MiB (as before) was the largest
// block of a TAR extraction's peak memory for no speed to measure.
constexpr uint64_t kAheadMax = 256 * 1024;
// A read at least this large that the windows do not hold goes straight into
// the caller's buffer: passing it through a window costs a copy and saves no
// system call worth having.
constexpr uint64_t kDirectRead = 64 * 1024;

// ULM_HOST_READ_AHEAD=fixed: the single fixed window the host had before.
bool fixed_read_ahead() {
    static const bool fixed = [] {
        const char* v = std::getenv("ULM_HOST_READ_AHEAD");
        return v && std::strcmp(v, "fixed") == 0;
    }();
    return fixed;
}

// The window to refill for a read at pos: the one whose region ends there
// (a sequential reader goes on with it), else the one used longest ago.
HostFile::Window& window_for_refill(HostFile* f, uint64_t pos) {
    for (auto& w : f->ahead)
        if (w.held && w.pos + w.held == pos) return w;
    return f->ahead[0].last_use <= f->ahead[1].last_use ? f->ahead[0] : f->ahead[1];
}

// Fills w with up to size bytes of the file from pos.
void refill(HostFile* f, HostFile::Window& w, uint64_t size, uint64_t pos) {
    if (w.capacity < size) {
        w.buf.reset(new uint8_t[size]);  // default-initialised: no zero-fill
        w.capacity = size;
    }
    w.held = pread_all(f->fd, w.buf.get(), size, pos);
    w.pos = pos;
}

// Serves small reads from the windows read ahead of the file; larger reads
// go straight to the file.
uint64_t read_ahead(HostFile* f, void* buf, uint64_t n) {
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t done = 0;
    while (done < n) {
        uint64_t pos = f->pos + done;
        bool served = false;
        for (auto& w : f->ahead) {
            if (pos < w.pos || pos >= w.pos + w.held) continue;
            uint64_t k = std::min<uint64_t>(n - done, w.pos + w.held - pos);
            std::memcpy(out + done, w.buf.get() + (pos - w.pos), k);
            done += k;
            w.last_use = ++f->ahead_clock;
            served = true;
            break;
        }
        if (served) continue;
        if (fixed_read_ahead()) {
            // The earlier host: one window of 64 KiB, kept for the benchmark's
            // before-and-after figures.
            if (n - done >= kAheadMax) return done + pread_all(f->fd, out + done, n - done, pos);
            HostFile::Window& one = f->ahead[0];
            refill(f, one, 64 * 1024, pos);
            if (!one.held) break;
            continue;
        }
        if (n - done >= kDirectRead) return done + pread_all(f->fd, out + done, n - done, pos);
        HostFile::Window& w = window_for_refill(f, pos);
        bool sequential = w.held && w.pos + w.held == pos;
        w.size = sequential ? std::min(kAheadMax, std::max(kAheadMin, w.size * 2)) : kAheadMin;
        if (w.size < n - done) w.size = std::min(kAheadMax, n - done);
        refill(f, w, w.size, pos);
        w.last_use = ++f->ahead_clock;
        if (!w.held) break;
    }
    return done;
}

}  // namespace

TestHost::TestHost() {
    core_.reserved = nullptr;
    core_.get_interface = get_interface;
    core_.query = query;
    std::memset(&io_, 0, sizeof io_);
    io_.open = io_open;
    io_.close = io_close;
    io_.read = io_read;
    io_.write = io_write;
    io_.tell = io_tell;
    io_.seek = io_seek;
    for (auto& s : io_.slot6_15) s = forbidden_slot;
    io_.slot20 = forbidden_slot;
    io_.alloc = io_alloc;
    io_.free = io_free;
    io_.alloc_zero = io_alloc_zero;
    io_.read_line = io_read_line;
    io_.read_byte = io_read_byte;
    io_.write_byte = io_write_byte;
    std::memset(svc_, 0, sizeof svc_);
    for (size_t k = 0; k < 62; ++k) put_slot(svc_, 4 + 8 * k, &forbidden_slot);
    put_slot(svc_, HOST_SVC_VALUE_OFFSET, &svc_value);
    put_slot(svc_, HOST_SVC_FILE_SCOPE_OFFSET, &svc_file_scope);
    put_slot(svc_, HOST_SVC_PROPERTY_SET_OFFSET, &svc_property_set);
    put_slot(svc_, HOST_SVC_PROPERTY_GET_OFFSET, &svc_property_get);
    gate_[0] = reinterpret_cast<void*>(&gate);
    g_gate_answer = 0;
}

void TestHost::set_gate_answer(int answer) { g_gate_answer = answer; }
uint64_t TestHost::gate_calls() { return g_gate_calls; }
TestHost::GateCall TestHost::last_gate_call() {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    return g_gate_last;
}

TestHost::~TestHost() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

void TestHost::set_extract_root(const std::string& dir) {
    extract_root_ = dir;
    root_ = normalize(dir);
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
    folder_rel_.clear();
}

void* TestHost::alloc(uint64_t n, bool zero) {
    ++allocs_;
    if (faults_.fail_alloc_at && allocs_ == faults_.fail_alloc_at) return nullptr;
    if (n > (1ull << 40)) return nullptr;
    auto* h = static_cast<AllocHeader*>(zero ? std::calloc(1, sizeof(AllocHeader) + n)
                                             : std::malloc(sizeof(AllocHeader) + n));
    if (!h) return nullptr;
    if (n >= kHugeFrom) advise_huge(h, sizeof(AllocHeader) + n);
    h->size = n;
    h->magic = kMagic;
    ++live_;
    live_bytes_ += n;
    if (live_bytes_ > peak_bytes_) peak_bytes_ = live_bytes_;
    return h + 1;
}

void TestHost::release(void* p) {
    if (!p) return;
    auto* h = static_cast<AllocHeader*>(p) - 1;
    if (h->magic != kMagic) {
        std::fprintf(stderr, "ulm host: free of a block the host did not allocate\n");
        std::abort();
    }
    h->magic = 0;
    --live_;
    live_bytes_ -= h->size;
    std::free(h);
}

bool TestHost::below_extract_root(const std::string& path) const { return below_root(normalize(path)); }

bool TestHost::below_root(std::string_view normalized) const {
    if (extract_root_.empty()) return false;
    const size_t n = root_.size();
    return normalized.size() > n && normalized.compare(0, n, root_) == 0 && normalized[n] == '/';
}

int TestHost::open_path(host_file_t** out, const char* path) {
    ++opens_;
    if (!out || !path) return -1;
    last_opened_.assign(path);
    // Most paths are normal already and are used as they stand.
    std::string normal_copy;
    std::string_view normalized(last_opened_);
    if (!is_normal(normalized)) {
        normal_copy = normalize(normalized);
        normalized = normal_copy;
    }
    const bool output = below_root(normalized) && (outputs_expected_ || !replace_outputs_);
    HostFile* f = output ? open_below_root(normalized, last_opened_) : open_read(last_opened_);
    if (!f) return -1;
    *out = f;
    return 0;
}

HostFile* TestHost::open_read(const std::string& path) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It
    // changes nothing for the regular files that pass the test below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(path, failure_text(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(path, not_a_file(st.st_mode));
        ::close(fd);
        return nullptr;
    }
    auto* f = new HostFile;
    f->fd = fd;
    return f;
}

// The folder `rel` below the extraction folder, opened one level at a time
// without following links, made where missing. -1 (and last_error) when a
// level is a link or not a folder.
int TestHost::output_folder(std::string_view rel, const std::string& path) {
    if (folder_fd_ >= 0 && rel == folder_rel_) return folder_fd_;
    const std::string& root = root_;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make_folder(root)) fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(path, "the extraction folder " + root + ": " + failure_text(errno));
        return -1;
    }
    std::string walked = root;
    size_t i = 0;
    while (i < rel.size()) {
        size_t slash = rel.find('/', i);
        if (slash == std::string_view::npos) slash = rel.size();
        const std::string part(rel.substr(i, slash - i));
        i = slash + 1;
        walked += '/';
        walked += part;
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd, part.c_str(), flags);
        if (next < 0 && errno == ENOENT && (::mkdirat(fd, part.c_str(), 0755) == 0 || errno == EEXIST))
            next = ::openat(fd, part.c_str(), flags);
        if (next < 0) {
            int err = errno;
            struct stat st {};
            bool link = ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            ::close(fd);
            fail(path, link ? "refused: " + walked + " is a symbolic link"
                            : "cannot make the folder " + walked + ": " + failure_text(err));
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = fd;
    folder_rel_ = rel;
    return fd;
}

bool TestHost::make_folder_below_root(const std::string& rel) {
    return output_folder(rel, root_ + "/" + rel) >= 0;
}

namespace {

// Opens the file leaf in the folder dir for writing, made or truncated.
// O_NOFOLLOW refuses a link in the last place; O_NONBLOCK keeps a FIFO there
// from blocking the open (and has no effect on regular files). A file this
// call made (O_EXCL) is a new regular file and needs no further look; *made
// says so. An extraction mostly makes new files, so this saves the fstat.
int open_leaf(int dir, const char* leaf, bool* made) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::openat(dir, leaf, flags | O_EXCL, 0644);
    *made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::openat(dir, leaf, flags, 0644);
    return fd;
}

}  // namespace

HostFile* TestHost::open_write(const std::string& path) {
    const std::string normalized = normalize(path);
    if (!below_root(normalized)) {
        fail(path, "not below the extraction folder");
        return nullptr;
    }
    return open_below_root(normalized, path);
}

HostFile* TestHost::open_below_root(std::string_view normalized, const std::string& path) {
    // An output its caller left unsettled goes in place, as it would stand
    // had it been written at its path.
    if (pending_.pending) place_output();
    // Views into normalized: the leaf ends where it does, at a NUL.
    const std::string_view rel = normalized.substr(root_.size() + 1);
    const size_t slash = rel.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    const char* leaf = rel.data() + (slash == std::string_view::npos ? 0 : slash + 1);
    const bool cached = folder_fd_ >= 0 && folder == folder_rel_;
    int dir = output_folder(folder, path);
    if (dir < 0) return nullptr;
    if (replace_outputs_) return open_pending_output(dir, folder, leaf, path);
    bool made = false;
    int fd = open_leaf(dir, leaf, &made);
    if (fd < 0 && errno == ENOENT && cached) {
        // The folder kept open was removed since: walk again.
        ::close(folder_fd_);
        folder_fd_ = -1;
        dir = output_folder(folder, path);
        if (dir < 0) return nullptr;
        fd = open_leaf(dir, leaf, &made);
    }
    if (fd < 0) {
        fail(path, errno == ELOOP ? "refused: it is a symbolic link" : failure_text(errno));
        return nullptr;
    }
    struct stat st {};
    if (!made && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        fail(path, "refused: " + not_a_file(st.st_mode));
        ::close(fd);
        return nullptr;
    }
    return new_output(fd, path);
}

HostFile* TestHost::new_output(int fd, const std::string& path) {
    auto* f = new HostFile;
    f->fd = fd;
    f->writable = true;
    f->path = path;
    f->digest = digest_;
    last_closed_output_ = {};  // known again only once this one is closed
    return f;
}

namespace {

// Holds the publisher's signal handling (when it gave a hold) while it lives.
class SignalHold {
public:
    explicit SignalHold(void (*hold)(bool)) : hold_(hold) {
        if (hold_) hold_(true);
    }
    ~SignalHold() {
        if (hold_) hold_(false);
    }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    void (*hold_)(bool);
};

// The temporary name of an output: ".LEAF.ulm-PID-N", or ".ulm-PID-N" where
// that would be longer than a name may be.
void temp_name(const char* leaf, uint64_t n, std::string* name) {
    // getpid is a system call each time: once is enough.
    static const std::string marker = ".ulm-" + std::to_string(::getpid()) + "-";
    const size_t leaf_len = std::strlen(leaf);
    char number[24];
    const int digits = std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(n));
    name->clear();
    if (1 + leaf_len + marker.size() + static_cast<size_t>(digits) <= NAME_MAX) (*name += '.').append(leaf, leaf_len);
    (*name += marker).append(number, static_cast<size_t>(digits));
}

}  // namespace

HostFile* TestHost::open_pending_output(int dir, std::string_view folder, const char* leaf, const std::string& path) {
    // Mostly nothing stands at the path: the output is then made there at
    // once (O_EXCL), as no file of the user's can be harmed, and settling it
    // costs no call. Else under a temporary name beside it; what stands at
    // the path is looked at only when the output is put in place.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const SignalHold hold(hold_);
    int fd = ::openat(dir, leaf, flags, 0644);
    pending_.in_place = fd >= 0;
    if (fd >= 0) pending_.temp = leaf;
    for (int tries = 0; fd < 0 && errno == EEXIST && tries < 100; ++tries) {
        temp_name(leaf, ++temps_made_, &pending_.temp);
        fd = ::openat(dir, pending_.temp.c_str(), flags, 0644);
    }
    if (fd < 0) {
        fail(path, failure_text(errno));
        return nullptr;
    }
    pending_.pending = true;
    pending_.path = path;
    pending_.folder.assign(folder);
    pending_.leaf = leaf;
    if (temp_path_buf_) {
        std::string whole = root_;
        if (!folder.empty()) (whole += '/').append(folder);
        (whole += '/') += pending_.temp;
        const bool fits = whole.size() < temp_path_cap_;
        // Too long to hold whole: nothing, rather than a path to another file.
        std::memcpy(temp_path_buf_, whole.c_str(), fits ? whole.size() + 1 : 0);
        if (!fits) temp_path_buf_[0] = 0;
    }
    return new_output(fd, path);
}

void TestHost::settled() {
    pending_.pending = false;
    if (temp_path_buf_) temp_path_buf_[0] = 0;
}

const char* TestHost::replace_refusal(int dir, const char* leaf, struct stat* st) const {
    if (::fstatat(dir, leaf, st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    if (S_ISLNK(st->st_mode)) return "refused: it is a symbolic link";
    if (S_ISDIR(st->st_mode)) return "refused: a directory, not a file";
    if (!S_ISREG(st->st_mode)) return "refused: not a regular file";
    if (protect_ && st->st_dev == protected_dev_ && st->st_ino == protected_ino_)
        return "refused: it is the archive being read";
    return nullptr;
}

bool TestHost::place_output() {
    if (!pending_.pending) return false;
    const SignalHold hold(hold_);
    settled();
    const PendingOutput& p = pending_;
    if (p.in_place) return true;
    const int dir = output_folder(p.folder, p.path);
    if (dir < 0) return false;
    // Mostly nothing stands at the path, and this one call puts the output
    // there. Else a regular file is replaced whole (keeping its mode, as a
    // file written over would), and anything else stays as it is.
    if (::renameat2(dir, p.temp.c_str(), dir, p.leaf.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    std::string why;
    if (err == EEXIST || err == EINVAL) {  // EINVAL: a file system without the flag
        struct stat st {};
        if (const char* refusal = replace_refusal(dir, p.leaf.c_str(), &st)) {
            why = refusal;
        } else {
            if (st.st_mode) ::fchmodat(dir, p.temp.c_str(), st.st_mode & 07777, 0);
            if (::renameat(dir, p.temp.c_str(), dir, p.leaf.c_str()) == 0) return true;
            err = errno;
        }
    }
    fail(p.path, why.empty() ? failure_text(err) : why);
    ::unlinkat(dir, p.temp.c_str(), 0);
    return false;
}

void TestHost::drop_output() {
    if (!pending_.pending) return;
    const SignalHold hold(hold_);
    settled();
    const int dir = output_folder(pending_.folder, pending_.path);
    if (dir >= 0) ::unlinkat(dir, pending_.temp.c_str(), 0);
}

bool TestHost::output_path_taken() {
    if (!pending_.pending || pending_.in_place) return false;
    const int dir = output_folder(pending_.folder, pending_.path);
    struct stat st {};
    return dir >= 0 && ::fstatat(dir, pending_.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TestHost::read_back_digest(uint32_t* sum) {
    if (!pending_.pending || !digest_) return false;
    const int dir = output_folder(pending_.folder, pending_.path);
    if (dir < 0) return false;
    const int fd = ::openat(dir, pending_.temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::vector<uint8_t> buf(1 << 20);
    uint32_t s = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) s = digest_(s, buf.data(), static_cast<size_t>(n));
    ::close(fd);
    *sum = s;
    return n == 0;
}

HostFile* TestHost::open_memory(const std::vector<uint8_t>& bytes) {
    auto* f = new HostFile;
    f->mem = new std::vector<uint8_t>(bytes);
    f->owns_mem = true;
    return f;
}

HostFile* TestHost::open_memory_out() {
    auto* f = new HostFile;
    f->mem = new std::vector<uint8_t>();
    f->owns_mem = true;
    f->writable = true;
    return f;
}

HostFile* TestHost::open_sink() {
    auto* f = new HostFile;
    f->sink = true;
    f->writable = true;
    return f;
}

void TestHost::close(HostFile* f) {
    if (!f) return;
    if (f->fd >= 0) ::close(f->fd);
    if (f->owns_mem) delete f->mem;
    delete f;
}

int TestHost::close_file(HostFile* f) {
    ++closes_;
    if (f && f->writable && f->fd >= 0) last_closed_output_ = {f->end, f->sum, f->digest && f->in_order};
    if (faults_.fail_close_at && closes_ == faults_.fail_close_at) {
        close(f);
        return -1;
    }
    if (!f || !f->writable || f->fd < 0) {
        close(f);
        return 0;
    }
    // A file system may report a write it could not make only at the close
    // (NFS, a quota): the module answers that as a failed write. EINTR
    // leaves the descriptor closed on Linux, and tells nothing of the bytes.
    const int fd = f->fd;
    f->fd = -1;
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    if (!closed) fail(f->path, failure_text(errno));
    close(f);
    return closed ? 0 : -1;
}

int TestHost::read(HostFile* f, void* buf, uint64_t n, uint64_t* got) {
    ++reads_;
    if (got) *got = 0;
    if (!f || !buf || (stop_ && *stop_)) return -1;
    if (faults_.short_read_at && reads_ == faults_.short_read_at) n /= 2;
    if (faults_.fail_read_at && reads_ == faults_.fail_read_at) return -1;
    uint64_t done = 0;
    if (f->mem) {
        if (f->pos < f->mem->size()) {
            done = std::min<uint64_t>(n, f->mem->size() - f->pos);
            std::memcpy(buf, f->mem->data() + f->pos, done);
        }
    } else if (f->fd >= 0) {
        done = f->writable ? pread_all(f->fd, buf, n, f->pos) : read_ahead(f, buf, n);
    }
    f->pos += done;
    if (got) *got = done;
    return done == n ? 0 : -1;
}

int TestHost::write(HostFile* f, const void* buf, uint64_t n, uint64_t* put) {
    ++writes_;
    if (put) *put = 0;
    if (f && buf && !f->writable) ++refused_writes_;
    if (!f || !buf || !f->writable || (stop_ && *stop_)) return -1;
    if (faults_.fail_write_at && writes_ == faults_.fail_write_at) {
        failed_write_size_ = n;
        return -1;
    }
    uint64_t done = 0;
    if (f->sink) {
        done = n;
    } else if (f->mem) {
        if (f->mem->size() < f->pos + n) f->mem->resize(f->pos + n);
        std::memcpy(f->mem->data() + f->pos, buf, n);
        done = n;
    } else {
        // Past keep_at_most the bytes are taken and dropped.
        uint64_t keep = n;
        if (keep_at_most_ && f->writable) keep = f->pos >= keep_at_most_ ? 0 : std::min(n, keep_at_most_ - f->pos);
        while (done < keep) {
            ssize_t w = ::pwrite(f->fd, static_cast<const uint8_t*>(buf) + done, keep - done,
                                 static_cast<off_t>(f->pos + done));
            if (w <= 0) {
                // Why, for the member's line: a full disk says so.
                fail(f->path, w < 0 ? failure_text(errno) : "nothing written");
                break;
            }
            done += static_cast<uint64_t>(w);
        }
        if (done == keep) done = n;
    }
    if (f->digest) {
        if (f->pos != f->written) f->in_order = false;
        else f->sum = f->digest(f->sum, static_cast<const uint8_t*>(buf), done);
    }
    f->pos += done;
    f->end = std::max(f->end, keep_at_most_ && !f->mem && !f->sink ? std::min(f->pos, keep_at_most_) : f->pos);
    f->written += done;
    if (put) *put = done;
    return done == n ? 0 : -1;
}

int TestHost::tell(HostFile* f, int64_t* pos) {
    if (!f || !pos) return -1;
    *pos = static_cast<int64_t>(f->pos);
    return 0;
}

int TestHost::seek(HostFile* f, int64_t off, int whence) {
    ++seeks_;
    if (!f) return -1;
    if (faults_.fail_seek_at && seeks_ == faults_.fail_seek_at) return -1;
    int64_t base;
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = static_cast<int64_t>(f->pos); break;
        case 2: {
            if (f->sink) {
                base = static_cast<int64_t>(f->written);
            } else if (f->mem) {
                base = static_cast<int64_t>(f->mem->size());
            } else {
                struct stat st;
                if (::fstat(f->fd, &st) != 0) return -1;
                base = st.st_size;
            }
            break;
        }
        default: return -1;
    }
    if ((off > 0 && base > INT64_MAX - off) || base + off < 0) return -1;
    f->pos = static_cast<uint64_t>(base + off);
    return 0;
}

Module::Module(const std::string& path) {
    dl_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl_) {
        error_ = ::dlerror();
        return;
    }
    auto abi = reinterpret_cast<int (*)()>(::dlsym(dl_, "module_get_abi_version"));
    auto info = reinterpret_cast<const module_info_t* (*)()>(::dlsym(dl_, "module_get_info"));
    auto api = reinterpret_cast<const module_api_t* (*)()>(::dlsym(dl_, "module_get_api"));
    if (!abi || !info || !api) {
        error_ = "the module lacks one of its three exports";
        return;
    }
    abi_ = abi();
    if (abi_ != 1) {
        error_ = "unexpected ABI version " + std::to_string(abi_);
        return;
    }
    info_ = info();
    api_ = api();
}

Module::~Module() {
    if (dl_) ::dlclose(dl_);
}

std::string default_module_path() {
    if (const char* p = std::getenv("ULM_MODULE")) return p;
#ifdef ULM_MODULE_PATH
    return ULM_MODULE_PATH;
#else
    return "libulmeck.so";
#endif
}

}  // namespace ulmhost
