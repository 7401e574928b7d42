// The fault sweep: a host that runs out of memory or loses its disk halfway
// through a file is an ordinary day for a scanning engine. Each input of a
// family is listed and extracted once cleanly, counting the host's calls;
// then, for N over each count, again with the Nth allocation failing, the
// Nth read coming back short, the Nth seek failing and the Nth write
// failing. Every such run must end with codes the module knows, never with
// ARCERR_BAD_HANDLE (the host misuses no handle: a call it made fail is
// answered as what failed); where a failed allocation or a short read makes
// a run answer other than the clean one, it answers what failed (1, or 32
// at a cap, for the allocation; 3 or 19 for the read), never damage or an
// unknown format, nor success for what the clean run refused. It must leave
// nothing allocated, write nothing outside the output folder, report no
// member whole when a write of it failed (nor another member whole with
// bytes other than a clean run's), and a clean run after each series must
// answer exactly as the first did.
//
// The environment changes the setting (for runs longer than CI's, and to
// look into one report):
//   ULM_SWEEP_SPREAD=K  at most K values of N per count (0: every N), a
//                       clean rerun after every faulted run, and the other
//                       projects' test data in the cache as inputs too
//   ULM_SWEEP_STRICT=1  after a failed allocation, read or seek too, a member
//                       answered whole must hold the clean run's bytes
//   ULM_SWEEP_INPUT=T   only the inputs whose name holds T
//   ULM_SWEEP_FAULT=F   only the run a message names, e.g. "allocation 17"
//   ULM_SWEEP_VERBOSE=1 each input's clean members, and with
//                       ULM_SWEEP_FAULT the members of that run
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/stream.h"
#include "support/asan.h"
#include "support/module_env.h"
#include "sweep/sweep_families.h"
#include "sweep/sweep_inputs.h"
#include "sweep/sweep_run.h"

namespace sweep {
namespace {

// Every N up to this many calls of a kind, an even spread of this many
// values above: the same N each run of a build. A run under the sanitizers
// costs five to ten times as much (an allocation of a decoder's window most
// of all), so that tree takes a narrower spread to keep CI's time.
constexpr uint64_t kSpread = ULM_TEST_ASAN ? 32 : 200;
// A clean listing's members are capped here; a faulted one at the clean
// count and this many more, past which it is taken as endless.
constexpr size_t kMemberCap = 100000;
constexpr size_t kMoreMembers = 64;
// Messages per case; the rest are counted.
constexpr size_t kMessages = 40;

// Inputs whose members must come out whole or fail under every N of a
// fault (the strict check, whatever the setting): each row is a reader that
// once answered a member whole with bytes missing.
struct KeptWhole {
    const char* input;
    Fault fault;
};
constexpr KeptWhole kKeptWhole[] = {
    // A stream the compound file could not open for lack of memory was taken
    // for a damaged, empty one.
    {"msi/streams.msi", Fault::kAlloc},
    {"msi/cab.msi", Fault::kAlloc},
    // The comment of a file went on (solid) from the archive's comment, whose
    // decode a failed write had stopped halfway: it came out as other bytes.
    {".cache/samples/rarfile/rar3-comment-psw.rar", Fault::kWrite},
};

struct Setting {
    uint64_t spread = kSpread;
    bool rerun_each = false;  // a clean rerun after every faulted run
    bool peers = false;       // the other projects' test data as inputs
    bool strict = false;
    const char* only_input = nullptr;
    Fault only_fault = Fault::kNone;  // with only_n: the one run to repeat
    uint64_t only_n = 0;
};

Setting setting() {
    Setting s;
    if (const char* v = std::getenv("ULM_SWEEP_SPREAD")) {
        s.spread = std::strtoull(v, nullptr, 10);
        s.rerun_each = true;
        s.peers = true;
    }
    s.strict = std::getenv("ULM_SWEEP_STRICT") != nullptr;
    s.only_input = std::getenv("ULM_SWEEP_INPUT");
    if (const char* v = std::getenv("ULM_SWEEP_FAULT")) {
        for (Fault f : kFaults) {
            const size_t n = std::strlen(fault_name(f));
            if (std::strncmp(v, fault_name(f), n) == 0 && v[n] == ' ') {
                s.only_fault = f;
                s.only_n = std::strtoull(v + n + 1, nullptr, 10);
            }
        }
    }
    return s;
}

// 1..count when it is at most spread (or spread is 0), else spread values
// from 1 to count, evenly apart.
std::vector<uint64_t> points(uint64_t count, uint64_t spread) {
    std::vector<uint64_t> out;
    if (spread == 0 || count <= spread) {
        for (uint64_t n = 1; n <= count; ++n) out.push_back(n);
    } else if (spread == 1) {
        out.push_back(1);
    } else {
        for (uint64_t k = 0; k < spread; ++k) out.push_back(1 + k * (count - 1) / (spread - 1));
    }
    return out;
}

bool kept_whole(const Input& in, Fault f) {
    return std::any_of(std::begin(kKeptWhole), std::end(kKeptWhole),
                       [&](const KeptWhole& k) { return k.fault == f && in.label == k.input; });
}

// A name for a message: NULs dropped (a UTF-16 name reads as its ASCII),
// other control bytes shown as '?'.
std::string printable(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    return out;
}

// A member a faulted run answered as whole must hold the clean run's bytes
// (for a stream, an answer that was not a failure), as long as the faulted
// listing agrees with the clean one up to it: a listing cut short may name
// other members alike.
void check_whole_members(const Outcome& clean, const Outcome& o, bool stream, std::vector<std::string>* problems) {
    if (o.type != clean.type) return;
    const size_t n = std::min(clean.members.size(), o.members.size());
    for (size_t i = 0; i < n; ++i) {
        const MemberOutcome& c = clean.members[i];
        const MemberOutcome& m = o.members[i];
        if (m.name != c.name || m.kind != c.kind || m.size != c.size) return;
        const bool whole = stream ? m.rc >= 0 && m.rc == c.rc : m.rc == ARCERR_OK && c.rc == ARCERR_OK;
        if (whole && (m.out_size != c.out_size || m.out_hash != c.out_hash))
            problems->push_back("member " + std::to_string(i) + " \"" + printable(m.name) + "\" answered whole with " +
                                std::to_string(m.out_size) + " bytes other than the clean run's " +
                                std::to_string(c.out_size));
    }
}

// What a run with the fault answers where it answers other than the clean
// run: an allocation that failed is a want of memory (or a cap met), a read
// that came short a file that cannot be read or ends early.
bool answers_fault(Fault f, int rc) {
    switch (f) {
        case Fault::kAlloc: return rc == ARCERR_NO_MEMORY || rc == ARCERR_MEMORY_LIMIT;
        case Fault::kRead: return rc == ARCERR_READ || rc == ARCERR_UNEXPECTED_EOF;
        case Fault::kNone:
        case Fault::kSeek:
        case Fault::kWrite: break;
    }
    return true;
}

// Each code of a run with a failed allocation or a short read that differs
// from the clean run's must answer the fault: the open's, and the listing
// status and extraction of each member the two listings agree on (its name
// at its place), and the listing's end. A stream's failure must be the
// decompressor's want of memory.
void check_fault_codes(const Outcome& clean, const Outcome& o, Fault f, bool stream,
                       std::vector<std::string>* problems) {
    if (f != Fault::kAlloc && f != Fault::kRead) return;
    auto judge = [&](const std::string& what, int clean_rc, int rc) {
        if (rc != clean_rc && !answers_fault(f, rc))
            problems->push_back(what + " " + std::to_string(rc) + " where the clean run answered " +
                                std::to_string(clean_rc));
    };
    if (stream) {
        auto failed = [](const Outcome& x) { return x.members.empty() ? x.open_err : x.members[0].status; };
        if (failed(o) != failed(clean) && failed(o) != STRMERR_NO_MEMORY)
            problems->push_back("the stream failed with " + std::to_string(failed(o)) +
                                " where the clean run answered " + std::to_string(failed(clean)));
        return;
    }
    judge("open answered", clean.open_err, o.open_err);
    if (o.open_err != ARCERR_OK) return;
    if (o.type != clean.type) {
        problems->push_back("detected as type " + std::to_string(o.type) + " where the clean run found " +
                            std::to_string(clean.type));
        return;
    }
    const size_t n = std::min(clean.members.size(), o.members.size());
    for (size_t i = 0; i < n; ++i) {
        const MemberOutcome& c = clean.members[i];
        const MemberOutcome& m = o.members[i];
        if (m.name != c.name) break;
        const std::string which = "member " + std::to_string(i) + " \"" + printable(m.name) + "\": ";
        judge(which + "listing status", c.status, m.status);
        judge(which + "extraction", c.rc, m.rc);
    }
    judge("listing ended with", clean.end_status, o.end_status);
}

void print_members(const Outcome& o) {
    for (const MemberOutcome& m : o.members)
        std::printf("  %s: status %d, extraction %d, %llu bytes\n", printable(m.name).c_str(), m.status, m.rc,
                    static_cast<unsigned long long>(m.out_size));
}

class FaultSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryRunEndsCleanly) {
    const Family& family = kFamilies[GetParam()];
    const bool stream = std::strcmp(family.name, "Stream") == 0;
    const Setting s = setting();
    const std::string work = ulmtest::temp_dir();
    std::vector<Input> inputs = inputs_of(family, work, s.peers);
    if (s.only_input)
        std::erase_if(inputs, [&](const Input& in) { return in.label.find(s.only_input) == std::string::npos; });
    if (inputs.empty()) GTEST_SKIP() << "no " << family.name << " input: its samples are not in the cache";
    Runner runner(work + "/out");
    ASSERT_TRUE(runner.ok()) << runner.error();

    size_t messages = 0, unshown = 0;
    uint64_t runs = 0;
    auto report = [&](const Input& in, Fault f, uint64_t n, const std::vector<std::string>& problems) {
        for (const std::string& p : problems) {
            if (messages++ >= kMessages) {
                ++unshown;
                continue;
            }
            const std::string at = f == Fault::kNone ? "clean run" : fault_name(f) + (" " + std::to_string(n));
            ADD_FAILURE() << in.label << ", " << at << ": " << printable(p);
        }
    };
    auto run = [&](const Input& in, Fault f, uint64_t n, size_t cap, Calls* calls) {
        std::vector<std::string> problems;
        Outcome o = runner.run(in, f, n, cap, calls, &problems);
        ++runs;
        report(in, f, n, problems);
        return o;
    };
    auto rerun_clean = [&](const Input& in, const Outcome& clean, Fault after, uint64_t n) {
        const Outcome again = run(in, Fault::kNone, 0, kMemberCap, nullptr);
        if (!(again == clean))
            report(in, after, n, {"a clean run afterwards differs: " + first_difference(clean, again)});
    };

    for (const Input& in : inputs) {
        Calls calls;
        const Outcome clean = run(in, Fault::kNone, 0, kMemberCap, &calls);
        const size_t cap = clean.members.size() + kMoreMembers;
        // A crash names the input it ran on.
        std::printf("%s: type %u, %zu members; %llu allocations, %llu reads, %llu seeks, %llu writes\n",
                    in.label.c_str(), clean.type, clean.members.size(), static_cast<unsigned long long>(calls.allocs),
                    static_cast<unsigned long long>(calls.reads), static_cast<unsigned long long>(calls.seeks),
                    static_cast<unsigned long long>(calls.writes));
        const bool verbose = std::getenv("ULM_SWEEP_VERBOSE") != nullptr;
        if (verbose) print_members(clean);
        std::fflush(stdout);
        for (Fault f : kFaults) {
            const bool whole = s.strict || f == Fault::kWrite || kept_whole(in, f);
            std::vector<uint64_t> ns = points(calls.of(f), kept_whole(in, f) ? 0 : s.spread);
            if (s.only_fault != Fault::kNone) ns = {};
            if (s.only_fault == f) ns = {s.only_n};
            for (uint64_t n : ns) {
                std::vector<std::string> problems;
                const Outcome o = runner.run(in, f, n, cap, nullptr, &problems);
                ++runs;
                if (verbose && s.only_fault != Fault::kNone) {
                    std::printf("%s %llu: open %d, type %u, end %d\n", fault_name(f),
                                static_cast<unsigned long long>(n), o.open_err, o.type, o.end_status);
                    print_members(o);
                }
                if (whole) check_whole_members(clean, o, stream, &problems);
                check_fault_codes(clean, o, f, stream, &problems);
                report(in, f, n, problems);
                if (s.rerun_each) rerun_clean(in, clean, f, n);
            }
            if (!s.rerun_each && !ns.empty()) rerun_clean(in, clean, f, ns.back());
        }
    }
    if (unshown) ADD_FAILURE() << unshown << " more problems";
    std::printf("%s: %zu inputs, %llu runs\n", family.name, inputs.size(), static_cast<unsigned long long>(runs));
}

// A row whose input is gone would keep nothing: each names a committed
// fixture, or a sample of the cache (when set-up linked the samples in).
TEST(FaultSweepRows, NameInputsThatExist) {
    const std::string cache = ".cache/";
    for (const KeptWhole& k : kKeptWhole) {
        const std::string input = k.input;
        if (input.compare(0, cache.size(), cache) == 0) {
            // Checked where set-up linked the sample's set in (a fresh
            // clone away from the samples has an empty samples folder).
            const std::string sample = input.substr(cache.size());
            const std::string set = sample.substr(0, sample.rfind('/'));
            if (!ulmtest::cached(set).empty()) EXPECT_FALSE(ulmtest::cached(sample).empty()) << input;
        } else {
            EXPECT_FALSE(ulmtest::read_file(ulmtest::fixture(input)).empty()) << input;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, ::testing::Range<size_t>(0, std::size(kFamilies)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kFamilies[info.param].name; });

}  // namespace
}  // namespace sweep
