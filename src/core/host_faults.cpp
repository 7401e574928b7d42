/*
 * Turns the host's recorded refusals into the code an operation reports: arc_operation_answer
 * settles successes and leaves failures to arc_fault_answer, which keeps the code or replaces it
 * through arc_fault_code.
 */
#include "core/host_faults.h"

#include "abi.h"
#include "host/host_ctx.h"

int arc_fault_code(uint8_t faults) {
    if (faults & HOST_FAULT_MEMORY) return ARCERR_NO_MEMORY;
    if (faults & HOST_FAULT_READ) return ARCERR_READ;
    if (faults & HOST_FAULT_WRITE) return ARCERR_WRITE;
    return ARCERR_OK;
}

int arc_fault_answer(uint8_t faults, int rc) {
    if (!faults || rc == ARCERR_OK) return rc;
    switch (rc) {
        // What the host did: its output, its limit, its cancel, a handle it misused.
        case ARCERR_WRITE:
        case ARCERR_CREATE:
        case ARCERR_SIZE_LIMIT:
        case ARCERR_CALLBACK:
        case ARCERR_ABORTED:
        case ARCERR_BAD_HANDLE: return rc;
        case ARCERR_NO_MEMORY:
        case ARCERR_MEMORY_LIMIT:
            if (faults & HOST_FAULT_MEMORY) return rc;
            break;
        case ARCERR_READ:
        case ARCERR_UNEXPECTED_EOF:
            // A read code stands only if a read fault was recorded: ARCERR_READ with just
            // HOST_FAULT_MEMORY set becomes ARCERR_NO_MEMORY.
            if (faults & HOST_FAULT_READ) return rc;
            break;
        default: break;
    }
    return arc_fault_code(faults);
}

int arc_operation_answer(uint8_t before, uint8_t during, int rc) {
    // Faults in before do not spoil a success, but they can recode a later failure.
    if (rc == ARCERR_OK) return during ? arc_fault_code(during) : ARCERR_OK;
    return arc_fault_answer(before | during, rc);
}
