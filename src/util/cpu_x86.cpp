#include "util/cpu_x86.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include <atomic>
#include <cstdint>

namespace {

// CPUID leaf 1: PCLMULQDQ (ecx bit 1), SSSE3 (ecx bit 9), SSE4.1 (ecx bit 19);
// leaf 7: BMI2 (ebx bit 8), SHA (ebx bit 29).
constexpr unsigned kClmul = 1u << 1, kSsse3 = 1u << 9, kSse41 = 1u << 19;
constexpr unsigned kBmi2 = 1u << 8, kSha = 1u << 29;

struct Features {
    unsigned leaf1_ecx = 0, leaf7_ebx = 0;
};

// The answers are asked once and kept as one word: leaf 1's ecx in the low
// half and leaf 7's ebx in the high half, with kAsked set. Every thread may
// load and store it (two threads asking at once store the same answer); a
// static Features would need a guard, whose functions were the only reason
// the module loaded libstdc++ (3-5 ms at every load).
constexpr uint64_t kAsked = uint64_t{1} << 63;

Features features() {
    static std::atomic<uint64_t> asked{0};
    uint64_t v = asked.load(std::memory_order_relaxed);
    if (!v) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        uint64_t leaf1_ecx = 0, leaf7_ebx = 0;
        if (__get_cpuid(1, &a, &b, &c, &d)) leaf1_ecx = c;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) leaf7_ebx = b;
        v = kAsked | leaf7_ebx << 32 | leaf1_ecx;
        asked.store(v, std::memory_order_relaxed);
    }
    Features f;
    f.leaf1_ecx = static_cast<unsigned>(v);
    f.leaf7_ebx = static_cast<unsigned>(v >> 32) & ~static_cast<unsigned>(kAsked >> 32);
    return f;
}

}  // namespace

bool cpu_has_bmi2() { return (features().leaf7_ebx & kBmi2) != 0; }
bool cpu_has_clmul() { return (features().leaf1_ecx & kClmul) != 0; }
bool cpu_has_ssse3() { return (features().leaf1_ecx & kSsse3) != 0; }
bool cpu_has_sha() {
    const Features f = features();
    return (f.leaf1_ecx & (kSsse3 | kSse41)) == (kSsse3 | kSse41) && (f.leaf7_ebx & kSha) != 0;
}
#else
bool cpu_has_bmi2() { return false; }
bool cpu_has_clmul() { return false; }
bool cpu_has_ssse3() { return false; }
bool cpu_has_sha() { return false; }
#endif
