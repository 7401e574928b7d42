// The one map from a decoder's status to the module's codes.
#include <gtest/gtest.h>

#include "core/pump_errors.h"

namespace {

// Runs every row of one table through arc_pump_error three times: with no override, with an
// override for the row's own status, and with one for another status.
TEST(PumpErrors, EachStatusHasItsCodeAndAnOverrideWins) {
    struct Case {
        PumpStatus st;
        int code;
    };
    // No row expects ARCERR_BAD_TABLE, not even PumpStatus::BadTable, so that code in an answer
    // can only have come from the override below.
    const Case cases[] = {
        {PumpStatus::Ok, ARCERR_OK},
        {PumpStatus::End, ARCERR_OK},
        {PumpStatus::NeedsInput, ARCERR_UNEXPECTED_EOF},
        {PumpStatus::Truncated, ARCERR_UNEXPECTED_EOF},
        {PumpStatus::Stalled, ARCERR_BAD_DATA},
        {PumpStatus::NeedsOutput, ARCERR_BAD_DATA},
        {PumpStatus::Misuse, ARCERR_BAD_DATA},
        {PumpStatus::BadData, ARCERR_BAD_DATA},
        {PumpStatus::BadTable, ARCERR_BAD_DATA},
        {PumpStatus::BadHeader, ARCERR_BAD_DATA},
        {PumpStatus::BadMagic, ARCERR_BAD_DATA},
        {PumpStatus::NoMemory, ARCERR_NO_MEMORY},
        {PumpStatus::MemoryLimit, ARCERR_MEMORY_LIMIT},
        {PumpStatus::Unsupported, ARCERR_UNSUPPORTED_METHOD},
        {PumpStatus::InputFailed, ARCERR_READ},
        {PumpStatus::OutputFailed, ARCERR_WRITE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(arc_pump_error(c.st), c.code) << static_cast<int>(c.st);
        // A reader that means a status otherwise names it; the others keep theirs.
        EXPECT_EQ(arc_pump_error(c.st, {{c.st, ARCERR_BAD_TABLE}}), ARCERR_BAD_TABLE);
        // The override must name a status other than the row's: Ok serves for all but the Ok row,
        // which takes End. Truncated with {Ok, ARCERR_BAD_TABLE} must still give
        // ARCERR_UNEXPECTED_EOF.
        const PumpStatus other = c.st == PumpStatus::Ok ? PumpStatus::End : PumpStatus::Ok;
        EXPECT_EQ(arc_pump_error(c.st, {{other, ARCERR_BAD_TABLE}}), c.code);
    }
}

}  // namespace
