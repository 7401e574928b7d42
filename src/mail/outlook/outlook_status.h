// The one status every layer of both Outlook store families answers: the
// node databases (mail/pst/, mail/ost/), the heap layer (outlook_ltp.h) and
// the messaging layer (outlook_store.h). outlook_map_error turns it into the
// module's code, once for both families.
#pragma once

#include <cstdint>

enum outlook_status : int {
    OUTLOOK_OK = 0,
    OUTLOOK_NO_MORE = 1,      // the walk, or the current message, has nothing left
    OUTLOOK_NO_MEMORY = 2,
    OUTLOOK_BAD_ARGUMENT = 3,  // a caller's misuse: a member record this store never listed
    OUTLOOK_BAD_FORMAT = 4,    // a structure the store holds is not what its format allows
    OUTLOOK_READ_ERROR = 5,    // a read of the host's file failed or came back short
    OUTLOOK_WRITE_ERROR = 6,   // fewer bytes written than the member holds
    OUTLOOK_UNSUPPORTED = 7,   // a value the strict reader passes over: its message or attachment is skipped
    OUTLOOK_BAD_DATA = 8,      // a page or block whose trailer CRC fails, or what failed after one
    OUTLOOK_HEADER_CRC = 9,   // the header's CRCs do not match its bytes
    OUTLOOK_UNSUPPORTED_VERSION = 10,  // no "!BDN" signature, or a wVer neither family reads
    OUTLOOK_MEMORY_LIMIT = 11,  // more than kOutlookMaxHeld
};

// What a reader holds in memory at most: one node's blocks (inflated), one
// value, body or row array read whole.
inline constexpr uint64_t kOutlookMaxHeld = 256ull << 20;

// The module's code for a status: OUTLOOK_OK and OUTLOOK_NO_MORE are
// ARCERR_OK, each other its own code. OUTLOOK_UNSUPPORTED ends no listing
// (its message or attachment is passed over); an extraction answers it
// (ARCERR_UNSUPPORTED_SPECIAL) only for a member record naming an attachment
// without data, which no listing gives.
int outlook_map_error(int status);

// A failure that followed a block failing its check (damaged) is that
// damage; running out of memory, a value passed over and the walk's end stay
// what they are.
inline int outlook_after_damage(int rc, bool damaged) {
    const bool kept = rc == OUTLOOK_OK || rc == OUTLOOK_NO_MORE || rc == OUTLOOK_NO_MEMORY || rc == OUTLOOK_UNSUPPORTED;
    return damaged && !kept ? OUTLOOK_BAD_DATA : rc;
}
