// ulm decompress METHOD IN OUT [--chunk N] [--limit BYTES]: runs a file
// through the module's stream decompressor, feeding N input bytes per call
// (all at once by default). OUT is put in place only at the end (see
// replacing_file.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/interrupts.h"
#include "cli/name_text.h"
#include "cli/replacing_file.h"

namespace ulmcli {

namespace {

struct MethodName {
    uint32_t id;
    const char* name;
};

constexpr uint32_t kGzip = 4;  // the one method whose files may hold several streams

constexpr MethodName kMethods[] = {
    {1, "brotli"}, {2, "zlib"}, {3, "deflate"}, {kGzip, "gzip"}, {5, "base64"}, {6, "copy"}, {7, "lzma"},
};

uint32_t parse_method(const std::string& s) {
    for (const MethodName& m : kMethods)
        if (s == m.name || s == std::to_string(m.id)) return m.id;
    return 0;
}

// The stream interface has error codes of its own. Where one means what the
// archive code of the same number means (11, bad data), the module's text is
// the text, as list and extract print it; the others say what the stream
// interface means by them (its 10 is no unsupported method, but no memory).
std::string stream_error_text(const module_api_t* api, int code) {
    switch (code) {
        case 10: return error_text(api, ARCERR_NO_MEMORY);
        case 11: return error_text(api, ARCERR_BAD_DATA);
        case 12: return "Bad argument.";
        case 14: return "The decoder failed.";
        default: return error_text(api, code);
    }
}

// The input through the host, as the module would read it (so a FIFO or a
// directory is refused the same way for every command), held a window at a
// time: the stream operations take any split, so memory stays flat however
// large the input is.
class Input {
public:
    explicit Input(size_t window) : buf_(window) {}
    ~Input() {
        if (f_) host_.close(f_);
    }
    bool open(const std::string& path) {
        f_ = host_.open_read(path);
        if (!f_) std::fprintf(stderr, "ulm: %s\n", terminal_text(host_.last_error()).c_str());
        return f_ != nullptr;
    }
    // The opened input's status (device and inode, for OUT is IN); false
    // with errno set when it cannot be had.
    bool stat(struct stat* st) const { return ::fstat(f_->fd, st) == 0; }
    // Tops the window up when fewer than `want` bytes are held.
    void fill(size_t want) {
        if (eof_ || end_ - begin_ >= want) return;
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < buf_.size()) {
            uint64_t got = 0;
            host_.read(f_, buf_.data() + end_, buf_.size() - end_, &got);
            end_ += got;
            if (got == 0) {
                eof_ = true;
                break;
            }
        }
    }
    size_t window() const { return buf_.size(); }
    const uint8_t* data() const { return buf_.data() + begin_; }
    size_t held() const { return end_ - begin_; }
    void consume(size_t n) { begin_ += n; }
    bool at_end() const { return eof_ && begin_ == end_; }
    // The bytes not consumed: those held and the rest of the file; *zeros
    // says whether every one of them is 0.
    uint64_t rest(bool* zeros) {
        uint64_t n = 0;
        *zeros = true;
        for (;;) {
            const uint8_t* p = data();
            for (size_t i = 0; i < held() && *zeros; ++i) *zeros = p[i] == 0;
            n += held();
            begin_ = end_ = 0;
            if (eof_) return n;
            fill(buf_.size());
        }
    }

private:
    ulmhost::TestHost host_;
    ulmhost::HostFile* f_ = nullptr;
    std::vector<uint8_t> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

constexpr size_t kInputWindow = 1 << 20;

// True when the bytes not consumed begin a gzip member (its two magic bytes
// and the deflate method).
bool starts_gzip_member(Input& input) {
    static constexpr uint8_t kMagic[] = {0x1f, 0x8b, 0x08};
    input.fill(sizeof kMagic);
    return input.held() >= sizeof kMagic && std::memcmp(input.data(), kMagic, sizeof kMagic) == 0;
}

// What running the input through the stream came to.
struct Decoded {
    int rc = 0;    // the last stream_process answer, or -1 when a reset failed
    int err = 0;   // its error code
    uint64_t pos = 0, total_out = 0, members = 1;
    bool write_failed = false, over_limit = false;
    int write_errno = 0;
};

// Feeds the input to the stream (N bytes a call with --chunk) and writes
// what comes out, up to --limit; a gzip file's members one after another.
Decoded decode(const module_api_t* api, strm_t* strm, uint32_t method, const Options& o, Input& input,
               ReplacingFile& out) {
    Decoded d;
    int& rc = d.rc;
    int err = 0;
    std::vector<uint8_t> obuf(1 << 16);
    for (;;) {
        if (interrupts::caught()) break;
        input.fill(o.chunk ? static_cast<size_t>(o.chunk) : input.window() / 2);
        uint64_t left = input.held();
        uint64_t feed = o.chunk && o.chunk < left ? o.chunk : left;
        strm_bufs_t b{input.data(), feed, obuf.data(), obuf.size()};
        uint64_t used = 0, made = 0;
        rc = api->stream_process(strm, &b, &used, &made, &err);
        input.consume(used);
        d.pos += used;
        // --limit: keep the first `limit` bytes, and stop at the first byte past them.
        if (o.limit && made > o.limit - d.total_out) {
            made = o.limit - d.total_out;
            d.over_limit = true;
        }
        if (made && !out.write(obuf.data(), made)) {
            d.write_failed = true;
            d.write_errno = errno;
        }
        d.total_out += made;
        if (rc < 0 || d.write_failed || d.over_limit) break;
        // 1: nothing more can happen with what we hold; 2 with no input left:
        // the stream wants bytes the file does not have.
        if (rc == 1 && (input.at_end() || used == 0)) {
            // A gzip file may hold several members one after another (what
            // `cat a.gz b.gz` makes): each is decoded, as gzip does.
            if (method != kGzip || !starts_gzip_member(input)) break;
            if (api->stream_reset(strm, &err) != 0) {
                rc = -1;
                break;
            }
            ++d.members;
            continue;
        }
        if (rc == 2 && input.at_end()) break;
    }
    d.err = err;
    return d;
}

}  // namespace

int cmd_decompress(const Options& o) {
    uint32_t method = parse_method(o.args[0]);
    if (!method) {
        std::fprintf(stderr,
                     "ulm: decompress: unknown method %s (1..7, brotli, zlib, deflate, gzip, base64, copy, lzma)\n",
                     terminal_text(o.args[0]).c_str());
        std::fprintf(stderr, "ulm: see ulm decompress --help\n");
        return kUsage;
    }
    // Before OUT's temporary file is made: from here on an interrupt removes it.
    interrupts::install();
    const size_t window = o.chunk > kInputWindow ? static_cast<size_t>(o.chunk) : kInputWindow;
    Input input(window);
    if (!input.open(o.args[1])) return kModuleError;
    struct stat in_st {};
    if (!input.stat(&in_st)) {
        std::fprintf(stderr, "ulm: %s: %s\n", terminal_text(o.args[1]).c_str(), ulmhost::failure_text(errno).c_str());
        return kModuleError;
    }
    const std::string shown_out = terminal_text(o.args[2]);
    ReplacingFile out;
    std::string why;
    switch (out.open(o.args[2], in_st, &why)) {
        case ReplacingFile::Refusal::kNone: break;
        case ReplacingFile::Refusal::kIsInput:
            std::fprintf(stderr, "ulm: decompress: OUT %s is the same file as IN; give another name\n",
                         shown_out.c_str());
            std::fprintf(stderr, "ulm: see ulm decompress --help\n");
            return kUsage;
        case ReplacingFile::Refusal::kDirectory:
            std::fprintf(stderr, "ulm: %s: a directory, not a file\n", shown_out.c_str());
            return kModuleError;
        case ReplacingFile::Refusal::kCannotWrite:
            std::fprintf(stderr, "ulm: %s: cannot write: %s\n", shown_out.c_str(), why.c_str());
            return kModuleError;
    }
    Session s(o);
    if (!s.ok) return kModuleError;
    int err = 0;
    strm_t* strm = s.api()->stream_open(s.inst, s.host.core(), s.host.handle(), method, &err);
    if (!strm) {
        std::fprintf(stderr, "ulm: cannot open the stream: %d %s\n", err, stream_error_text(s.api(), err).c_str());
        return kModuleError;
    }

    const Decoded d = decode(s.api(), strm, method, o, input, out);
    int write_errno = d.write_errno;
    s.api()->stream_close(strm);
    if (const int sig = interrupts::caught()) {
        out.discard();
        std::fprintf(stderr, "ulm: %s: interrupted; %s not written\n", terminal_text(o.args[1]).c_str(),
                     shown_out.c_str());
        return interrupts::exit_status(sig);
    }
    // Bytes after the stream's end are no part of it: a stream that ends
    // early (a changed byte may end it) must not pass for the file, as
    // brotli, xz and gzip -t refuse it too. gzip's own rule keeps one
    // exception: zeros after the last member are a tape's padding.
    uint64_t after_end = 0;
    bool only_zeros = false;
    if (!d.write_failed && !d.over_limit && d.rc >= 0 && d.rc != 2) after_end = input.rest(&only_zeros);
    if (method == kGzip && only_zeros) after_end = 0;
    // A stream that failed leaves OUT as it was: a part of it would pass for
    // the whole. --limit is asked for, and keeps the bytes up to it.
    const bool failed = d.write_failed || d.rc < 0 || d.rc == 2 || after_end != 0;
    const bool put = !failed && out.commit();
    if (!failed && !put) write_errno = errno;
    out.discard();

    if (d.write_failed || (!failed && !put)) {
        std::fprintf(stderr, "ulm: %s: cannot write: %s\n", shown_out.c_str(), ulmhost::failure_text(write_errno).c_str());
        return kModuleError;
    }
    if (d.over_limit) {
        std::fprintf(stderr, "ulm: %s: the stream holds more than --limit %llu bytes; the first %llu written\n",
                     shown_out.c_str(), static_cast<unsigned long long>(o.limit),
                     static_cast<unsigned long long>(d.total_out));
        return kModuleError;
    }
    if (d.rc < 0) {
        const std::string in_member = d.members > 1 ? ", in gzip member " + std::to_string(d.members) : "";
        std::fprintf(stderr, "ulm: %s: %d %s (after %llu bytes in, %llu out%s; %s not written)\n",
                     terminal_text(o.args[1]).c_str(), d.err, stream_error_text(s.api(), d.err).c_str(),
                     static_cast<unsigned long long>(d.pos), static_cast<unsigned long long>(d.total_out),
                     in_member.c_str(), shown_out.c_str());
        return kModuleError;
    }
    if (d.rc == 2) {
        std::fprintf(stderr, "ulm: %s: the input ends inside the stream (truncated?); %s not written\n",
                     terminal_text(o.args[1]).c_str(), shown_out.c_str());
        return kModuleError;
    }
    if (after_end) {
        std::fprintf(stderr, "ulm: %s: %llu bytes after the end of the stream (at byte %llu); %s not written\n",
                     terminal_text(o.args[1]).c_str(), static_cast<unsigned long long>(after_end),
                     static_cast<unsigned long long>(d.pos), shown_out.c_str());
        return kModuleError;
    }
    return kOk;
}

}  // namespace ulmcli
