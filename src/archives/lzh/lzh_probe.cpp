// LZH's detection tests (lzh_probe.h).
#include "archives/lzh/lzh_probe.h"

#include <cstring>

const uint8_t lzh_method_lead[2] = {'-', 'l'};

namespace {

// The method id: "-l", its family ('h' or 'z'), its kind, "-".
constexpr uint32_t kIdLen = 5, kFamilyAt = 2, kKindAt = 3, kCloseAt = 4;

// Where LHA's and LHarc's self-extracting stubs carry their names.
struct StubMark {
    uint32_t at;
    const char* text;
};
constexpr StubMark kStubMarks[] = {{37, "LHA's"}, {36, "LHA's"}, {6, "LHarc"}};
constexpr uint32_t kStubMarkLen = 5;

}  // namespace

int lzh_method_frame_at(const uint8_t* p, uint64_t rem) {
    return rem >= kIdLen && std::memcmp(p, lzh_method_lead, sizeof lzh_method_lead) == 0 && p[kCloseAt] == '-';
}

int lzh_method_id_at(const uint8_t* p, uint64_t rem) {
    return lzh_method_frame_at(p, rem) && (p[kFamilyAt] == 'z' || p[kFamilyAt] == 'h') && p[kKindAt] &&
           std::strchr("01234567sd", p[kKindAt]);
}

ProbeAnswer lzh_probe_at(const uint8_t* p, uint64_t rem) {
    if (rem < LZH_METHOD_AT + kIdLen) return ProbeAnswer::NeedMore;
    return probe_answer(lzh_method_id_at(p + LZH_METHOD_AT, rem - LZH_METHOD_AT));
}

ProbeKey lzh_probe_key() { return probe_key_opens_with<lzh_method_lead, LZH_METHOD_AT>(); }

ProbeAnswer lzh_sfx_probe_at(const uint8_t* head, uint64_t n) {
    bool all_shown = true;
    for (const StubMark& m : kStubMarks) {
        if (m.at + kStubMarkLen > n) {
            all_shown = false;
            continue;
        }
        if (std::memcmp(head + m.at, m.text, kStubMarkLen) == 0) return ProbeAnswer::Yes;
    }
    return all_shown ? ProbeAnswer::No : ProbeAnswer::NeedMore;
}
