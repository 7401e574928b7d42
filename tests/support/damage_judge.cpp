/*
 * Measures how an archive reader reacts to damage: it lists and extracts a good file once, then
 * does the same for many copies with one byte changed or the tail cut off, and compares each
 * result with that first one. The baseline must come first, because every verdict rests on the
 * names, bytes and listings gathered from it. Each copy goes through detection, opening,
 * extraction, the host's own check and the byte comparison, and the first stage that settles its
 * fate ends its path. Counts and report lines gather in one tally, which a separate step turns
 * into test failures.
 */
#include "support/damage_judge.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "cli/member_values.h"
#include "support/shell.h"

namespace ulmtest {

namespace {

using Bytes = std::vector<uint8_t>;

bool written_as_file(const Member& m) { return m.kind != ARCKIND_DIR && !(m.kind & ARCKIND_LINK); }

// The result borrows the name's characters from `m`, so it must not outlive that member.
arc_member_info_t info_of(const Member& m) {
    arc_member_info_t mi{};
    mi.name = m.name.c_str();
    mi.name_len = static_cast<uint32_t>(m.name.size());
    mi.size = m.size;
    mi.packed = m.packed;
    mi.kind = m.kind;
    mi.crc = m.crc;
    mi.flags = m.flags;
    return mi;
}

// Offsets where one byte is changed: half over the first KiB, half over the
// whole file, without repeats.
std::vector<size_t> flip_offsets(size_t size, int flips) {
    // The set drops repeats, so fewer offsets than `flips` may come back. With 4096 bytes and 48
    // flips, the first loop gives 0, 42, 85 and so on, the second 0, 170, 341, and the shared 0 is
    // kept once.
    std::set<size_t> at;
    const size_t head = std::min<size_t>(size, 1024);
    const int half = flips / 2;
    for (int i = 0; i < half && head; ++i) at.insert(head * static_cast<size_t>(i) / static_cast<size_t>(half));
    for (int i = 0; i < flips - half && size; ++i)
        at.insert(size * static_cast<size_t>(i) / static_cast<size_t>(flips - half));
    return {at.begin(), at.end()};
}

// Spreads the cuts evenly and adds the loss of just the last byte: 100 bytes and 3 cuts give 25,
// 50, 75 and 99.
std::vector<size_t> cut_lengths(size_t size, int cuts) {
    std::set<size_t> at;
    for (int i = 1; i <= cuts; ++i) at.insert(size * static_cast<size_t>(i) / static_cast<size_t>(cuts + 1));
    if (size > 1) at.insert(size - 1);
    // Matters only for an empty file, where each computed length is 0, the full size: no cut is
    // left to try.
    at.erase(size);
    return {at.begin(), at.end()};
}

}  // namespace

void expect_none_called_whole(const DamageTally& tally, const std::string& what) {
    std::printf("%s: %d damaged copies tried, %d told, %zu called whole\n", what.c_str(), tally.tried, tally.told,
                tally.called_whole.size());
    // Without this, a plan whose copies all stop being detected as the type would pass having
    // tested nothing.
    EXPECT_GT(tally.tried, 0) << what;
    for (const std::string& line : tally.called_whole) ADD_FAILURE() << line;
}

DamageTally DamageTest::judge_damage(const std::string& rel, uint32_t type, const DamagePlan& plan,
                                     const std::string& name) {
    // With no slash in `rel`, npos + 1 wraps to 0 and the whole string is the name.
    const std::string base = name.empty() ? rel.substr(rel.find_last_of('/') + 1) : name;
    return judge_damage_bytes(fixture_bytes(rel), type, base, plan);
}

void DamageTest::expect_damage_told(const std::string& rel, uint32_t type, const DamagePlan& plan) {
    const DamageTally t = judge_damage(rel, type, plan);
    EXPECT_GT(t.told, 0) << rel;
    expect_none_called_whole(t, rel);
}

DamageTally DamageTest::judge_damage_bytes(const Bytes& good, uint32_t type, const std::string& name,
                                           const DamagePlan& plan) {
    DamageTally tally;
    int err = 0;
    EXPECT_EQ(detect_bytes(good, name.c_str(), &err, nullptr, every_type()), static_cast<int>(type)) << name;
    arc_handle_t* h = open_bytes(good, type, &err, name.c_str(), nullptr, every_type());
    EXPECT_NE(h, nullptr) << name << ": " << err;
    // The EXPECT above does not stop the function, so a null handle must leave here, with an empty
    // tally.
    if (!h) return tally;
    int end = 0;
    const std::vector<Extracted> original = extract_all(h, &end);
    close(h);
    EXPECT_EQ(end, 0) << name << " lists with an error whole";
    // Members sharing a name overwrite each other here, but `held` keeps the bytes of each.
    std::map<std::string, Bytes> by_name;
    std::set<Bytes> held;
    using Listing = std::tuple<std::string, uint32_t, uint64_t, uint32_t>;
    const auto listing_of = [](const Member& m) { return Listing{m.name, m.kind, m.size, m.crc}; };
    std::set<Listing> listed;
    for (const Extracted& x : original) {
        EXPECT_EQ(x.rc, 0) << name << ": " << x.member.name << " does not extract whole";
        by_name[x.member.name] = x.bytes;
        held.insert(x.bytes);
        listed.insert(listing_of(x.member));
    }

    const auto judge = [&](const Bytes& copy, const std::string& what, bool cut) {
        int e = 0;
        if (detect_bytes(copy, name.c_str(), &e, nullptr, every_type()) != static_cast<int>(type)) return;
        ++tally.tried;
        arc_handle_t* d = open_bytes(copy, type, &e, name.c_str(), nullptr, every_type());
        if (!d) {
            ++tally.told;
            return;
        }
        int status = 0;
        const std::vector<Extracted> got = extract_all(d, &status);
        close(d);
        bool told = status != ARCERR_OK;
        std::string wrong;
        for (size_t i = 0; i < got.size(); ++i) {
            const Extracted& x = got[i];
            if (x.rc != ARCERR_OK || (plan.headers_checked && x.member.status != ARCERR_OK)) {
                told = true;
                continue;
            }
            // Only the first mismatch is kept as the reason, and it counts only if nothing later
            // in the copy is told.
            if (plan.headers_checked && !listed.count(listing_of(x.member)) && wrong.empty())
                wrong = "member " + std::to_string(i) + " '" + x.member.name +
                        "' listed whole: the original lists no such member";
            if (!written_as_file(x.member)) continue;
            // The host holds the bytes against the listed size and checksum
            // first: a damaged listing of sound bytes is told there.
            const arc_member_info_t mi = info_of(x.member);
            if (ulmcli::host_sees_damage(type, mi, x.bytes.data(), x.bytes.size())) {
                told = true;
                continue;
            }
            const auto same = by_name.find(x.member.name);
            if (same != by_name.end() && same->second == x.bytes) continue;
            // Bytes that belong to another original member are accepted, so a changed name alone
            // is not reported as wrong content.
            if (held.count(x.bytes)) continue;
            if (plan.bytes_unchecked && !x.bytes.empty()) continue;
            if (wrong.empty())
                wrong = "member " + std::to_string(i) + " '" + x.member.name + "' extracted whole: " +
                        std::to_string(x.bytes.size()) + " bytes the original does not hold";
        }
        // One error anywhere clears the whole copy, even if `wrong` was already set by another
        // member.
        if (told) {
            ++tally.told;
            return;
        }
        // An empty listing is wrong under any plan. A shortened one, say 3 of 5 members, is wrong
        // for a cut copy only with `cut_must_be_told`, and for a changed byte only with
        // `headers_checked`.
        if (got.empty() && !original.empty())
            wrong = "0 members, " + std::to_string(status);
        else if (plan.every_change_seen && !cut && wrong.empty())
            wrong = std::to_string(got.size()) + " members listed and extracted whole";
        else if ((cut ? plan.cut_must_be_told : plan.headers_checked) && got.size() < original.size() &&
                 wrong.empty())
            wrong = std::to_string(got.size()) + " of " + std::to_string(original.size()) + " members, " +
                    std::to_string(status);
        if (wrong.empty()) return;
        // The peer runs only for copies about to be reported, and its acceptance moves the copy to
        // `peer_took`.
        if (!plan.peer.empty()) {
            const std::string path = temp_dir() + "/peer-" + name;
            write_file(path, copy);
            const bool peer_takes = run_tool(plan.peer + " '" + path + "' >/dev/null 2>&1");
            std::remove(path.c_str());
            if (peer_takes) {
                ++tally.peer_took;
                return;
            }
        }
        tally.called_whole.push_back(name + " " + what + ": " + wrong);
    };

    // Explicit offsets win over the range, and the range over the default spread.
    std::vector<size_t> flips = plan.flips_at;
    if (flips.empty() && plan.flip_to > plan.flip_from) {
        // Both ends are clamped to the file size, so a range wholly past the end has span 0 and
        // yields no flips.
        const size_t span = std::min(plan.flip_to, good.size()) - std::min(plan.flip_from, good.size());
        const size_t n = std::min(span, static_cast<size_t>(std::max(plan.flips, 0)));
        // From 100 to 110 with 4 flips this gives 100, 102, 105 and 107. As `n` never exceeds the
        // span, no offset repeats.
        for (size_t i = 0; i < n; ++i) flips.push_back(plan.flip_from + span * i / n);
    } else if (flips.empty()) {
        flips = flip_offsets(good.size(), plan.flips);
    }
    for (size_t at : flips) {
        if (at >= good.size()) continue;
        Bytes copy = good;
        // Neither mask is zero, so the byte always differs: 0x41 becomes 0xBE at an even offset
        // and 0x40 at an odd one.
        copy[at] ^= (at & 1) ? 0x01 : 0xFF;
        judge(copy, "byte " + std::to_string(at) + " changed", false);
    }
    for (size_t len : cut_lengths(good.size(), plan.cuts))
        judge(Bytes(good.begin(), good.begin() + static_cast<long>(len)), "cut to " + std::to_string(len), true);
    return tally;
}

}  // namespace ulmtest
