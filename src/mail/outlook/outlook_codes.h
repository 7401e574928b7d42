// What every layer of both Outlook store families answers: the node
// databases (mail/pst/, mail/ost/), the heap layer (outlook_ltp.h) and the
// messaging layer (outlook_store.h) answer the module's codes (abi.h), and
// the listing hands them on as they are:
//
//   ARCERR_BAD_FORMAT           a structure the store holds is not what its
//                               format allows
//   ARCERR_BAD_DATA             a page or block whose trailer CRC fails, or
//                               what failed after one (outlook_after_damage)
//   ARCERR_HEADER_CRC           the header's CRCs do not match its bytes
//   ARCERR_UNSUPPORTED_VERSION  no "!BDN" signature, or a wVer neither family
//                               reads
//   ARCERR_READ                 a read of the host's file failed or came back
//                               short
//   ARCERR_WRITE                fewer bytes written than the member holds
//   ARCERR_MEMORY_LIMIT         more than kOutlookMaxHeld
//   ARCERR_BAD_HANDLE           a caller's misuse: a member record this store
//                               never listed
//   ARCERR_UNSUPPORTED_SPECIAL  a value the strict reader passes over: its
//                               message or attachment is skipped, and the
//                               listing goes on; an extraction answers it
//                               only for a member record naming an
//                               attachment without data, which no listing
//                               gives
//
// Where a walk or a message has nothing left, the function says so in a
// flag of its own beside ARCERR_OK.
#pragma once

#include <cstdint>

#include "abi.h"
#include "host/host_ctx.h"

// What a reader holds in memory at most: one node's blocks (inflated), one
// value, body or row array read whole.
inline constexpr uint64_t kOutlookMaxHeld = 256ull << 20;

// A failure that followed a block failing its check (damaged) is that
// damage; running out of memory and a value passed over stay what they are.
inline int outlook_after_damage(int rc, bool damaged) {
    const bool kept = rc == ARCERR_OK || rc == ARCERR_NO_MEMORY || rc == ARCERR_UNSUPPORTED_SPECIAL;
    return damaged && !kept ? ARCERR_BAD_DATA : rc;
}

// Whether the best-effort reader may pass over a failure as it passes over a
// damaged value: not once the host refused it something (a read that failed,
// memory; host_ctx_t::faults), which is no property of the store.
inline bool outlook_may_pass_over(const host_ctx_t* ctx) { return ctx->faults == 0; }
