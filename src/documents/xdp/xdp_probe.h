// XDP's detection tests: the "<xdp:xdp " element, or an XML declaration whose
// first line names xdp. The scanner runs both (xdp_probe.cpp): the element
// decides at once, the declaration only if no later test fires.
#pragma once

#include <cstdint>

// The XDP element at p: 1 or 0.
int xdp_element_at(const uint8_t* p, uint64_t rem);
// An XML declaration at p whose first line names xdp: 1 or 0.
int xdp_declaration_at(const uint8_t* p, uint64_t rem);
