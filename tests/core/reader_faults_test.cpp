// Readers answer what the host refused them as a refusal, not as the end of
// their data: a read the host failed (arc_read_fell_short), a block it
// would not give. Their slots are called here past the frame, whose answer
// after a fault would hide what the reader said: with any one of their
// reads short or failed, or an allocation refused, each answers as it does
// without the fault or with a failure, never with the bytes before the
// failure as a member whole, a member cut by the file's end, or another
// member. Each row is a reader that once did.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/handle_rig.h"
#include "core/type_rows.h"
#include "support/module_env.h"

namespace {

struct Row {
    const char* fixture;
    uint32_t type;
};
// Members read from their own stream.
const Row kExtracted[] = {
    {"pdf/members.pdf", ARCTYPE_PDF},  // a stream's data
    {"pdf/attached.pdf", ARCTYPE_PDF},
    {"nsis/zlib.exe", ARCTYPE_NSIS},  // a member's block, and a stored one
};
// Listings, each member extracted as it is listed.
struct Listed {
    const char* fixture;
    uint32_t type;
    bool allocations;  // besides the reads
};
const Listed kListed[] = {
    {"nsis/zlib.exe", ARCTYPE_NSIS, false},              // the header's own block
    {"nsis/zlib-solid-small.exe", ARCTYPE_NSIS, false},  // the solid block, header first
    {"nsis/lzma-solid.exe", ARCTYPE_NSIS, false},
    {"pdf/members.pdf", ARCTYPE_PDF, false},
    {"mime/header-lines-in-body.eml", ARCTYPE_MIME, true},  // a piece's header, and so its end
    {"mime/no-body.eml", ARCTYPE_MIME, true},               // the header an external body holds
};

class ReaderFaults : public rig::HandleRig {
protected:
    struct Extracted {
        int rc = 0;
        std::vector<uint8_t> bytes;
        uint64_t reads = 0;
    };
    // The row's extractor on the member just listed, its answer as it gave it.
    Extracted extract(arc_handle_t* h, arc_member_t* m) {
        Extracted e;
        ulmhost::HostFile* out = host_.open_memory_out();
        const uint64_t reads = host_.reads();
        h->ctx.faults = 0;
        e.rc = h->format->extract(h, m, out);
        e.reads = host_.reads() - reads;
        e.bytes = *out->mem;
        host_.close(out);
        return e;
    }
};

TEST_F(ReaderFaults, AnExtractorTellsAFailedReadFromTheEndOfItsData) {
    for (const Row& row : kExtracted) {
        const std::vector<uint8_t> file = ulmtest::fixture_bytes(row.fixture);
        arc_handle_t* h = open(file, row.type, arc_format_for);
        ASSERT_NE(h, nullptr) << row.fixture;
        int err = 0;
        size_t members = 0;
        for (arc_member_t* m = arc_first_member(h, &err); m; m = arc_next_member(h, &err), ++members) {
            if (m->kind == ARCKIND_DIR) continue;
            const Extracted clean = extract(h, m);
            for (uint64_t ulmhost::Faults::*fault : {&ulmhost::Faults::short_read_at, &ulmhost::Faults::fail_read_at}) {
                for (uint64_t n = 1; n <= clean.reads; ++n) {
                    SCOPED_TRACE(std::string(row.fixture) + ", member " + std::to_string(members) + ", " +
                                 (fault == &ulmhost::Faults::short_read_at ? "short" : "failed") + " read " +
                                 std::to_string(n));
                    host_.faults().*fault = host_.reads() + n;
                    const Extracted e = extract(h, m);
                    host_.faults() = {};
                    if (e.rc == clean.rc) EXPECT_EQ(e.bytes, clean.bytes);
                    else EXPECT_EQ(e.rc, ARCERR_READ);
                }
            }
        }
        EXPECT_GT(members, 0u) << row.fixture;
        close(h);
    }
}

// The listing, past the frame likewise (each step where the frame would
// resume it), each member extracted as it is listed: the members it gives,
// their bytes, and how it ends. A read that failed or a block refused may
// end it early, with a code, or fail a member's extraction; never end it
// with success, give other members, or a member whole with other bytes (a
// header the failure cut, say).
TEST_F(ReaderFaults, AListingTellsARefusalFromTheEndOfItsData) {
    struct Member {
        std::string name;
        int rc = 0;
        std::vector<uint8_t> bytes;
    };
    struct Listing {
        std::vector<Member> members;
        int end = 0;
        uint64_t reads = 0, allocs = 0;
    };
    for (const Listed& row : kListed) {
        const std::vector<uint8_t> file = ulmtest::fixture_bytes(row.fixture);
        auto listing = [&](uint64_t ulmhost::Faults::*fault, uint64_t n) {
            Listing l;
            arc_handle_t* h = open(file, row.type, arc_format_for);
            EXPECT_NE(h, nullptr) << row.fixture;
            if (!h) return l;
            const uint64_t reads = host_.reads(), allocs = host_.allocations();
            if (fault) host_.faults().*fault = (fault == &ulmhost::Faults::fail_alloc_at ? allocs : reads) + n;
            int64_t at = 0;
            for (int first = 1; l.members.size() < 1000; first = 0) {
                if (host_fseek(h->file, at, 0, &h->ctx) != 0) break;
                // The member record as the frame hands it over: cleared but
                // for its owner and per-member record.
                arc_member_t* rec = h->member;
                void* prestate = rec->prestate;
                std::memset(rec, 0, sizeof *rec);
                rec->prestate = prestate;
                rec->owner = h;
                const int got = h->format->next_entry(h, h->member, first);
                l.end = h->status->last_error;
                if (got != 1) break;
                at = host_ftell(h->file, &h->ctx);
                h->status->position = static_cast<uint64_t>(at);
                Member m;
                m.name = h->member->name;
                if (h->member->kind != ARCKIND_DIR) {
                    const Extracted e = extract(h, h->member);
                    m.rc = e.rc;
                    m.bytes = e.bytes;
                }
                l.members.push_back(std::move(m));
            }
            host_.faults() = {};
            l.reads = host_.reads() - reads;
            l.allocs = host_.allocations() - allocs;
            close(h);
            return l;
        };
        const Listing clean = listing(nullptr, 0);
        ASSERT_FALSE(clean.members.empty()) << row.fixture;
        for (uint64_t ulmhost::Faults::*fault :
             {&ulmhost::Faults::short_read_at, &ulmhost::Faults::fail_read_at, &ulmhost::Faults::fail_alloc_at}) {
            const bool alloc = fault == &ulmhost::Faults::fail_alloc_at;
            if (alloc && !row.allocations) continue;
            for (uint64_t n = 1; n <= (alloc ? clean.allocs : clean.reads); ++n) {
                SCOPED_TRACE(std::string(row.fixture) + ", " +
                             (alloc ? "allocation" : fault == &ulmhost::Faults::short_read_at ? "short read" : "failed read") +
                             " " + std::to_string(n));
                const Listing l = listing(fault, n);
                ASSERT_LE(l.members.size(), clean.members.size());
                for (size_t i = 0; i < l.members.size(); ++i) {
                    const Member& m = l.members[i];
                    const Member& c = clean.members[i];
                    ASSERT_EQ(m.name, c.name);
                    if (m.rc == c.rc) EXPECT_EQ(m.bytes, c.bytes) << m.name;
                    else EXPECT_NE(m.rc, ARCERR_OK) << m.name;
                }
                if (l.members.size() < clean.members.size()) EXPECT_NE(l.end, ARCERR_OK);
            }
        }
    }
}

}  // namespace
