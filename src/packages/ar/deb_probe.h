// The Debian package's detection tests: the ar signature and the package's
// first member, "debian-binary" holding "2.0" and a line end. The scanner and
// the reader read them here (deb.cpp).
#pragma once

#include <cstdint>

#include "core/probe_answer.h"

// "!<arch>" and a line end; each member is a 60-byte header and its data.
inline constexpr uint32_t AR_MAGIC_LEN = 8;
inline constexpr uint32_t AR_MEMBER_HEADER = 60;
// The first member's header (its name first) and its data.
inline constexpr uint32_t DEB_FIRST_NAME_AT = AR_MAGIC_LEN;
inline constexpr uint32_t DEB_VERSION_AT = AR_MAGIC_LEN + AR_MEMBER_HEADER;
inline constexpr uint32_t DEB_VERSION_LEN = 4;
inline constexpr uint32_t DEB_FIRST_NAME_LEN = 13;
extern const uint8_t deb_first_name[DEB_FIRST_NAME_LEN];  // "debian-binary"
extern const uint8_t deb_version[DEB_VERSION_LEN];        // "2.0" and a line end

// ar's "!<arch>" (its line end is the scanner's own condition): 1 or 0.
int ar_signature_at(const uint8_t* p, uint64_t rem);
// A Debian package's first member: its name and its content: 1 or 0.
int deb_member_name_at(const uint8_t* p, uint64_t rem);
int deb_version_at(const uint8_t* p, uint64_t rem);
// The scanner's test: a package whose head (the signature with its line end,
// and the first member) is whole at p.
ProbeAnswer deb_probe_at(const uint8_t* p, uint64_t rem);
