// One input through the whole module, as a host would drive it: detect, open,
// list, and extract every member into a counting sink under a size limit
// (for a quarter of the inputs, a larger one), with a progress callback, the
// first few members into files below a scratch folder instead; then the same
// bytes opened once more as a type forced by the input's last byte, since a
// host may force any type on any file, this time through a host that
// misbehaves as the two bytes before the last say (see misbehaviour_of);
// then the stream decompressor over the input, with a failing allocation too
// when those bytes ask for one. Shared by the libFuzzer target and the test
// that replays its regression fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/drive_stream.h"
#include "fuzz/scratch.h"
#include "host/test_host.h"
#include "abi.h"

namespace ulmfuzz {

// Bounds that keep one input cheap: output per member, members per listing,
// members extracted by path.
constexpr uint64_t kSizeLimit = 4u << 20;
constexpr uint64_t kMaxMembers = 4096;
constexpr uint64_t kPathMembers = 8;
constexpr uint64_t kEmbeddedScan = 0x10000;
// Where the input asks for it (see large_limit), the clean pass lets the
// first few members write this much, so that what a reader does past
// kSizeLimit (a window wrapping, a second block table) is reached too.
constexpr uint64_t kLargeLimit = 24u << 20;
constexpr uint64_t kLargeMembers = 4;
// Small, so that members of a few KiB are reported on between begin and end.
constexpr uint32_t kReportStep = 4096;

// How a pass's host misbehaves: its callback cancels from the Kth report of
// each member on, or one of its calls fails (allocation, read, write or
// seek: the Nth since the pass began).
struct Misbehaviour {
    uint32_t cancel_at = 0;  // 0: never
    ulmhost::Faults faults;
};

// Picked by the two bytes before the last: the first of them the
// cancellation (its low 3 bits), the other the failing call (its low 3
// bits: 1 allocation, 2 read (short), 3 write, 4 seek, else none) and at
// which call (its high 5 bits k: the call 1 + 4k², dense among the first
// calls, sparse up to the 3845th).
inline Misbehaviour misbehaviour_of(const uint8_t* data, size_t size) {
    Misbehaviour m;
    if (size < 3) return m;
    const uint8_t a = data[size - 2], b = data[size - 3];
    m.cancel_at = a & 7;
    const uint64_t k = b >> 3;
    const uint64_t n = 1 + 4 * k * k;
    switch (b & 7) {
        case 1: m.faults.fail_alloc_at = n; break;
        case 2: m.faults.short_read_at = n; break;
        case 3: m.faults.fail_write_at = n; break;
        case 4: m.faults.fail_seek_at = n; break;
        default: break;
    }
    return m;
}

// True when the clean pass allows kLargeLimit: bits 3 and 4 of the byte
// before the last both set. The clean pass, since a pass that cancels or
// fails seldom writes that far.
inline bool large_limit(const uint8_t* data, size_t size) { return size >= 2 && (data[size - 2] & 0x18) == 0x18; }

// Which query lists the handle again after the clean pass's listing: the
// member count when bit 5 of the byte before the last is set, else the
// total size; the forced pass asks the other. Each lists the whole handle
// once more, so one per pass keeps a pass at two listings.
inline bool count_query(const uint8_t* data, size_t size) { return size >= 2 && (data[size - 2] & 0x20); }

// The progress callback's state: reports of the current member, and the one
// from which it cancels.
struct Reports {
    uint32_t count = 0;
    uint32_t cancel_at = 0;
};

inline int on_progress(int, progress_info_t* info, uint64_t user) {
    auto* r = reinterpret_cast<Reports*>(user);
    if (!info || !r) {
        std::fprintf(stderr, "ulm-fuzz: a progress report without its record or the host's value\n");
        std::abort();
    }
    if (info->state & PROGRESS_BEGIN) r->count = 0;
    ++r->count;
    return r->cancel_at && r->count >= r->cancel_at;
}

inline arc_open_opts_t open_opts(int32_t scan_mode, Reports* reports = nullptr, uint64_t limit = kSizeLimit) {
    arc_open_opts_t o{};
    o.version = 1;
    o.scan_present = 1;
    o.size_limit = limit;
    o.scan_mode = scan_mode;
    o.scan_limit = kEmbeddedScan;
    if (reports) {
        o.callback = reinterpret_cast<uint64_t>(&on_progress);
        o.user = reinterpret_cast<uint64_t>(reports);
        o.step = kReportStep;
    }
    return o;
}

// Extracts m to a file below the scratch folder, named as the archive names
// it; the path the module asks the host for must lie below the folder.
// False, with nothing done, for a member without a name.
inline bool extract_to_scratch(ulmhost::TestHost& host, const module_api_t* api, arc_handle_t* h, arc_member_t* m,
                               const Scratch& scratch) {
    const arc_member_info_t* info = api->get_member_info(m);
    if (!info || !info->name) return false;
    const std::string name(info->name, info->name_len);
    const uint64_t opens = host.opens();
    api->extract_to_path(h, m, scratch.out().c_str(), name.c_str());
    if (host.opens() != opens && !scratch.confined(host.last_opened_path())) {
        std::fprintf(stderr, "ulm-fuzz: the member \"%s\" was opened at %s, outside %s\n", name.c_str(),
                     host.last_opened_path().c_str(), scratch.out().c_str());
        std::abort();
    }
    return true;
}

// Lists and extracts every member: the first few into the scratch folder
// when one is given, the others (all without one) to the sink; with a
// larger limit, only the first few. Each member once and in order, as a
// host extracts them: a second extraction of the same member would send a
// solid reader back to its stream's start for every member.
inline void list_and_extract(ulmhost::TestHost& host, const module_api_t* api, arc_handle_t* h, bool count,
                             const Scratch* scratch = nullptr, bool large = false) {
    int err = 0;
    uint64_t n = 0;
    for (arc_member_t* m = api->first_member(h, &err); m && n < kMaxMembers; m = api->next_member(h, &err), ++n) {
        api->get_member_info(m);
        if (large && n >= kLargeMembers) continue;
        if (scratch && n < kPathMembers && extract_to_scratch(host, api, h, m, *scratch)) continue;
        ulmhost::HostFile* sink = host.open_sink();
        api->extract_to_file(h, m, sink);
        host.close(sink);
    }
    if (n < 64) {  // the queries list the whole handle again
        if (count)
            api->get_member_count(h);
        else
            api->get_total_size(h);
    }
    api->get_archive_size(h);
}

// An instance with the drive's size limit; null when the module refuses.
inline arc_instance_t* fuzz_instance(ulmhost::TestHost& host, const module_api_t* api) {
    arc_instance_opts_t io{};
    io.version = 1;
    io.size_limit = kSizeLimit;
    int err = 0;
    return api->create(host.core(), host.handle(), &err, &io);
}

// The forced pass: the bytes opened as type through a host of its own that
// misbehaves as the input says (always, even for the type detection
// answered: the clean pass did not meet a failing host). Answers that
// host's allocations still live.
inline uint64_t forced_pass(arc_instance_t* inst, const module_api_t* api, const std::vector<uint8_t>& bytes,
                            uint32_t type, int32_t scan_mode) {
    const Misbehaviour mis = misbehaviour_of(bytes.data(), bytes.size());
    ulmhost::TestHost host;
    host.faults() = mis.faults;
    Reports reports{0, mis.cancel_at};
    const arc_open_opts_t opts = open_opts(scan_mode, &reports);
    int err = 0;
    ulmhost::HostFile* f = host.open_memory(bytes);
    arc_handle_t* h = api->open_file(inst, host.core(), host.handle(), f, "input", nullptr, &err, &type, &opts);
    if (h) {
        list_and_extract(host, api, h, !count_query(bytes.data(), bytes.size()));
        api->close(h);
    }
    host.close(f);
    return host.live_allocations();
}

// The stream decompressor over the input, then once more through a host of
// its own whose allocations fail as the input says, when it says so.
// Answers that host's allocations still live.
inline uint64_t stream_passes(arc_instance_t* inst, ulmhost::TestHost& host, const module_api_t* api,
                              const uint8_t* data, size_t size) {
    drive_stream(inst, host, api, data, size, kSizeLimit);
    const Misbehaviour mis = misbehaviour_of(data, size);
    if (!mis.faults.fail_alloc_at) return 0;
    ulmhost::TestHost failing;
    failing.faults().fail_alloc_at = mis.faults.fail_alloc_at;
    drive_stream(inst, failing, api, data, size, kSizeLimit);
    return failing.live_allocations();
}

// The clean pass: the bytes detected among filter (detect_file too, when
// asked), listed and extracted with a callback that never cancels, and by
// path into the scratch folder when one is given; anything that lands there
// outside its out/ folder stops the drive.
inline void clean_pass(ulmhost::TestHost& host, const module_api_t* api, arc_instance_t* inst,
                       const std::vector<uint8_t>& bytes, const arc_type_desc_t* filter, int32_t scan_mode,
                       bool detect_file, Scratch* scratch) {
    if (scratch) host.set_extract_root(scratch->root());
    int err = 0;
    ulmhost::HostFile* f = host.open_memory(bytes);
    if (detect_file) api->detect_file(inst, host.core(), host.handle(), f, "input", nullptr, &err, nullptr);
    const bool large = large_limit(bytes.data(), bytes.size());
    Reports reports;
    const arc_open_opts_t opts = open_opts(scan_mode, &reports, large ? kLargeLimit : kSizeLimit);
    uint32_t type = 0;
    arc_handle_t* h = api->open_file(inst, host.core(), host.handle(), f, "input", filter, &err, &type, &opts);
    if (h) {
        list_and_extract(host, api, h, count_query(bytes.data(), bytes.size()), scratch, large);
        api->close(h);
    }
    host.close(f);
    if (scratch && !scratch->clear()) {
        std::fprintf(stderr, "ulm-fuzz: a member landed outside %s\n", scratch->out().c_str());
        std::abort();
    }
}

// Answers the module allocations still live afterwards (0 when sound).
inline uint64_t drive_input(ulmhost::TestHost& host, const module_api_t* api, const uint8_t* data, size_t size,
                            Scratch* scratch = nullptr) {
    std::vector<uint8_t> bytes(data, data + size);
    arc_instance_t* inst = fuzz_instance(host, api);
    if (!inst) return host.live_allocations();
    arc_type_desc_t* all = nullptr;
    api->get_types(inst, &all);

    // Detected with every type allowed; an archive at an offset counts too.
    clean_pass(host, api, inst, bytes, all, 1, true, scratch);
    // Forced: a type from the table, picked by the last byte.
    uint64_t live = 0;
    uint32_t count = 0;
    for (arc_type_desc_t* d = all; d; d = d->next) ++count;
    if (count && size) {
        arc_type_desc_t* d = all;
        for (uint32_t i = data[size - 1] % count; i > 0; --i) d = d->next;
        live += forced_pass(inst, api, bytes, d->type, 0);
    }
    live += stream_passes(inst, host, api, data, size);
    api->destroy(inst);
    return live + host.live_allocations();
}

}  // namespace ulmfuzz
