/*
 * Drives the module through a counting test host, with one fault set for a chosen host call, and
 * records what every step answered as an Outcome. Runner::run() turns the injection into absolute
 * call counts, then hands the input to run_stream() or run_archive(), which lists and extracts in
 * one pass. Breaches visible without a reference, such as unknown codes, live allocations or
 * refused writes, go straight to the problems list. judge() then holds a faulted Outcome against
 * the clean one, and first_difference() words the first point where two outcomes part. Host,
 * module and instance are shared by all runs of a Runner, so each run must leave the faults
 * cleared.
 */
#include "sweep/sweep_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/handle.h"
#include "core/path_confine.h"
#include "core/stream.h"
#include "host/drive_common.h"
#include "support/module_env.h"

namespace sweep {

namespace {

// Output per member: the fixtures are small, and a bomb among them stops
// here as cheaply in every run.
constexpr uint64_t kSizeLimit = 16u << 20;

bool module_code(int rc) { return static_cast<bool>(ulmtest::IsModuleCode(rc)); }

// What is wrong with an archive call's code, or nothing: a code the module
// does not know, or ARCERR_BAD_HANDLE. That one tells a host it misused a
// handle, and this host never does: it opens, lists, extracts what it was
// given and closes, as the module's interface says. A call the host made
// fail (an allocation, a read, a seek, a write) is its trouble, not misuse,
// and is answered with what that trouble is.
std::string code_problem(const std::string& what, int rc) {
    if (!module_code(rc)) return what + " " + std::to_string(rc);
    if (rc == ARCERR_BAD_HANDLE) return what + " 22 (a misused handle), though the host misused none";
    return {};
}

// Adds the finding, if there is one, and lets the caller go on, so a single run can gather several
// problems.
void judge_code(const std::string& what, int rc, std::vector<std::string>* problems) {
    std::string p = code_problem(what, rc);
    if (!p.empty()) problems->push_back(std::move(p));
}

bool stream_code(int err) {
    return err == STRMERR_NO_MEMORY || err == STRMERR_BAD_DATA || err == STRMERR_BAD_ARG || err == STRMERR_FAILED;
}

// Reads what a member left at path into o, and removes it.
void take_output(const char* path, MemberOutcome* o) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so a link the member left is not read
    // through to its target. The link itself stays until empty_folder() clears the directory.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    uint8_t buf[1 << 16];
    uint64_t h = ulmhost::kFnv1aStart;
    for (ssize_t k; (k = ::read(fd, buf, sizeof buf)) > 0;) {
        // The hash is carried from one read to the next, so how the reads happen to split the file
        // has no effect on it.
        h = ulmhost::fnv1a(buf, static_cast<size_t>(k), h);
        o->out_size += static_cast<uint64_t>(k);
    }
    ::close(fd);
    ::unlink(path);
    // Set only once the file was opened: an empty file gets the start value, while a member that
    // left no file keeps the values its outcome was made with.
    o->out_hash = h;
}

// A name for a message: NULs dropped (a UTF-16 name reads as its ASCII),
// other control bytes shown as '?'.
std::string printable(const std::string& name) {
    std::string out;
    // The UTF-16LE bytes 61 00 09 00 62 00 come out as "a?b". The cast to unsigned matters where
    // char is signed: without it, bytes from 0x80 up would compare as negative and turn into '?'.
    for (char c : name)
        if (c) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    return out;
}

std::string in_quotes(const std::string& name) { return "\"" + printable(name) + "\""; }


// Empties the output folder (links in it are removed, never followed): the
// folders one run made must not stand where a later run writes a file of the
// same name.
void empty_folder(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An error in the iteration ends the loop, while one in removing an entry is dropped so that
    // the other entries are still tried. Nothing throws for a file system error here.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// The name a host hands back for the member's file: the bytes up to the
// first NUL, or for a name in UTF-16 or UTF-32 its units below 0x80 (the
// others as '_'), which is enough to place it.
std::string path_name(const arc_member_info_t* mi) {
    // A null charset counts as single bytes, and so does any charset other than the two compared
    // here.
    const char* cs = mi->charset ? mi->charset : "";
    const size_t unit = std::strcmp(cs, "UTF-16LE") == 0 ? 2 : std::strcmp(cs, "UTF-32LE") == 0 ? 4 : 1;
    std::string out;
    // The bound asks for a whole unit, so an odd byte at the end of a UTF-16 name is ignored
    // rather than read past name_len.
    for (size_t i = 0; i + unit <= mi->name_len; i += unit) {
        uint32_t c = 0;
        // Units are put together low byte first: 41 00 gives 0x41 and stays 'A', E9 00 gives 0xE9
        // and becomes '_'. A surrogate pair is two units and so becomes two underscores. Single
        // bytes pass unchanged, even from 0x80 up.
        for (size_t k = 0; k < unit; ++k) c |= static_cast<uint32_t>(static_cast<uint8_t>(mi->name[i + k])) << (8 * k);
        if (c == 0) break;
        out.push_back(unit == 1 ? static_cast<char>(c) : c < 0x80 ? static_cast<char>(c) : '_');
    }
    return out;
}

}  // namespace

const char* fault_name(Fault f) {
    switch (f) {
        case Fault::kNone: return "none";
        case Fault::kAlloc: return "allocation";
        case Fault::kShortRead: return "short read";
        case Fault::kFailedRead: return "failed read";
        case Fault::kSeek: return "seek";
        case Fault::kWrite: return "write";
        case Fault::kReadSeek: return "read and seek";
    }
    return "?";
}

const char* way_name(Way w) { return w == Way::kPath ? "by path" : "through open_file"; }

std::string injection_name(const Injection& at) {
    if (at.fault == Fault::kNone) return "clean run";
    // This fault alone has two positions, n among the reads and m among the seeks, and both are
    // needed to repeat it.
    if (at.fault == Fault::kReadSeek) return "read " + std::to_string(at.n) + " and seek " + std::to_string(at.m);
    return fault_name(at.fault) + (" " + std::to_string(at.n));
}

// The count that an injection's n is numbered within, so the three faults placed on a read share
// one. For kReadSeek this covers n only; m is numbered among the seeks.
uint64_t Calls::of(Fault f) const {
    switch (f) {
        case Fault::kAlloc: return allocs;
        case Fault::kShortRead:
        case Fault::kFailedRead:
        case Fault::kReadSeek: return reads;
        case Fault::kSeek: return seeks;
        case Fault::kWrite: return writes;
        case Fault::kNone: break;
    }
    return 0;
}

namespace {

// The codes that tell what the host failed: a want of memory (or a cap
// met), a read that failed or ended early (a refused seek of the input is
// such a read; one of an output, which a sparse member's writes place, a
// write that failed), a write that failed.
bool of_kind(Fault f, int rc) {
    switch (f) {
        case Fault::kAlloc: return rc == ARCERR_NO_MEMORY || rc == ARCERR_MEMORY_LIMIT;
        case Fault::kShortRead:
        case Fault::kFailedRead: return rc == ARCERR_READ || rc == ARCERR_UNEXPECTED_EOF;
        case Fault::kSeek:
        case Fault::kReadSeek: return rc == ARCERR_READ || rc == ARCERR_UNEXPECTED_EOF || rc == ARCERR_WRITE;
        case Fault::kWrite: return rc == ARCERR_WRITE;
        // With no fault no code is excused, so judge() then reports every code that differs from
        // the clean run's.
        case Fault::kNone: break;
    }
    return false;
}

std::string num(uint64_t v) { return std::to_string(v); }

// The stream decompressor hands over one output: a success (any answer but
// a failure) must be the clean run's, with its bytes; a failure other than
// the clean run's must be the want of memory.
void judge_stream(const Outcome& clean, const Outcome& o, Verdict* v) {
    // An outcome without members is one whose open failed, so its code is in open_err; otherwise
    // run_stream() left the processing error in the member's status.
    auto failed = [](const Outcome& x) { return x.members.empty() ? x.open_err : x.members[0].status; };
    const bool o_failed = o.members.empty() || o.members[0].rc < 0;
    if (o_failed) {
        if (failed(o) != failed(clean) && failed(o) != STRMERR_NO_MEMORY)
            v->problems.push_back("the stream failed with " + std::to_string(failed(o)) +
                                  " where the clean run answered " + std::to_string(failed(clean)));
        return;
    }
    const MemberOutcome& m = o.members[0];
    // Compares the whole member record, not just the bytes, so a success with the right output but
    // another rc is reported too. A clean run that never opened has no member to match, which
    // makes any success here a wrong one.
    if (clean.members.empty() || !(m == clean.members[0])) {
        v->problems.push_back("the stream answered " + std::to_string(m.rc) + " with " + num(m.out_size) +
                              " bytes, other than the clean run's");
        v->wrong_success = true;
    }
}

}  // namespace

// Walks both outcomes in step: the open, the type, each member, then the end of the listing. A
// differing code is accepted if of_kind() ties it to the fault; differing data under a success is
// not. close_rc is not compared here, as run_archive() has already judged it by itself.
Verdict judge(const Outcome& clean, const Outcome& o, Fault f, bool stream) {
    Verdict v;
    if (stream) {
        judge_stream(clean, o, &v);
        return v;
    }
    // The success flag marks the graver kind of finding, where the module claimed to have
    // succeeded but gave something other than the clean run did. A failure with an unfitting code
    // is a problem without that flag.
    auto wrong = [&](std::string what, bool success) {
        v.problems.push_back(std::move(what));
        if (success) v.wrong_success = true;
    };
    auto code = [](int rc) { return std::to_string(rc); };
    if (o.open_err != ARCERR_OK || clean.open_err != ARCERR_OK) {
        // Both opens failed alike, so there are no members to compare. An open that fails only
        // under the fault also ends here, after its code has been checked.
        if (o.open_err == clean.open_err) return v;
        if (o.open_err == ARCERR_OK)
            wrong("the open found type " + num(o.type) + " where the clean run's failed with " + code(clean.open_err),
                  true);
        else if (!of_kind(f, o.open_err))
            wrong("the open answered " + code(o.open_err) + " where the clean run's answered " + code(clean.open_err),
                  false);
        return v;
    }
    if (o.type != clean.type) {
        wrong("the open found type " + num(o.type) + " where the clean run's found " + num(clean.type), true);
        return v;
    }
    for (size_t i = 0; i < o.members.size(); ++i) {
        const MemberOutcome& m = o.members[i];
        const std::string step = "listing step " + num(i + 1);
        if (i >= clean.members.size()) {
            wrong(step + " gave " + in_quotes(m.name) + " past the clean run's " + num(clean.members.size()) +
                      " members",
                  true);
            return v;
        }
        const MemberOutcome& c = clean.members[i];
        // Members are paired by position alone. Once one pair disagrees the later pairs may be
        // shifted, so the comparison stops rather than reporting the same slip for every member
        // that follows.
        if (m.name != c.name || m.kind != c.kind || m.flags != c.flags || m.size != c.size) {
            wrong(step + " gave " + in_quotes(m.name) + " of " + num(m.size) + " bytes where the clean run's gave " +
                      in_quotes(c.name) + " of " + num(c.size),
                  true);
            return v;
        }
        // Unlike a wrong name, a wrong status leaves the pairing intact, so the member's
        // extraction is still compared. A status of 0 where the clean run had a failure counts as
        // a wrong success.
        if (m.status != c.status && !of_kind(f, m.status))
            wrong(step + " answered " + code(m.status) + " where the clean run's answered " + code(c.status),
                  m.status == ARCERR_OK);
        const std::string which = "the extraction of member " + num(i + 1) + " " + in_quotes(m.name);
        const bool same_bytes = m.out_size == c.out_size && m.out_hash == c.out_hash;
        // Equal codes are not enough: two answers of 0 must come with the same size and hash. Two
        // equal failures must match as well, unless the code is one the fault explains.
        if (m.rc == c.rc) {
            // A member that failed with the fault's code may have written less.
            if (!same_bytes && (m.rc == ARCERR_OK || !of_kind(f, m.rc)))
                wrong(which + " answered " + code(m.rc) + " with " + num(m.out_size) +
                          " bytes other than the clean run's " + num(c.out_size),
                      m.rc == ARCERR_OK);
        } else if (m.rc == ARCERR_OK) {
            wrong(which + " answered 0 where the clean run's answered " + code(c.rc), true);
        } else if (!of_kind(f, m.rc)) {
            wrong(which + " answered " + code(m.rc) + " where the clean run's answered " + code(c.rc), false);
        }
    }
    const std::string listed = " after " + num(o.members.size()) + " of the clean run's " +
                               num(clean.members.size()) + " members";
    // A shorter listing has to end with a code that owns up to the fault. If the clean run listed
    // 5 members and this one stops after 2 with ARCERR_OK, the host would take the archive as
    // complete, hence a wrong success.
    if (o.members.size() < clean.members.size()) {
        if (o.end_status == ARCERR_OK) wrong("the listing ended with 0" + listed, true);
        else if (!of_kind(f, o.end_status)) wrong("the listing ended with " + code(o.end_status) + listed, false);
    } else if (o.end_status != clean.end_status) {
        if (o.end_status == ARCERR_OK)
            wrong("the listing ended with 0 where the clean run's ended with " + code(clean.end_status), true);
        else if (!of_kind(f, o.end_status))
            wrong("the listing ended with " + code(o.end_status) + " where the clean run's ended with " +
                      code(clean.end_status),
                  false);
    }
    return v;
}

// Meant for two outcomes already known to differ: whatever the earlier tests do not find is put
// down to the close code, so equal outcomes would yield a line such as "close 0 became 0".
std::string first_difference(const Outcome& a, const Outcome& b) {
    if (a.type != b.type) return "type " + std::to_string(a.type) + " became " + std::to_string(b.type);
    if (a.open_err != b.open_err)
        return "open code " + std::to_string(a.open_err) + " became " + std::to_string(b.open_err);
    // Compares the members both have before their counts, so a changed member is named in
    // preference to a mere difference in number. Members are numbered from 0 here, while judge()
    // counts from 1.
    const size_t n = a.members.size() < b.members.size() ? a.members.size() : b.members.size();
    for (size_t i = 0; i < n; ++i) {
        const MemberOutcome& x = a.members[i];
        const MemberOutcome& y = b.members[i];
        if (x == y) continue;
        std::string at = "member " + std::to_string(i) + " " + in_quotes(x.name) + ": ";
        if (x.name != y.name) return at + "named " + in_quotes(y.name);
        if (x.status != y.status) return at + "status " + std::to_string(x.status) + " became " + std::to_string(y.status);
        if (x.rc != y.rc) return at + "extraction " + std::to_string(x.rc) + " became " + std::to_string(y.rc);
        if (x.out_size != y.out_size || x.out_hash != y.out_hash)
            return at + "output of " + std::to_string(x.out_size) + " bytes became other " +
                   std::to_string(y.out_size) + " bytes";
        return at + "kind, flags or size differ";
    }
    if (a.members.size() != b.members.size())
        return std::to_string(a.members.size()) + " members became " + std::to_string(b.members.size());
    if (a.end_status != b.end_status)
        return "end status " + std::to_string(a.end_status) + " became " + std::to_string(b.end_status);
    return "close " + std::to_string(a.close_rc) + " became " + std::to_string(b.close_rc);
}

// Each step needs the one before: the instance is made through the module's interface and given
// the host's core and handle. A failure leaves its reason in error_ and returns early, without an
// instance.
Runner::Runner(std::string out_dir) : out_dir_(std::move(out_dir)) {
    host_ = std::make_unique<ulmhost::TestHost>();
    host_->set_extract_root(out_dir_);
    module_ = std::make_unique<ulmhost::Module>(ulmhost::default_module_path());
    if (!module_->ok()) {
        error_ = module_->error();
        return;
    }
    api_ = module_->api();
    arc_instance_opts_t io{};
    io.version = 1;
    io.size_limit = kSizeLimit;
    int err = 0;
    inst_ = api_->create(host_->core(), host_->handle(), &err, &io);
    if (!inst_) {
        error_ = "no instance: " + std::to_string(err);
        return;
    }
    // The list of types is kept for the Runner's life, as detect() and both ways of opening pass
    // it on and types() walks it.
    api_->get_types(inst_, &all_);
}

Runner::~Runner() {
    if (inst_) api_->destroy(inst_);
}

// Needs an instance, so the caller checks ok() first, as add_typed() does. The error code is
// dropped: a file whose detection fails is known only by the type returned.
int Runner::detect(const std::string& path) {
    int err = 0;
    return api_->detect_path(inst_, host_->core(), host_->handle(), path.c_str(), all_, &err, nullptr);
}

std::vector<uint32_t> Runner::types() const {
    std::vector<uint32_t> out;
    for (const arc_type_desc_t* d = all_; d; d = d->next) out.push_back(d->type);
    return out;
}

Calls Runner::now() const {
    return {host_->allocations(), host_->reads(), host_->seeks(), host_->writes()};
}

// Runs one input with at most one injection and reports the calls made as differences, so they can
// serve to number later injections. For a stream input the way and member_cap do not affect the
// processing.
Outcome Runner::run(const Input& in, Way way, const Injection& at, size_t member_cap, Calls* calls,
                    std::vector<std::string>* problems) {
    ulmhost::TestHost& h = *host_;
    const Calls before = now();
    const uint64_t live = h.live_allocations();
    const uint64_t refused = h.refused_writes();
    // The counts only grow: the nth call of this run is the host's before + n.
    ulmhost::Faults& f = h.faults();
    // Starts from no faults, so that a position set for an earlier run cannot strike in this one.
    f = {};
    switch (at.fault) {
        // With 500 allocations behind the host and n = 3, the one that fails is number 503, the
        // third of this run.
        case Fault::kAlloc: f.fail_alloc_at = before.allocs + at.n; break;
        case Fault::kShortRead: f.short_read_at = before.reads + at.n; break;
        case Fault::kFailedRead: f.fail_read_at = before.reads + at.n; break;
        case Fault::kSeek: f.fail_seek_at = before.seeks + at.n; break;
        case Fault::kWrite: f.fail_write_at = before.writes + at.n; break;
        case Fault::kReadSeek:
            f.short_read_at = before.reads + at.n;
            f.fail_seek_at = before.seeks + at.m;
            break;
        case Fault::kNone: break;
    }
    Outcome o = in.method ? run_stream(in, problems) : run_archive(in, way, member_cap, problems);
    // Cleared as soon as the run is over: a position it never reached would otherwise fail some
    // later call on the same host, such as one made by detect().
    f = {};
    if (way == Way::kPath) empty_folder(out_dir_);
    const Calls after = now();
    if (calls)
        *calls = {after.allocs - before.allocs, after.reads - before.reads, after.seeks - before.seeks,
                  after.writes - before.writes};
    // Measured after the archive or stream was closed, against the count at the start, so memory
    // the instance already held is not blamed on this run.
    if (h.live_allocations() != live)
        problems->push_back(std::to_string(h.live_allocations() - live) + " allocations left live");
    if (h.refused_writes() != refused) problems->push_back("wrote to a file outside the output folder");
    return o;
}

Outcome Runner::run_archive(const Input& in, Way way, size_t member_cap, std::vector<std::string>* problems) {
    Outcome o;
    // Goes in as the input's own type, which is nonzero for inputs that must be forced, and comes
    // back as the type opened. It is recorded only when the open succeeded.
    uint32_t type = in.type;
    int err = 0;
    arc_handle_t* a = nullptr;
    ulmhost::HostFile* file = nullptr;
    if (way == Way::kPath) {
        a = api_->open_path(inst_, host_->core(), host_->handle(), in.path.c_str(), all_, &err, &type, nullptr);
    } else {
        file = host_->open_read(in.path);
        if (!file) {
            problems->push_back("the host cannot open the input: " + host_->last_error());
            return o;
        }
        a = api_->open_file(inst_, host_->core(), host_->handle(), file, in.path.c_str(), all_, &err, &type,
                            nullptr);
    }
    o.open_err = err;
    if (!a) {
        // No handle together with code 0 would look like success to a caller that reads the code
        // alone, and judge_code() does not object to a 0 that the module knows, so it has a check
        // of its own.
        if (err == 0) problems->push_back("open failed with code 0");
        judge_code("open failed with code", err, problems);
        host_->close(file);
        return o;
    }
    o.type = type;
    int status = 0;
    for (arc_member_t* m = api_->first_member(a, &status); m; m = api_->next_member(a, &status)) {
        // Checked before extracting, so a listing that never ends is cut off with exactly
        // member_cap members recorded. With a cap of 3, the fourth member is what triggers the
        // report.
        if (o.members.size() >= member_cap) {
            problems->push_back("the listing goes on past " + std::to_string(member_cap) + " members");
            break;
        }
        judge_code("listing status", status, problems);
        o.members.push_back(extract(a, m, o.members.size(), status, way, problems));
    }
    // After a full listing this is the code that came with the null member, which tells a proper
    // end from a broken one. After the cap it is merely the status of the member that went over.
    o.end_status = status;
    judge_code("listing ended with", status, problems);
    // The archive is closed before the host file it was opened on, since it reads through that
    // file for as long as it is open.
    o.close_rc = api_->close(a);
    judge_code("close answered", o.close_rc, problems);
    host_->close(file);
    return o;
}

MemberOutcome Runner::extract(arc_handle_t* a, arc_member_t* m, size_t index, int status, Way way,
                              std::vector<std::string>* problems) {
    MemberOutcome r;
    r.status = status;
    const arc_member_info_t* mi = api_->get_member_info(m);
    if (!mi) {
        problems->push_back("a listed member has no information");
        return r;
    }
    // Copied by length, not as a C string: a UTF-16 name has NUL bytes within it and would be cut
    // after its first letter.
    r.name.assign(mi->name, mi->name_len);
    r.kind = mi->kind;
    r.flags = mi->flags;
    r.size = mi->size;
    const std::string which = "member " + in_quotes(r.name) + ": ";
    if (way == Way::kFile) {
        ulmhost::HostFile* out = host_->open_memory_out();
        r.rc = api_->extract_to_file(a, m, out);
        judge_code(which + "extraction answered", r.rc, problems);
        // Size and hash are taken before the output is closed, and whatever the answer was, so a
        // partial output of a failed extraction is recorded too.
        r.out_size = out->mem->size();
        r.out_hash = ulmhost::fnv1a(out->mem->data(), out->mem->size());
        host_->close(out);
        return r;
    }
    std::string name = path_name(mi);
    char path[ARC_NAME_MAX];
    // Works out where the file should land from the same folder and name that the extraction is
    // given below, so that take_output() can find it afterwards.
    path_join_status placed = path_join_confined(path, sizeof path, out_dir_.c_str(), name.c_str());
    // A name that leaves nothing to join is replaced by the member's position from 0, so the first
    // member would become "member-0".
    if (placed == PATH_JOIN_EMPTY) {  // as the command line names it
        name = "member-" + std::to_string(index);
        placed = path_join_confined(path, sizeof path, out_dir_.c_str(), name.c_str());
    }
    // Called even when the name could not be placed: the module's own answer to such a name is
    // part of what is recorded and judged. Only the reading back is skipped then.
    r.rc = api_->extract_to_path(a, m, out_dir_.c_str(), name.c_str());
    judge_code(which + "extraction answered", r.rc, problems);
    // take_output() also removes the file, so a later member of the same name that writes nothing
    // is not credited with these bytes.
    if (placed == PATH_JOIN_OK && r.kind != ARCKIND_DIR) take_output(path, &r);
    return r;
}

Outcome Runner::run_stream(const Input& in, std::vector<std::string>* problems) {
    Outcome o;
    // A stream has no detected type, so its method stands in that field.
    o.type = in.method;
    const std::vector<uint8_t> bytes = ulmtest::read_file(in.path);
    int err = 0;
    strm_t* s = api_->stream_open(inst_, host_->core(), host_->handle(), in.method, &err);
    if (!s) {
        o.open_err = err;
        if (!stream_code(err)) problems->push_back("stream open failed with code " + std::to_string(err));
        return o;
    }
    MemberOutcome r;
    r.out_hash = ulmhost::kFnv1aStart;
    std::vector<uint8_t> window(1 << 16);
    uint64_t pos = 0;
    for (int guard = 0;; ++guard) {
        // Bounds a decompressor that keeps answering without finishing: after 1,048,576 calls the
        // run is reported and ended.
        if (guard == 1 << 20) {
            problems->push_back("the stream makes no end");
            break;
        }
        // Each call is offered all the input not yet used and the whole window again. What was
        // made is hashed before the next call overwrites it.
        strm_bufs_t b{bytes.data() + pos, bytes.size() - pos, window.data(), window.size()};
        uint64_t used = 0, made = 0;
        r.rc = api_->stream_process(s, &b, &used, &made, &err);
        pos += used;
        r.out_hash = ulmhost::fnv1a(window.data(), made, r.out_hash);
        r.out_size += made;
        // Bytes made by the failing call are already counted above. The error goes into status,
        // where judge_stream() looks for it, while rc keeps the negative answer.
        if (r.rc < 0) {
            r.status = err;
            if (!stream_code(err)) problems->push_back("stream failed with code " + std::to_string(err));
            break;
        }
        // An answer of 1 ends the stream even with input left over; 2 ends it only once all input
        // is used, and otherwise the loop calls again with the rest.
        if (r.rc == 1 || (r.rc == 2 && pos == bytes.size())) break;
    }
    api_->stream_close(s);
    o.members.push_back(r);
    return o;
}

}  // namespace sweep
