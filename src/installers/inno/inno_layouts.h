// Record layouts of the Inno Setup setup data.
//
// Every record is: `strings` u32-length-prefixed strings in the build's own
// character type (UTF-16LE in Unicode builds), then `ansi` strings that are
// 8-bit in every build, then `fixed` bytes of numbers and flags. Only those
// three lengths change with the record kind and the version index, so with
// them any record can be read or skipped whole.
//
// Each lookup answers true after storing the three numbers, or false
// (outputs untouched) for a missing output, an index past INNO_VERSION_MAX,
// or a kind the index does not have. The numbers are the layout columns of
// the version table (inno_version_table.h).
#pragma once

#include <cstdint>

using inno_layout_fn = bool (*)(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);

[[nodiscard]] bool inno_layout_k0(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k1(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k2(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k3(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k4(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k5(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k6(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k7(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_skipped(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k8(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k9(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k10(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k11(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_k12(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_delete_entries(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_run_entries(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);
[[nodiscard]] bool inno_layout_loader_ext(uint32_t index, uint32_t* strings, uint32_t* ansi, uint64_t* fixed);

// The lookup of record kind 0 to INNO_KIND_LAST (13 and 14 share one, and 15
// and 16), or null.
[[nodiscard]] inno_layout_fn inno_layout_of_kind(uint32_t kind);
