// One run of the fault sweep: an input opened by path through the loaded
// module, every member listed and extracted below an output folder, with at
// most one host call failing. A run records what the module answered (the
// outcome, which a clean run must reproduce) and every answer no sound
// reader gives (the problems).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"

namespace sweep {

enum class Fault { kNone, kAlloc, kRead, kSeek, kWrite };
inline constexpr Fault kFaults[] = {Fault::kAlloc, Fault::kRead, Fault::kSeek, Fault::kWrite};
const char* fault_name(Fault f);

// The host calls of one run, by the kind a fault can hit.
struct Calls {
    uint64_t allocs = 0, reads = 0, seeks = 0, writes = 0;
    uint64_t of(Fault f) const;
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

class Runner {
public:
    // Members go below out_dir; outputs are read back and removed.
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

    // The input with the nth call of kind `fault` failing (n from 1; any n
    // for kNone). The calls the run made go to *calls; what went wrong to
    // *problems, one line each.
    Outcome run(const Input& in, Fault fault, uint64_t n, size_t member_cap, Calls* calls,
                std::vector<std::string>* problems);

private:
    Outcome run_archive(const Input& in, Fault fault, uint64_t at, size_t member_cap,
                        std::vector<std::string>* problems);
    Outcome run_stream(const Input& in, std::vector<std::string>* problems);
    MemberOutcome extract(arc_handle_t* a, arc_member_t* m, size_t index, int status, Fault fault, uint64_t at,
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
