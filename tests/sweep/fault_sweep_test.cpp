// The fault sweep: a host that runs out of memory or loses its disk halfway
// through a file is an ordinary day for a scanning engine. Each input of a
// family is listed and extracted once cleanly each way (by path, and as a
// file the host opened with the members written into its memory), counting
// the host's calls; then again with the Nth allocation failing, the Nth
// read coming back short or with nothing, the Nth seek failing, the Nth
// write failing, and the Nth read short with the Mth seek failing at once.
//
// Every such run must end as the clean run of its way did (the same type,
// members, sizes and bytes, the same codes) or, where it ends otherwise,
// with a code of the fault's kind: 1 (or 32, a cap met) for an allocation,
// 3 or 19 for a read or a seek (4 for a seek of an output), 4 for a write;
// never damage, an unknown format or another type, and never a success (a
// type, a member, a member whole) with anything but what the clean run
// handed over. The members' bytes are compared on every run. Every code
// must be one the module knows, never ARCERR_BAD_HANDLE (the host misuses
// no handle); a run must leave nothing allocated and write nothing outside
// the output folder; a clean run after each series must answer exactly as
// the first did. A message names the input, the way, the fault and the
// call that answered wrongly.
//
// Which N: every call where a count is small; otherwise the first calls,
// an even stride over the rest and the last, the points shared out between
// the two ways in turn (each way gets every call of the small counts), so
// that CI's time stays bounded; the same N every run of a build.
//
// The environment changes the setting (for runs longer than CI's, and to
// look into one report):
//   ULM_SWEEP_SPREAD=K  at most K values of N per count (0: every N), each
//                       way at every N, the reads and seeks together over
//                       the first 8 of each
//   ULM_SWEEP_RERUN=1   a clean rerun after every faulted run
//   ULM_SWEEP_PEERS=1   the other projects' test data in the cache as
//                       inputs too
//   ULM_SWEEP_INPUT=T   only the inputs whose name holds T
//   ULM_SWEEP_FAULT=F   only the run a message names, e.g. "allocation 17"
//                       or "read 3 and seek 2" (each way, unless
//                       ULM_SWEEP_WAY=path or file says which)
//   ULM_SWEEP_VERBOSE=1 each input's clean members, and with
//                       ULM_SWEEP_FAULT the members of that run
// Each family ends with a line per fault kind: the runs made, and how many
// answered a success with another type, member, size or bytes, or another
// code than the fault's kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/asan.h"
#include "support/module_env.h"
#include "sweep/sweep_families.h"
#include "sweep/sweep_inputs.h"
#include "sweep/sweep_run.h"

namespace sweep {
namespace {

// The values of N per count of calls: every N up to this many calls, and
// as many spread over a larger count, shared out between the two ways. A
// run under the sanitizers costs five to ten times as much (an allocation
// of a decoder's window most of all), so that tree takes a narrower spread
// to keep CI's time. (Measured: the whole sweep takes about 65 s of one
// core's time in the release tree, about 145 s under the sanitizers.)
constexpr uint64_t kSpread = ULM_TEST_ASAN ? 32 : 200;
// Counts up to this are swept whole in each way.
constexpr uint64_t kEachWayUpTo = ULM_TEST_ASAN ? 8 : 16;
// A read and a seek together: the first of the reads and of the seeks, and
// spread over the rest as above, this many of each.
constexpr uint64_t kPairSpread = ULM_TEST_ASAN ? 2 : 3;
constexpr uint64_t kPairSpreadWhole = 8;
// A clean listing's members are capped here; a faulted one at the clean
// count and this many more, past which it is taken as endless.
constexpr size_t kMemberCap = 100000;
constexpr size_t kMoreMembers = 64;
// Messages per case; the rest are counted.
constexpr size_t kMessages = 40;

// Inputs swept at every N of a fault, each way, whatever the setting: each
// row is a reader that once answered a member whole with bytes missing.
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
    uint64_t pair_spread = kPairSpread;
    bool whole = false;       // each way at every N
    bool rerun_each = false;  // a clean rerun after every faulted run
    bool peers = false;       // the other projects' test data as inputs
    const char* only_input = nullptr;
    bool only = false;  // only the run of only_at
    Injection only_at;
    int only_way = -1;  // a Way, or -1 for both
};

// "allocation 17", "read 3 and seek 2" (injection_name's words) into *at.
bool parse_injection(const char* v, Injection* at) {
    unsigned long long n = 0, m = 0;
    if (std::sscanf(v, "read %llu and seek %llu", &n, &m) == 2) {
        *at = {Fault::kReadSeek, n, m};
        return true;
    }
    for (Fault f : kFaults) {
        const size_t len = std::strlen(fault_name(f));
        if (std::strncmp(v, fault_name(f), len) == 0 && v[len] == ' ') {
            *at = {f, std::strtoull(v + len + 1, nullptr, 10), 0};
            return true;
        }
    }
    return false;
}

Setting setting() {
    Setting s;
    if (const char* v = std::getenv("ULM_SWEEP_SPREAD")) {
        s.spread = std::strtoull(v, nullptr, 10);
        s.pair_spread = kPairSpreadWhole;
        s.whole = true;
    }
    s.rerun_each = std::getenv("ULM_SWEEP_RERUN") != nullptr;
    s.peers = std::getenv("ULM_SWEEP_PEERS") != nullptr;
    s.only_input = std::getenv("ULM_SWEEP_INPUT");
    if (const char* v = std::getenv("ULM_SWEEP_FAULT")) s.only = parse_injection(v, &s.only_at);
    if (const char* v = std::getenv("ULM_SWEEP_WAY")) s.only_way = std::strcmp(v, "file") == 0 ? 1 : 0;
    return s;
}

// 1..count when it is at most spread (or spread is 0); else the first
// quarter of spread values from 1, then values evenly apart over the rest,
// then count itself: spread values in all, in order.
std::vector<uint64_t> points(uint64_t count, uint64_t spread) {
    std::vector<uint64_t> out;
    if (spread == 0 || count <= spread) {
        for (uint64_t n = 1; n <= count; ++n) out.push_back(n);
        return out;
    }
    if (spread == 1) return {1};
    const uint64_t first = std::max<uint64_t>(1, spread / 4);
    for (uint64_t n = 1; n <= first; ++n) out.push_back(n);
    // spread - first - 1 values strictly between first and count.
    const uint64_t strided = spread - first - 1, gap = count - first;
    for (uint64_t k = 1; k <= strided; ++k) out.push_back(first + k * gap / (strided + 1));
    out.push_back(count);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The runs of one fault over an input whose clean runs made `calls` each
// way: which injections, in which way.
struct Planned {
    Way way;
    Injection at;
};
std::vector<Planned> plan(Fault f, const Calls (&calls)[2], const Setting& s, bool kept) {
    std::vector<Planned> out;
    const bool each_way = s.whole || kept;
    if (f == Fault::kReadSeek) {
        // The first reads and seeks whole for a long run; else the first,
        // the last and between.
        auto take = [&](uint64_t count) {
            return s.whole ? points(std::min(count, s.pair_spread), 0) : points(count, s.pair_spread);
        };
        for (Way w : kWays) {
            const Calls& c = calls[static_cast<int>(w)];
            size_t k = 0;
            for (uint64_t r : take(c.reads))
                for (uint64_t m : take(c.seeks))
                    if (each_way || k++ % 2 == static_cast<size_t>(w)) out.push_back({w, {f, r, m}});
        }
        return out;
    }
    for (Way w : kWays) {
        const uint64_t count = calls[static_cast<int>(w)].of(f);
        const std::vector<uint64_t> ns = points(count, kept ? 0 : s.spread);
        const bool all_here = each_way || count <= kEachWayUpTo;
        for (size_t k = 0; k < ns.size(); ++k)
            if (all_here || k % 2 == static_cast<size_t>(w)) out.push_back({w, {f, ns[k], 0}});
    }
    return out;
}

bool kept_whole(const Input& in, Fault f) {
    return std::any_of(std::begin(kKeptWhole), std::end(kKeptWhole),
                       [&](const KeptWhole& k) { return k.fault == f && in.label == k.input; });
}

void print_members(const Outcome& o) {
    for (const MemberOutcome& m : o.members)
        std::printf("  %s: status %d, extraction %d, %llu bytes\n", m.name.c_str(), m.status, m.rc,
                    static_cast<unsigned long long>(m.out_size));
}

// Runs per fault kind, and how many answered wrongly.
struct Tally {
    uint64_t runs = 0, wrong_success = 0, wrong_code = 0;
};

class FaultSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryRunEndsAsTheCleanRunOrWithTheFault) {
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
    const bool verbose = std::getenv("ULM_SWEEP_VERBOSE") != nullptr;

    size_t messages = 0, unshown = 0;
    uint64_t runs = 0;
    std::map<Fault, Tally> tally;
    auto report = [&](const Input& in, Way w, const Injection& at, const std::vector<std::string>& problems) {
        for (const std::string& p : problems) {
            if (messages++ >= kMessages) {
                ++unshown;
                continue;
            }
            ADD_FAILURE() << in.label << ", " << way_name(w) << ", " << injection_name(at) << ": " << p;
        }
    };
    auto rerun_clean = [&](const Input& in, Way w, const Outcome& clean, const Injection& after) {
        std::vector<std::string> problems;
        const Outcome again = runner.run(in, w, {}, kMemberCap, nullptr, &problems);
        ++runs;
        if (!(again == clean)) problems.push_back("a clean run afterwards differs: " + first_difference(clean, again));
        report(in, w, after, problems);
    };

    for (const Input& in : inputs) {
        // A stream is no file the host hands over: it is swept one way.
        const std::vector<Way> ways = stream ? std::vector<Way>{Way::kPath} : std::vector<Way>{Way::kPath, Way::kFile};
        Outcome clean[2];
        Calls calls[2];
        for (Way w : ways) {
            std::vector<std::string> problems;
            const int i = static_cast<int>(w);
            clean[i] = runner.run(in, w, {}, kMemberCap, &calls[i], &problems);
            ++runs;
            report(in, w, {}, problems);
        }
        // A crash names the input it ran on.
        std::printf("%s: type %u, %zu members; %llu allocations, %llu reads, %llu seeks, %llu writes\n",
                    in.label.c_str(), clean[0].type, clean[0].members.size(),
                    static_cast<unsigned long long>(calls[0].allocs), static_cast<unsigned long long>(calls[0].reads),
                    static_cast<unsigned long long>(calls[0].seeks), static_cast<unsigned long long>(calls[0].writes));
        if (verbose) print_members(clean[0]);
        std::fflush(stdout);
        for (Fault f : kFaults) {
            std::vector<Planned> runs_of_f = plan(f, calls, s, kept_whole(in, f));
            if (stream) std::erase_if(runs_of_f, [](const Planned& p) { return p.way != Way::kPath; });
            if (s.only) {
                runs_of_f.clear();
                if (s.only_at.fault == f)
                    for (Way w : ways) runs_of_f.push_back({w, s.only_at});
            }
            if (s.only_way >= 0)
                std::erase_if(runs_of_f, [&](const Planned& p) { return static_cast<int>(p.way) != s.only_way; });
            for (const Planned& p : runs_of_f) {
                const int i = static_cast<int>(p.way);
                const size_t cap = clean[i].members.size() + kMoreMembers;
                std::vector<std::string> problems;
                const Outcome o = runner.run(in, p.way, p.at, cap, nullptr, &problems);
                ++runs;
                if (verbose && s.only) {
                    std::printf("%s, %s: open %d, type %u, end %d\n", way_name(p.way), injection_name(p.at).c_str(),
                                o.open_err, o.type, o.end_status);
                    print_members(o);
                }
                Verdict v = judge(clean[i], o, f, stream);
                Tally& t = tally[f];
                ++t.runs;
                if (v.wrong_success) ++t.wrong_success;
                else if (!v.problems.empty()) ++t.wrong_code;
                problems.insert(problems.end(), v.problems.begin(), v.problems.end());
                report(in, p.way, p.at, problems);
                if (s.rerun_each) rerun_clean(in, p.way, clean[i], p.at);
            }
            if (!s.rerun_each && !runs_of_f.empty()) {
                const Planned& last = runs_of_f.back();
                rerun_clean(in, last.way, clean[static_cast<int>(last.way)], last.at);
            }
        }
    }
    if (unshown) ADD_FAILURE() << unshown << " more problems";
    std::printf("%s: %zu inputs, %llu runs\n", family.name, inputs.size(), static_cast<unsigned long long>(runs));
    // One line per fault kind, for the totals over the families.
    for (const auto& [f, t] : tally)
        std::printf("tally %s, %s: %llu runs, %llu answered success with another type, member or bytes, %llu "
                    "another code\n",
                    family.name, fault_name(f), static_cast<unsigned long long>(t.runs),
                    static_cast<unsigned long long>(t.wrong_success), static_cast<unsigned long long>(t.wrong_code));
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

// Each type the module lists is swept by a family: an input of a type no
// family names would be swept by nothing, and no run would say so. A
// family names no type the module does not list, nor one another family
// names.
TEST(FaultSweepFamilies, CoverEveryTypeOnce) {
    Runner runner(ulmtest::temp_dir());
    ASSERT_TRUE(runner.ok()) << runner.error();
    std::map<uint32_t, std::string> named;
    for (const Family& f : kFamilies)
        for (uint32_t t : f.types) {
            const auto [it, fresh] = named.emplace(t, f.name);
            EXPECT_TRUE(fresh) << "type " << t << " is in " << it->second << " and " << f.name;
        }
    const std::vector<uint32_t> listed = runner.types();
    ASSERT_FALSE(listed.empty());
    for (uint32_t t : listed) EXPECT_TRUE(named.count(t)) << "type " << t << " is in no family of the sweep";
    const std::set<uint32_t> known(listed.begin(), listed.end());
    for (const auto& [t, family] : named) EXPECT_TRUE(known.count(t)) << family << " names type " << t << ", unknown";
}

// What a run judged against its clean run answers wrongly, each case a way
// a fault once passed as whole or was told as something else.
TEST(FaultSweepJudge, TellsEachWrongAnswerFromTheFaultsOwn) {
    MemberOutcome a{"a", ARCKIND_FILE, 0, 5, 0, 0, 5, 111};
    MemberOutcome b{"b", ARCKIND_FILE, 0, 7, 0, 0, 7, 222};
    const Outcome clean{ARCTYPE_ZIP, 0, {a, b}, 0, 0};
    auto with = [&](auto change) {
        Outcome o = clean;
        change(o);
        return o;
    };
    struct Case {
        const char* what;
        Outcome o;
        Fault f;
        bool wrong, success;
    };
    MemberOutcome a_cut = a, a_failed = a, b_other = b;
    a_cut.out_size = 2;
    a_cut.out_hash = 9;
    a_failed.rc = ARCERR_READ;
    a_failed.out_size = 2;
    b_other.name = "c";
    const Case cases[] = {
        {"the clean answer", clean, Fault::kAlloc, false, false},
        {"the open failing with the fault", with([](Outcome& o) { o = {0, ARCERR_NO_MEMORY, {}, 0, 0}; }),
         Fault::kAlloc, false, false},
        {"a cap met", with([](Outcome& o) { o = {0, ARCERR_MEMORY_LIMIT, {}, 0, 0}; }), Fault::kAlloc, false, false},
        {"a read's code for a failed allocation", with([](Outcome& o) { o = {0, ARCERR_READ, {}, 0, 0}; }),
         Fault::kAlloc, true, false},
        {"no type", with([](Outcome& o) { o = {0, ARCERR_UNKNOWN_FORMAT, {}, 0, 0}; }), Fault::kSeek, true, false},
        {"another type", with([](Outcome& o) { o.type = ARCTYPE_EMBEDDED; }), Fault::kSeek, true, true},
        {"a member whole with other bytes", with([&](Outcome& o) { o.members[0] = a_cut; }), Fault::kShortRead, true,
         true},
        {"a member failed with the fault", with([&](Outcome& o) { o.members[0] = a_failed; }), Fault::kFailedRead,
         false, false},
        {"a member failed with a write's code for a read", with([&](Outcome& o) {
             o.members[0] = a_failed;
             o.members[0].rc = ARCERR_WRITE;
         }),
         Fault::kShortRead, true, false},
        {"an output's seek refused", with([&](Outcome& o) {
             o.members[0] = a_failed;
             o.members[0].rc = ARCERR_WRITE;
         }),
         Fault::kSeek, false, false},
        {"another member", with([&](Outcome& o) { o.members[1] = b_other; }), Fault::kAlloc, true, true},
        {"a member more", with([&](Outcome& o) { o.members.push_back(b_other); }), Fault::kAlloc, true, true},
        {"a listing that ends early with 0", with([](Outcome& o) { o.members.pop_back(); }), Fault::kSeek, true,
         true},
        {"a listing that ends early with damage", with([](Outcome& o) {
             o.members.pop_back();
             o.end_status = ARCERR_BAD_FORMAT;
         }),
         Fault::kSeek, true, false},
        {"a listing that ends early with the fault", with([](Outcome& o) {
             o.members.pop_back();
             o.end_status = ARCERR_READ;
         }),
         Fault::kSeek, false, false},
        {"a write's failure", with([](Outcome& o) { o.members[1].rc = ARCERR_WRITE; }), Fault::kWrite, false, false},
    };
    for (const Case& c : cases) {
        const Verdict v = judge(clean, c.o, c.f, false);
        EXPECT_EQ(!v.problems.empty(), c.wrong) << c.what;
        EXPECT_EQ(v.wrong_success, c.success) << c.what;
    }
    // A run whose open failed where the clean run found a type, and the
    // other way round.
    const Outcome refused{0, ARCERR_UNKNOWN_FORMAT, {}, 0, 0};
    EXPECT_TRUE(judge(refused, clean, Fault::kAlloc, false).wrong_success);
    EXPECT_TRUE(judge(refused, refused, Fault::kAlloc, false).problems.empty());
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, ::testing::Range<size_t>(0, std::size(kFamilies)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kFamilies[info.param].name; });

}  // namespace
}  // namespace sweep
