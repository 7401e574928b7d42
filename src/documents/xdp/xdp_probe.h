// XDP's detection tests: the "<xdp:xdp " element, or an XML declaration whose
// first line names xdp. The scanner runs both (xdp_probe.cpp): the element
// decides at once, the declaration only if no later test fires.
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// The root element opens with "<xdp:xdp "; a declaration opens with
// "<?xml " and names "xdp" on its first line, which the test takes to end
// XDP_FIRST_LINE bytes into the file at the latest.
extern const char xdp_element[];
extern const char xdp_declaration[];
extern const char xdp_name[];
inline constexpr uint64_t XDP_FIRST_LINE = 58;

// The scanner's tests: the XDP element at p, and an XML declaration at p
// whose first line names xdp.
ProbeAnswer xdp_element_probe_at(const uint8_t* p, uint64_t rem);
ProbeAnswer xdp_declaration_probe_at(const uint8_t* p, uint64_t rem);
