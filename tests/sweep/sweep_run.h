// One run of the fault sweep: an input opened through the loaded module (by
// path, or as a file the host opened), every member listed and extracted
// (below an output folder, or into the host's memory), with at most one host
// call failing, or a read and a seek. A run records what the module answered
// (the outcome, which a clean run must reproduce) and every answer no sound
// reader gives (the problems).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"

namespace sweep {

// What the host fails: the Nth allocation, read (half its bytes, or none),
// seek or write; or the Nth read (short) and the Mth seek at once.
enum class Fault { kNone, kAlloc, kShortRead, kFailedRead, kSeek, kWrite, kReadSeek };
inline constexpr Fault kFaults[] = {Fault::kAlloc, Fault::kShortRead, Fault::kFailedRead,
                                    Fault::kSeek,  Fault::kWrite,     Fault::kReadSeek};
const char* fault_name(Fault f);

// How the host hands the input over and takes the members: open_path and
// extract_to_path (the module opens the files through the host), or
// open_file on a file the host opened and extract_to_file into a file of
// the host's memory.
enum class Way { kPath, kFile };
inline constexpr Way kWays[] = {Way::kPath, Way::kFile};
const char* way_name(Way w);

struct Injection {
    Fault fault = Fault::kNone;
    uint64_t n = 0;  // the call of the fault's kind, from 1 (the read of kReadSeek)
    uint64_t m = 0;  // the seek of kReadSeek
};
// "allocation 17", "read 3 and seek 2": what ULM_SWEEP_FAULT takes back.
std::string injection_name(const Injection& at);

// The host calls of one run, by the kind a fault can hit.
struct Calls {
    uint64_t allocs = 0, reads = 0, seeks = 0, writes = 0;
    uint64_t of(Fault f) const;  // kReadSeek: the reads
};

struct Input {
    std::string path;
    std::string label;    // for messages: the path below the fixtures or the cache
    uint32_t type = 0;    // forced; 0 detects
    uint32_t method = 0;  // the stream decompressor's method (Stream inputs only)
};

struct MemberOutcome {
    std::string name;
    uint32_t kind = 0, flags = 0;
    uint64_t size = 0;
    int status = 0;  // of the listing step that gave the member
    int rc = 0;      // of its extraction
    uint64_t out_size = 0, out_hash = 0;
    bool operator==(const MemberOutcome&) const = default;
};

struct Outcome {
    uint32_t type = 0;
    int open_err = 0;
    std::vector<MemberOutcome> members;
    int end_status = 0;
    int close_rc = 0;
    bool operator==(const Outcome&) const = default;
};
// The first difference of b from a, for a message.
std::string first_difference(const Outcome& a, const Outcome& b);

// What a run with a fault answered wrongly against the clean run: each
// problem names the call (the open, a listing step, a member's extraction,
// the listing's end) and what it answered.
struct Verdict {
    std::vector<std::string> problems;
    // A call answered success (or a member) where the clean run had another
    // type, member, size or bytes: the fault passed as whole.
    bool wrong_success = false;
};
// Every call of o must answer as the clean run's does, or with a code of
// the fault's kind (1 or 32 for an allocation, 3 or 19 for a read or a
// seek, 4 for a write); a call that answered as the clean run did must hand
// over what it did (a type, a member, the member's bytes).
Verdict judge(const Outcome& clean, const Outcome& o, Fault f, bool stream);

class Runner {
public:
    // Members go below out_dir (by path); outputs are read back and removed.
    explicit Runner(std::string out_dir);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    bool ok() const { return inst_ != nullptr; }
    const std::string& error() const { return error_; }
    ulmhost::TestHost& host() { return *host_; }

    // The type a clean detection gives path, as a host's first look would
    // (every type allowed): 0 for none, -1 when it cannot be read.
    int detect(const std::string& path);
    // The type ids of the module's type list.
    std::vector<uint32_t> types() const;

    // The input, the way given, with the injection's calls failing (counted
    // from the run's start). The calls the run made go to *calls; what went
    // wrong whatever the clean run did to *problems, one line each.
    Outcome run(const Input& in, Way way, const Injection& at, size_t member_cap, Calls* calls,
                std::vector<std::string>* problems);

private:
    Outcome run_archive(const Input& in, Way way, size_t member_cap, std::vector<std::string>* problems);
    Outcome run_stream(const Input& in, std::vector<std::string>* problems);
    MemberOutcome extract(arc_handle_t* a, arc_member_t* m, size_t index, int status, Way way,
                          std::vector<std::string>* problems);
    Calls now() const;

    std::string out_dir_;
    std::unique_ptr<ulmhost::TestHost> host_;
    std::unique_ptr<ulmhost::Module> module_;
    const module_api_t* api_ = nullptr;
    arc_instance_t* inst_ = nullptr;
    arc_type_desc_t* all_ = nullptr;  // the instance's list: every type may be detected
    std::string error_;
};

}  // namespace sweep
