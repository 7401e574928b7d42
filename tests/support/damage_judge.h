// Damaged copies of a good file, each judged as a scanner would be told of
// it. A scanner trusts "o.k.": a listing that ends with no member and status
// 0, or a member extracted with 0 (or the warning 100) whose bytes are not
// what the original holds, hides from it what the file holds. Those two are
// damage called whole; any error code, or bytes the host itself finds at odds
// with the member's listed size or checksum (cli/member_values.h), is damage
// told.
//
// The copies: one byte changed at spread offsets (denser in the first KiB,
// where the headers are; the change alternates between all bits and the low
// bit), and the file cut at spread lengths. A copy the detector no longer
// takes as the type is left out: it is another file now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/module_env.h"

namespace ulmtest {

struct DamagePlan {
    int flips = 48;    // byte changes, half of them in the first KiB
    int cuts = 24;     // lengths the file is cut to
    // A cut copy that lists fewer members than the original and ends with
    // 0 is called whole too (for formats whose end is marked or whose
    // directory gives the count; a format that ends where the bytes end,
    // such as a stream of records with no trailer, leaves this off).
    bool cut_must_be_told = true;
    // The format holds no check over a member's bytes (SZDD's data, Word
    // XML's base64 text): a member that extracts with 0 and some bytes other
    // than the original's is not counted, since no reader could tell. One
    // that extracts empty still is, as are the listings above.
    bool bytes_unchecked = false;
    // The format checks every header a member is listed from (RAR's header
    // CRCs): a copy that lists, with 0, a member the original does not hold
    // (another name, kind, size or checksum), or fewer members than the
    // original, is called whole too.
    bool headers_checked = false;
    // Every byte changed is one a reader can see wrong (an end record, a
    // directory entry that other records repeat or bound): a changed copy
    // listed and extracted with 0 throughout, as the original is, is called
    // whole too, unless the plan's peer takes it as sound.
    bool every_change_seen = false;
    // Offsets to change in place of the spread ones (a structure a test
    // aims at), each changed as a spread one would be.
    std::vector<size_t> flips_at;
    // When flip_to > flip_from, the byte changes are spread evenly over
    // [flip_from, flip_to) instead (a structure or stream the spread would
    // touch only a few times); flips of at least its length change every byte.
    size_t flip_from = 0, flip_to = 0;
    // A peer that checks such files (a shell command, the copy's path
    // appended; exit 0 takes it as sound). Where the format stores no check
    // over the bytes, a change can keep a stream in step (another literal, a
    // match's offset bits) and no reader can tell it: a copy the peer takes
    // too is not counted as called whole.
    std::string peer;
};

struct DamageTally {
    int tried = 0;       // copies the detector still took as the type
    int told = 0;        // ended with an error, or the host saw the damage
    int peer_took = 0;   // not told, and taken as sound by the plan's peer too
    std::vector<std::string> called_whole;  // one line per copy: what and why
};

// Prints the tally of `what` (copies tried, told, called whole) and fails the
// test once per copy called whole.
void expect_none_called_whole(const DamageTally& tally, const std::string& what);

class DamageTest : public ModuleTest {
protected:
    // Flips and cuts of the committed fixture `rel`, which must detect as
    // `type` whole (under the file name `name`, the fixture's own when empty).
    DamageTally judge_damage(const std::string& rel, uint32_t type, const DamagePlan& plan = {},
                             const std::string& name = "");
    DamageTally judge_damage_bytes(const std::vector<uint8_t>& good, uint32_t type, const std::string& name,
                                   const DamagePlan& plan = {});
    // judge_damage, with a failure for each copy called whole (and one when
    // no copy at all was told: the plan reached no damage).
    void expect_damage_told(const std::string& rel, uint32_t type, const DamagePlan& plan = {});
};

}  // namespace ulmtest
