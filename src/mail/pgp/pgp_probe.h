// OpenPGP's detection test: armour lines or the first packet, which the
// scanner runs (pgp_detect.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"
#include "host/host_ctx.h"

// The scanner's test: OpenPGP data at p (rem bytes there) in a file of
// file_size bytes (when size_known: the host told it). A compressed packet
// that gives its length is taken when its first bytes would decode into a
// packet: this test takes that on trust, and its check decodes them.
ProbeAnswer pgp_probe_at(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known);
// The scanner's check behind it, over the same bytes: the whole test, the
// first bytes of such a packet inflated with memory from the context
// (could not tell without it).
FileProbeAnswer pgp_detect(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known, host_ctx_t* ctx);
// The packets part of that check alone: whether the bytes are a packet
// stream, as the scanner takes one. The reader asks it where armour follows
// a first byte that may be a packet's tag.
FileProbeAnswer pgp_packets_detect(const uint8_t* p, uint64_t rem, uint64_t file_size, bool size_known,
                                   host_ctx_t* ctx);
// The scanner's last test, of a file of `size` bytes that no other test
// took: armour after lines of any bytes, with the exceptions of the first
// test (pgp_detect.cpp).
FileProbeAnswer pgp_armour_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx);
