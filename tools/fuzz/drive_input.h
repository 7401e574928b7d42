// One input through the whole module, as a host would drive it: detect, open,
// list, and extract every member into a counting sink under a size limit;
// then the same bytes opened once more as a type forced by the input's last
// byte, since a host may force any type on any file. Shared by the libFuzzer
// target and the test that replays its regression fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/test_host.h"
#include "abi.h"

namespace ulmfuzz {

// Bounds that keep one input cheap: output per member, members per listing.
constexpr uint64_t kSizeLimit = 4u << 20;
constexpr uint64_t kMaxMembers = 4096;
constexpr uint64_t kEmbeddedScan = 0x10000;

inline arc_open_opts_t open_opts(int32_t scan_mode) {
    arc_open_opts_t o{};
    o.version = 1;
    o.scan_present = 1;
    o.size_limit = kSizeLimit;
    o.scan_mode = scan_mode;
    o.scan_limit = kEmbeddedScan;
    return o;
}

inline void list_and_extract(ulmhost::TestHost& host, const module_api_t* api, arc_handle_t* h) {
    int err = 0;
    uint64_t n = 0;
    for (arc_member_t* m = api->first_member(h, &err); m && n < kMaxMembers; m = api->next_member(h, &err), ++n) {
        api->get_member_info(m);
        ulmhost::HostFile* sink = host.open_sink();
        api->extract_to_file(h, m, sink);
        host.close(sink);
    }
    if (n < 64) {  // the queries list the whole handle again
        api->get_member_count(h);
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

// Answers the module allocations still live afterwards (0 when sound).
inline uint64_t drive_input(ulmhost::TestHost& host, const module_api_t* api, const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    arc_instance_t* inst = fuzz_instance(host, api);
    if (!inst) return host.live_allocations();
    arc_type_desc_t* all = nullptr;
    api->get_types(inst, &all);

    int err = 0;
    ulmhost::HostFile* f = host.open_memory(bytes);
    int found = api->detect_file(inst, host.core(), host.handle(), f, "input", nullptr, &err, nullptr);

    // Detected with every type allowed; an archive at an offset counts too.
    arc_open_opts_t opts = open_opts(1);
    uint32_t type = 0;
    arc_handle_t* h = api->open_file(inst, host.core(), host.handle(), f, "input", all, &err, &type, &opts);
    if (h) {
        list_and_extract(host, api, h);
        api->close(h);
    }

    // Forced: a type from the table, picked by the last byte.
    uint32_t count = 0;
    for (arc_type_desc_t* d = all; d; d = d->next) ++count;
    if (count && size) {
        arc_type_desc_t* d = all;
        for (uint32_t i = data[size - 1] % count; i > 0; --i) d = d->next;
        type = d->type;
        if (static_cast<int>(type) != found) {
            opts = open_opts(0);
            h = api->open_file(inst, host.core(), host.handle(), f, "input", nullptr, &err, &type, &opts);
            if (h) {
                list_and_extract(host, api, h);
                api->close(h);
            }
        }
    }
    host.close(f);
    api->destroy(inst);
    return host.live_allocations();
}

}  // namespace ulmfuzz
