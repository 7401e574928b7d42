// ulm-threads: the module scanned from many threads at once, as an engine
// scans, built with ThreadSanitizer (`./ulm threads`). Every file below the
// folders given is first read on one thread: detected, listed, each member
// extracted into memory (its status, sizes and a digest of its bytes kept),
// and every file whose extension names a stream method decoded by the
// stream decompressor. Then the archive threads and the stream threads do
// the same work at once, three times over:
//   shared    one instance, made on the main thread, serves every thread;
//   own       each thread makes an instance of its own;
//   together  every thread reads the same file at the same moment (a barrier
//             before each file), each with an instance of its own; as many
//             threads as run at once here (at least two, at most the counts
//             asked for): each reads every file, so more threads than cores
//             add time and no overlap.
// Each thread has its own host (the host's calls for one object come from
// one thread at a time, which is all the module asks of a host), and every
// result must equal the one thread's; a module allocation a thread leaves
// live is a failure too. ThreadSanitizer's reports stop the run.
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/drive_common.h"
#include "host/test_host.h"
#include "abi.h"

namespace {

struct Options {
    unsigned archive_threads = 8;
    unsigned stream_threads = 3;
    uint64_t limit = 8u << 20;  // per member: keeps the bombs among the fixtures cheap
    std::vector<std::string> roots;
};

// ---- what one reading gives ---------------------------------------------------

uint64_t digest(const std::vector<uint8_t>& b) { return ulmhost::fnv1a(b.data(), b.size()); }

struct MemberResult {
    std::string name;
    uint64_t size = 0, packed = 0, out_size = 0, out_digest = 0;
    uint32_t kind = 0, flags = 0, crc = 0;
    int status = 0, rc = 0;
    bool operator==(const MemberResult&) const = default;
};

struct FileResult {
    int err = 0;
    uint32_t type = 0;
    int end = 0;
    std::vector<MemberResult> members;
    uint64_t live = 0;  // module allocations left live
    bool operator==(const FileResult&) const = default;
};

struct StreamResult {
    int rc = 0, err = 0;
    uint64_t out_size = 0, out_digest = 0, live = 0;
    bool operator==(const StreamResult&) const = default;
};

std::vector<uint8_t> read_all(const std::string& path) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

class Reader {
public:
    Reader(const module_api_t* api, const Options& opt) : api_(api), opt_(opt) {}

    // path read by the module (opened through the host by its path) with
    // every type allowed.
    FileResult archive(ulmhost::TestHost& host, arc_instance_t* inst, const std::string& path) const {
        FileResult r;
        const uint64_t live = host.live_allocations();
        arc_type_desc_t* all = nullptr;
        api_->get_types(inst, &all);
        arc_open_opts_t o{};
        o.version = 1;
        o.size_limit = opt_.limit;
        arc_handle_t* h = api_->open_path(inst, host.core(), host.handle(), path.c_str(), all, &r.err, &r.type, &o);
        if (h) {
            int err = 0;
            for (arc_member_t* m = api_->first_member(h, &err); m; m = api_->next_member(h, &err)) {
                MemberResult mr;
                mr.status = err;
                if (const arc_member_info_t* i = api_->get_member_info(m)) {
                    mr.name.assign(i->name ? i->name : "", i->name ? i->name_len : 0);
                    mr.size = i->size;
                    mr.packed = i->packed;
                    mr.kind = i->kind;
                    mr.flags = i->flags;
                    mr.crc = i->crc;
                }
                ulmhost::HostFile* out = host.open_memory_out();
                mr.rc = api_->extract_to_file(h, m, out);
                mr.out_size = out->mem->size();
                mr.out_digest = digest(*out->mem);
                host.close(out);
                r.members.push_back(std::move(mr));
            }
            r.end = err;
            api_->close(h);
        }
        r.live = host.live_allocations() - live;
        return r;
    }

    // bytes through the stream decompressor, 4 KiB of input offered per
    // call, the output taken 64 KiB at a time.
    StreamResult stream(ulmhost::TestHost& host, arc_instance_t* inst, const std::vector<uint8_t>& bytes,
                        uint32_t method) const {
        StreamResult r;
        const uint64_t live = host.live_allocations();
        strm_t* s = api_->stream_open(inst, host.core(), host.handle(), method, &r.err);
        if (s) {
            std::vector<uint8_t> out(65536), all;
            uint64_t pos = 0;
            for (;;) {
                const uint64_t feed = std::min<uint64_t>(bytes.size() - pos, 4096);
                strm_bufs_t b{bytes.data() + pos, feed, out.data(), out.size()};
                uint64_t used = 0, made = 0;
                r.rc = api_->stream_process(s, &b, &used, &made, &r.err);
                pos += used;
                all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(made));
                // An error, enough output, or a call that moved nothing: the
                // stream's end, or input it wants and there is none.
                if (r.rc < 0 || all.size() >= opt_.limit || (used == 0 && made == 0)) break;
            }
            r.out_size = all.size();
            r.out_digest = digest(all);
            api_->stream_close(s);
        }
        r.live = host.live_allocations() - live;
        return r;
    }

private:
    const module_api_t* api_;
    const Options& opt_;
};

// ---- the inputs ---------------------------------------------------------------------

// Files that are no inputs: the scripts and notes beside the fixtures.
bool is_input(const std::string& name) {
    for (const char* ext : {".sh", ".py", ".md", ".expect"})
        if (name.size() > std::strlen(ext) && name.compare(name.size() - std::strlen(ext), std::string::npos, ext) == 0)
            return false;
    return name != "SOURCE_VERSION" && name[0] != '.';
}

void walk(const std::string& path, std::vector<std::string>& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        out.push_back(path);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (is_input(e->d_name)) names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) walk(path + "/" + n, out);
}

struct Stream {
    std::string path;
    std::vector<uint8_t> bytes;
    uint32_t method;
};

// ---- the run ------------------------------------------------------------------------

class Run {
public:
    Run(const module_api_t* api, const Options& opt) : api_(api), opt_(opt), reader_(api, opt) {
        for (const std::string& root : opt.roots) walk(root, files_);
        for (const std::string& f : files_)
            if (uint32_t m = ulmhost::stream_method_of(f)) streams_.push_back({f, read_all(f), m});
    }

    size_t files() const { return files_.size(); }
    size_t streams() const { return streams_.size(); }

    // The one thread's results, which every later reading must match.
    void reference() {
        ulmhost::TestHost host;
        arc_instance_t* inst = instance(host);
        for (const std::string& f : files_) want_files_.push_back(reader_.archive(host, inst, f));
        for (const Stream& s : streams_) want_streams_.push_back(reader_.stream(host, inst, s.bytes, s.method));
        api_->destroy(inst);
        for (size_t i = 0; i < files_.size(); ++i)
            if (want_files_[i].live) fail("one thread", files_[i], "module allocations left live");
    }

    // Archive threads deal the files among themselves, stream threads go
    // over the stream inputs until the archive threads are done (at least
    // once each); shared: every thread uses the main thread's instance.
    void dealt(bool shared) {
        ulmhost::TestHost main_host;
        arc_instance_t* common = shared ? instance(main_host) : nullptr;
        const char* mode = shared ? "shared instance" : "instance per thread";
        std::atomic<size_t> next{0};
        std::atomic<unsigned> archives_left{opt_.archive_threads};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < opt_.archive_threads; ++t)
            threads.emplace_back([&] {
                loaded();
                ulmhost::TestHost host;
                arc_instance_t* inst = common ? common : instance(host);
                for (size_t i; (i = next++) < files_.size();) check_file(mode, i, reader_.archive(host, inst, files_[i]));
                if (!common) api_->destroy(inst);
                --archives_left;
            });
        for (unsigned t = 0; t < opt_.stream_threads; ++t)
            threads.emplace_back([&, t] {
                loaded();
                ulmhost::TestHost host;
                arc_instance_t* inst = common ? common : instance(host);
                do {
                    for (size_t k = 0; k < streams_.size(); ++k) {
                        const size_t i = (k + t) % streams_.size();  // the threads start apart
                        check_stream(mode, i, reader_.stream(host, inst, streams_[i].bytes, streams_[i].method));
                    }
                } while (archives_left > 0 && !streams_.empty());
                if (!common) api_->destroy(inst);
            });
        for (std::thread& th : threads) th.join();
        if (common) api_->destroy(common);
    }

    // Every archive thread reads each file at the same moment, and every
    // stream thread each stream input.
    void together() {
        const char* mode = "all threads on one file";
        const unsigned a = at_once(opt_.archive_threads), s = at_once(opt_.stream_threads);
        std::barrier archives(a), streams(s);
        std::vector<std::thread> threads;
        lockstep(threads, a, archives, files_.size(),
                 [&](ulmhost::TestHost& host, arc_instance_t* inst, size_t i) {
                     check_file(mode, i, reader_.archive(host, inst, files_[i]));
                 });
        lockstep(threads, s, streams, streams_.size(),
                 [&](ulmhost::TestHost& host, arc_instance_t* inst, size_t i) {
                     check_stream(mode, i, reader_.stream(host, inst, streams_[i].bytes, streams_[i].method));
                 });
        for (std::thread& th : threads) th.join();
    }

    unsigned failures() const { return failures_; }

private:
    // A thread starts as a host's thread may: it loads the module (the same
    // library, counted once more) and asks for its three records.
    void loaded() {
        ulmhost::Module own(ulmhost::default_module_path());
        if (!own.ok() || own.api() != api_) fail("loading", ulmhost::default_module_path(), "not the same module");
    }

    // How many of n threads run at once on the cores this process may use.
    static unsigned at_once(unsigned n) {
        cpu_set_t set;
        unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : n;
        return std::min(n, std::max(2u, cores));
    }

    // n threads, each with a host and an instance of its own, run step for
    // every index below count, all at the same index at once.
    using Step = std::function<void(ulmhost::TestHost&, arc_instance_t*, size_t)>;
    void lockstep(std::vector<std::thread>& threads, unsigned n, std::barrier<>& at, size_t count, Step step) {
        for (unsigned t = 0; t < n; ++t)
            threads.emplace_back([this, &at, count, step] {
                loaded();
                ulmhost::TestHost host;
                arc_instance_t* inst = instance(host);
                for (size_t i = 0; i < count; ++i) {
                    at.arrive_and_wait();
                    step(host, inst, i);
                }
                api_->destroy(inst);
            });
    }

    arc_instance_t* instance(ulmhost::TestHost& host) const {
        int err = 0;
        arc_instance_t* inst = api_->create(host.core(), host.handle(), &err, nullptr);
        if (!inst) {
            std::fprintf(stderr, "ulm-threads: the module made no instance (%d)\n", err);
            std::exit(1);
        }
        return inst;
    }

    void check_file(const char* mode, size_t i, const FileResult& got) {
        const FileResult& want = want_files_[i];
        if (got == want) return;
        std::string why = "differs from one thread's reading";
        if (got.err != want.err || got.type != want.type) {
            why = "opened with " + std::to_string(got.err) + " as type " + std::to_string(got.type) + ", not " +
                  std::to_string(want.err) + " as " + std::to_string(want.type);
        } else if (got.members.size() != want.members.size()) {
            why = std::to_string(got.members.size()) + " members, not " + std::to_string(want.members.size());
        } else if (got.live) {
            why = "module allocations left live";
        } else {
            for (size_t k = 0; k < got.members.size(); ++k)
                if (!(got.members[k] == want.members[k])) {
                    why = "member " + std::to_string(k) + " (" + want.members[k].name + ") differs: extraction " +
                          std::to_string(got.members[k].rc) + " of " + std::to_string(got.members[k].out_size) +
                          " bytes, not " + std::to_string(want.members[k].rc) + " of " +
                          std::to_string(want.members[k].out_size);
                    break;
                }
        }
        fail(mode, files_[i], why);
    }

    void check_stream(const char* mode, size_t i, const StreamResult& got) {
        const StreamResult& want = want_streams_[i];
        if (got == want) return;
        fail(mode, streams_[i].path,
             "decoded with " + std::to_string(got.rc) + "/" + std::to_string(got.err) + " to " +
                 std::to_string(got.out_size) + " bytes, not " + std::to_string(want.rc) + "/" +
                 std::to_string(want.err) + " to " + std::to_string(want.out_size) +
                 (got.live ? " (allocations left live)" : ""));
    }

    void fail(const char* mode, const std::string& path, const std::string& why) {
        std::lock_guard<std::mutex> lock(report_);
        ++failures_;
        std::fprintf(stderr, "ulm-threads: %s: %s: %s\n", mode, path.c_str(), why.c_str());
    }

    const module_api_t* api_;
    const Options& opt_;
    Reader reader_;
    std::vector<std::string> files_;
    std::vector<Stream> streams_;
    std::vector<FileResult> want_files_;
    std::vector<StreamResult> want_streams_;
    std::mutex report_;
    unsigned failures_ = 0;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "ulm-threads: %s\n"
                 "usage: ulm-threads [--archive-threads N] [--stream-threads N] [--limit BYTES] PATH...\n",
                 why);
    std::exit(2);
}

uint64_t number(const char* arg, const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text ? text : "", &end, 10);
    if (!text || !*text || *end) usage((std::string("a count is needed after ") + arg).c_str());
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--archive-threads") {
            opt.archive_threads = static_cast<unsigned>(number(argv[i], next));
            ++i;
        } else if (a == "--stream-threads") {
            opt.stream_threads = static_cast<unsigned>(number(argv[i], next));
            ++i;
        } else if (a == "--limit") {
            opt.limit = number(argv[i], next);
            ++i;
        } else if (a.rfind("--", 0) == 0) {
            usage(("unknown option " + a).c_str());
        } else {
            opt.roots.push_back(a);
        }
    }
    if (opt.roots.empty()) usage("no folder or file to read");
    if (opt.archive_threads == 0) usage("at least one archive thread is needed");

    ulmhost::Module module(ulmhost::default_module_path());
    if (!module.ok()) {
        std::fprintf(stderr, "ulm-threads: %s\n", module.error().c_str());
        return 1;
    }
    Run run(module.api(), opt);
    if (run.files() == 0) usage("no file to read below the paths given");
    std::fprintf(stderr, "ulm-threads: %zu files, %zu of them streams; %u archive and %u stream threads\n",
                 run.files(), run.streams(), opt.archive_threads, opt.stream_threads);
    // Each phase says when it starts as well as when it ends: ./ulm shows
    // these lines, and in a long phase tells the time so far with the
    // phase's name.
    const auto timed = [](const char* what, const std::function<void()>& step) {
        std::fprintf(stderr, "ulm-threads: %s: reading\n", what);
        const auto start = std::chrono::steady_clock::now();
        step();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "ulm-threads: %s: %.1f s\n", what, took.count());
    };
    timed("one thread", [&] { run.reference(); });
    timed("shared instance", [&] { run.dealt(true); });
    timed("instance per thread", [&] { run.dealt(false); });
    timed("all threads on one file", [&] { run.together(); });
    if (run.failures()) {
        std::fprintf(stderr, "ulm-threads: %u readings differed from one thread's\n", run.failures());
        return 1;
    }
    std::fprintf(stderr, "ulm-threads: every reading matched one thread's\n");
    return 0;
}
