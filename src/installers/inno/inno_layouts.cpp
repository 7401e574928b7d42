/*
 * Answers how long a record of a given kind is in a given version, by reading one slot of that
 * version's table row. The public lookups differ only in the slot they pass to from_row, which
 * does the checking and the copying. Code that knows its kind calls a lookup directly; code that
 * walks through kinds, such as read_list, gets one from inno_layout_of_kind. Nothing is kept
 * between calls, so they may come in any order.
 */
#include "installers/inno/inno_layouts.h"

#include "installers/inno/inno_records.h"
#include "installers/inno/inno_version_table.h"

namespace {

// The slot's layout of the index's row: false for a missing output, an index
// past the table, or a kind the index does not have.
bool from_row(uint32_t slot, uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    const inno_version_row_t* row = inno_version_row(i);
    // The row is null for an index past the table, so it has to be tested before its layout is
    // touched.
    if (!s || !a || !f || !row || !inno_row_has(row->layout[slot])) return false;
    const inno_layout_row_t& l = row->layout[slot];
    *s = l.strings;
    *a = l.ansi;
    *f = l.fixed;
    return true;
}

}  // namespace

// For kinds 0 to 12 the slot number equals the kind.
bool inno_layout_k0(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(0, i, s, a, f); }
bool inno_layout_k1(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(1, i, s, a, f); }
bool inno_layout_k2(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(2, i, s, a, f); }
bool inno_layout_k3(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(3, i, s, a, f); }
bool inno_layout_k4(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(4, i, s, a, f); }
bool inno_layout_k5(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(5, i, s, a, f); }
bool inno_layout_k6(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(6, i, s, a, f); }
bool inno_layout_k7(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(7, i, s, a, f); }
bool inno_layout_k8(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(8, i, s, a, f); }
bool inno_layout_k9(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(9, i, s, a, f); }
bool inno_layout_k10(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(10, i, s, a, f); }
bool inno_layout_k11(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(11, i, s, a, f); }
bool inno_layout_k12(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) { return from_row(12, i, s, a, f); }
bool inno_layout_delete_entries(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    return from_row(INNO_LAYOUT_DELETE_ENTRIES, i, s, a, f);
}
bool inno_layout_run_entries(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    return from_row(INNO_LAYOUT_RUN_ENTRIES, i, s, a, f);
}
// Not reachable through inno_layout_of_kind: read_list picks it itself for INNO_KIND_SKIPPED.
bool inno_layout_skipped(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    return from_row(INNO_LAYOUT_SKIPPED, i, s, a, f);
}
// open_installer uses only the fixed length, and reads 4 bytes more than it as the loader record.
bool inno_layout_loader_ext(uint32_t i, uint32_t* s, uint32_t* a, uint64_t* f) {
    return from_row(INNO_LAYOUT_LOADER, i, s, a, f);
}

inno_layout_fn inno_layout_of_kind(uint32_t kind) {
    // The position in this array is the kind, so the order is binding: entries 13 and 14 are the
    // delete lookup, 15 and 16 the run lookup.
    static constexpr inno_layout_fn kByKind[INNO_KIND_LAST + 1] = {
        inno_layout_k0,  inno_layout_k1,  inno_layout_k2,  inno_layout_k3,  inno_layout_k4,  inno_layout_k5,
        inno_layout_k6,  inno_layout_k7,  inno_layout_k8,  inno_layout_k9,  inno_layout_k10, inno_layout_k11,
        inno_layout_k12, inno_layout_delete_entries, inno_layout_delete_entries, inno_layout_run_entries,
        inno_layout_run_entries,
    };
    return kind <= INNO_KIND_LAST ? kByKind[kind] : nullptr;
}
