/*
 * Registers the AutoIt and AutoHotkey readers as two format tables that share state, listing and
 * extraction code and differ only in the variant number passed to au3_next_entry.
 */
#include "core/formats.h"
#include "installers/autoit/au3.h"

namespace {

// One zero-filled state for both types, freed through the host.
int au3_create(arc_handle_t* h) { return arc_zeroed_state_create<au3_state_t>(h); }
void au3_free(arc_handle_t* h) { arc_state_free(h); }

// In a program, variant 0 searches for the AutoIt tag and variant 1 for the AutoHotkey marker.
int au3_list_autoit(arc_handle_t* h, arc_member_t* m, int first) { return au3_next_entry(h, m, 0, first); }
int au3_list_autohotkey(arc_handle_t* h, arc_member_t* m, int first) { return au3_next_entry(h, m, 1, first); }

}  // namespace

const arc_format_t arc_format_autoit = {
    .create = au3_create,
    .free = au3_free,
    .next_entry = au3_list_autoit,
    .extract = au3_extract,
};

const arc_format_t arc_format_autohotkey = {
    .create = au3_create,
    .free = au3_free,
    .next_entry = au3_list_autohotkey,
    .extract = au3_extract,
};
