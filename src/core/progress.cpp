/*
 * Charges output bytes to a progress_t, holds the count against its limit and reports it to the
 * host's callback when there is one. progress_begin zeroes the count, so it comes first;
 * progress_add and progress_skip then charge data and holes, and progress_end sends the closing
 * report. info.position keeps the count last reported, and the distance from it to written decides
 * whether a report is due.
 */
#include "core/progress.h"

namespace {

// A limit of 0 means none. Reaching the limit exactly already counts: with limit 100, a count of
// 99 passes and 100 does not.
bool limit_reached(const progress_t* p) { return p->limit != 0 && !(p->limit > p->written); }

// Adds n to the written count: false, the count left as it was, when it
// would pass PROGRESS_COUNT_MAX.
bool count(progress_t* p, uint64_t n) {
    // The room left is compared by subtraction, since written + n could wrap; the first test keeps
    // that subtraction from going below zero.
    if (p->written > PROGRESS_COUNT_MAX || n > PROGRESS_COUNT_MAX - p->written) return false;
    p->written += n;
    return true;
}

int report(progress_t* p) { return p->callback(0, &p->info, p->user); }

void mark_aborted(progress_t* p) {
    p->aborted = 1;
    p->info.state |= PROGRESS_ABORTED;
}

void set_last_chunk(progress_t* p, int last) {
    if (last == 1)
        p->info.state |= PROGRESS_LAST_CHUNK;
    else
        p->info.state &= static_cast<uint8_t>(~PROGRESS_LAST_CHUNK);
}

}  // namespace

int progress_begin(progress_t* p, uint64_t total) {
    p->written = 0;
    if (!p->callback) return 0;
    p->info.position = 0;
    p->info.total = total;
    p->info.state = PROGRESS_BEGIN;
    int answer = report(p);
    if (answer != 0) mark_aborted(p);
    // Swaps BEGIN for RUNNING but keeps the abort bit that mark_aborted may just have set.
    p->info.state = static_cast<uint8_t>((p->info.state & PROGRESS_ABORTED) | PROGRESS_RUNNING);
    return answer;
}

int progress_add(progress_t* p, uint64_t n, int last, int force) {
    if (!count(p, n)) return -1;
    int rc = limit_reached(p) ? -3 : 0;
    if (!p->callback) return rc;
    if (p->written < p->info.position) return -1;
    if (rc != 0 && force != 1) return rc;
    // With a step of 1000000 and the last report at 0, a count of 999999 returns silently and
    // 1000000 reports.
    if (rc == 0 && p->written - p->info.position < p->step && force != 1) return 0;
    set_last_chunk(p, last);
    p->info.position = p->written;
    int answer = report(p);
    // At the limit a forced call still reports, but -3 outranks the host's answer.
    if (rc != 0) return rc;
    if (answer == 0) return 0;
    mark_aborted(p);
    return -2;
}

int progress_skip(progress_t* p, uint64_t n, int last, int force) {
    if (n > PROGRESS_COUNT_MAX) return -1;
    if (!p->callback) {
        // A hole in sparse output still counts against the limit; judge the
        // limit after adding it, so one huge skip cannot pass it.
        if (!count(p, n)) return -1;
        return limit_reached(p) ? -3 : 0;
    }
    if (p->written < p->info.position) return -1;
    bool ok = !limit_reached(p);
    int rc = ok ? 0 : -3;
    if (n < 1) return rc;
    if (!ok && force != 1) return -3;
    set_last_chunk(p, last);
    // Data that add charged without a report is reported first, so the report flagged
    // PROGRESS_SKIP covers the hole alone.
    if (p->written > p->info.position) {
        p->info.position = p->written;
        if (report(p) != 0 && ok) {
            mark_aborted(p);
            rc = -2;
        }
    }
    if (!count(p, n)) return -1;
    // The limit is judged again because the hole itself may reach it; an earlier -2 stays.
    if (rc == 0 && limit_reached(p)) rc = -3;
    if (rc != 0 && force != 1) return rc;
    p->info.position = p->written;
    p->info.state |= PROGRESS_SKIP;
    int answer = report(p);
    p->info.state &= static_cast<uint8_t>(~PROGRESS_SKIP);
    if (rc != 0) return rc;
    if (answer == 0) return 0;
    mark_aborted(p);
    return -2;
}

int progress_end(progress_t* p) {
    if (!p->callback) return 0;
    // Brings the position up to the bytes add held back below the step, so the last report carries
    // the full count.
    p->info.position = p->written;
    p->info.state = static_cast<uint8_t>((p->info.state & PROGRESS_ABORTED) | PROGRESS_END);
    if (report(p) != 0) {
        mark_aborted(p);
        return -2;
    }
    return 0;
}

int progress_result_to_arcerr(int rc) {
    if (rc == 0) return ARCERR_OK;
    return rc == -3 ? ARCERR_SIZE_LIMIT : ARCERR_ABORTED;
}
