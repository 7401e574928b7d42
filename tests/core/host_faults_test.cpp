// What the host is told after it refused the module memory, a read, a seek
// or a write: what failed, whatever a reader made of it.
#include <string>

#include "core/handle_rig.h"
#include "core/host_faults.h"
#include "core/input.h"
#include "core/output.h"
#include "support/module_env.h"

namespace {

using rig::HandleRig;

TEST(HostFaultCodes, AnAnswerAfterARefusalTellsWhatWasRefused) {
    constexpr uint8_t kMem = HOST_FAULT_MEMORY, kRead = HOST_FAULT_READ, kWrite = HOST_FAULT_WRITE;
    struct Case {
        uint8_t faults;
        int rc, want;
    };
    const Case cases[] = {
        {0, ARCERR_BAD_DATA, ARCERR_BAD_DATA},             // nothing refused: the reader's answer
        {kMem, ARCERR_OK, ARCERR_OK},                      // it did without
        {kMem, ARCERR_BAD_DATA, ARCERR_NO_MEMORY},         // a buffer taken for a damaged table
        {kMem, ARCERR_UNKNOWN_FORMAT, ARCERR_NO_MEMORY},   // a test that could not run
        {kMem, ARCERR_MALFORMED_HEADER, ARCERR_NO_MEMORY},
        {kMem, ARCERR_UNEXPECTED_EOF, ARCERR_NO_MEMORY},
        {kMem, ARCERR_READ, ARCERR_NO_MEMORY},
        {kMem, ARCERR_MEMORY_LIMIT, ARCERR_MEMORY_LIMIT},  // a cap met
        {kRead, ARCERR_BAD_FORMAT, ARCERR_READ},           // a header cut by the failed read
        {kRead, ARCERR_UNEXPECTED_EOF, ARCERR_UNEXPECTED_EOF},
        {kRead, ARCERR_NO_MEMORY, ARCERR_READ},
        {kMem | kRead, ARCERR_READ, ARCERR_READ},
        {kMem | kRead, ARCERR_BAD_DATA, ARCERR_NO_MEMORY},
        {kMem, ARCERR_WRITE, ARCERR_WRITE},                // what the host did stays
        {kRead, ARCERR_SIZE_LIMIT, ARCERR_SIZE_LIMIT},
        {kMem, ARCERR_ABORTED, ARCERR_ABORTED},
        {kWrite, ARCERR_TOTAL_LOSS, ARCERR_WRITE},         // a solid run a failed write stopped
        {kRead | kWrite, ARCERR_BAD_DATA, ARCERR_READ},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arc_fault_answer(c.faults, c.rc), c.want) << int{c.faults} << " " << c.rc;
    EXPECT_EQ(arc_fault_code(0), ARCERR_OK);
}

// A success stands only where the operation itself was refused nothing:
// what it hands over otherwise may not be what the file holds.
TEST(HostFaultCodes, ASuccessStandsOnlyWithoutARefusalDuringTheOperation) {
    constexpr uint8_t kMem = HOST_FAULT_MEMORY, kRead = HOST_FAULT_READ, kWrite = HOST_FAULT_WRITE;
    struct Case {
        uint8_t before, during;
        int rc, want;
    };
    const Case cases[] = {
        {0, 0, ARCERR_OK, ARCERR_OK},
        {kMem, 0, ARCERR_OK, ARCERR_OK},  // an earlier operation's refusal
        {0, kRead, ARCERR_OK, ARCERR_READ},
        {0, kMem | kRead, ARCERR_OK, ARCERR_NO_MEMORY},
        {0, kWrite, ARCERR_OK, ARCERR_WRITE},
        {kRead, 0, ARCERR_BAD_DATA, ARCERR_READ},  // state an earlier one built short
        {0, kMem, ARCERR_MEMORY_LIMIT, ARCERR_MEMORY_LIMIT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arc_operation_answer(c.before, c.during, c.rc), c.want)
            << int{c.before} << " " << int{c.during} << " " << c.rc;
}

// A reader that takes what the host refused for damage, or passes over it.
// Each record is 8 bytes, its first the member's name; each step needs a
// scratch block and the record's bytes. How it answers when either fails:
enum class Careless {
    Damage,    // 13, as a header it cannot make out
    Warn,      // the member anyway, with the warning 100
    PassOver,  // the listing's end, as if nothing were left
    DoWithout, // the member anyway, as if nothing were amiss
};
Careless g_careless = Careless::Damage;

int careless_next(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    if (first) st->counter = 0;
    const uint64_t at = 8 * uint64_t{st->counter};
    st->last_error = ARCERR_OK;
    if (at >= h->size) return 0;
    void* scratch = host_malloc(16, &h->ctx);
    uint8_t rec[8] = {};
    const bool read = arc_read_exact(h->file, at, rec, sizeof rec, &h->ctx);
    host_free(scratch, &h->ctx);
    ++st->counter;
    m->name[0] = static_cast<char>(rec[0]);
    m->name[1] = 0;
    m->kind = ARCKIND_FILE;
    if (scratch && read) return 1;
    switch (g_careless) {
        case Careless::Damage: st->last_error = ARCERR_BAD_FORMAT; return 0;
        case Careless::Warn: st->last_error = ARCERR_MALFORMED_HEADER; return 1;
        case Careless::PassOver: return 0;
        case Careless::DoWithout: return 1;
    }
    return 0;
}

// The extraction needs a table and the member's record again, and writes
// the record's first byte; in DoWithout it writes its name all the same
// and overlooks a write the host refused.
int careless_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    void* table = host_malloc(16, &h->ctx);
    host_free(table, &h->ctx);
    uint8_t rec[8] = {};
    const bool read = arc_read_exact(h->file, 8 * (m->index), rec, sizeof rec, &h->ctx);
    if (g_careless != Careless::DoWithout) {
        if (!table) return ARCERR_BAD_TABLE;
        if (!read) return ARCERR_BAD_DATA;
        return arc_write_charged(out, rec, 1, &h->ctx.progress, 0, &h->ctx);
    }
    (void)arc_write_charged(out, read ? rec : reinterpret_cast<const uint8_t*>(m->name), 1, &h->ctx.progress, 0,
                            &h->ctx);
    return ARCERR_OK;
}

const arc_format_t kCareless = {nullptr, nullptr, nullptr, nullptr, careless_next, careless_extract};

// A state made at the open that needs a table, and does without it.
int careless_create(arc_handle_t* h) {
    void* table = host_malloc(16, &h->ctx);
    host_free(table, &h->ctx);
    return ARCERR_OK;
}
const arc_format_t kCarelessState = {careless_create, nullptr, nullptr, nullptr, careless_next, careless_extract};

class HostFaults : public HandleRig {
protected:
    // The second listing step with the next allocation or read of the host
    // failing; the code it ends with.
    int second_step(Careless mode, bool read, const std::vector<uint8_t>& bytes) {
        g_careless = mode;
        arc_handle_t* h = open(bytes, 2, rig::only<&kCareless>);
        EXPECT_NE(h, nullptr);
        if (!h) return -1;
        int err = -1;
        EXPECT_NE(arc_first_member(h, &err), nullptr);
        if (read) host_.faults().short_read_at = host_.reads() + 1;
        else host_.faults().fail_alloc_at = host_.allocations() + 1;
        arc_member_t* m = arc_next_member(h, &err);
        host_.faults() = {};
        EXPECT_EQ(m, nullptr);
        close(h);
        return err;
    }
    const std::vector<uint8_t> two_ = {'a', 1, 2, 3, 4, 5, 6, 7, 'b', 1, 2, 3, 4, 5, 6, 7};
};

TEST_F(HostFaults, AListingStepAnswersWhatTheHostRefused) {
    for (Careless mode : {Careless::Damage, Careless::Warn, Careless::PassOver, Careless::DoWithout}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(second_step(mode, false, two_), ARCERR_NO_MEMORY);
        EXPECT_EQ(second_step(mode, true, two_), ARCERR_READ);
    }
    // A file that ends inside the record is the reader's own finding.
    const std::vector<uint8_t> cut(two_.begin(), two_.begin() + 12);
    g_careless = Careless::Damage;
    arc_handle_t* h = open(cut, 2, rig::only<&kCareless>);
    ASSERT_NE(h, nullptr);
    int err = -1;
    ASSERT_NE(arc_first_member(h, &err), nullptr);
    EXPECT_EQ(arc_next_member(h, &err), nullptr);
    EXPECT_EQ(err, ARCERR_BAD_FORMAT);
}

// An extraction during which the host refused a block, a read, a seek or
// a write answers what was refused, whether the extractor failed on it or
// did without and answered success (its bytes are then not the member's);
// the next extraction, refused nothing, answers its own success.
TEST_F(HostFaults, AnExtractionAnswersWhatTheHostRefused) {
    struct Case {
        const char* what;
        ulmhost::Faults faults;  // counted from the extraction's start
        int want;
    };
    const Case cases[] = {
        {"a block", {.fail_alloc_at = 1}, ARCERR_NO_MEMORY},
        {"a short read", {.short_read_at = 1}, ARCERR_READ},
        {"a read of nothing", {.fail_read_at = 1}, ARCERR_READ},
        {"a seek", {.fail_seek_at = 1}, ARCERR_READ},
        {"a write", {.fail_write_at = 1}, ARCERR_WRITE},
    };
    for (Careless mode : {Careless::Damage, Careless::DoWithout}) {
        g_careless = mode;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == Careless::DoWithout ? ", done without" : ""));
            arc_handle_t* h = open(two_, 2, rig::only<&kCareless>);
            ASSERT_NE(h, nullptr);
            int err = -1;
            arc_member_t* m = arc_first_member(h, &err);
            ASSERT_NE(m, nullptr);
            ulmhost::HostFile* out = host_.open_memory_out();
            ulmhost::Faults& f = host_.faults();
            f = c.faults;
            if (f.fail_alloc_at) f.fail_alloc_at += host_.allocations();
            if (f.short_read_at) f.short_read_at += host_.reads();
            if (f.fail_read_at) f.fail_read_at += host_.reads();
            if (f.fail_seek_at) f.fail_seek_at += host_.seeks();
            if (f.fail_write_at) f.fail_write_at += host_.writes();
            EXPECT_EQ(arc_extract_to_file(h, m, out), c.want);
            f = {};
            out->mem->clear();
            out->pos = 0;
            EXPECT_EQ(arc_extract_to_file(h, m, out), ARCERR_OK);
            EXPECT_EQ(*out->mem, std::vector<uint8_t>{'a'});
            host_.close(out);
            close(h);
        }
    }
}

// An open during which the host refused something fails with it, whether
// detection met it or the reader's state was built without it; so does
// one whose input's size the host cannot tell (a seek to its end refused),
// as no read of it could then tell a failure from the end.
TEST_F(HostFaults, AnOpenTheHostStoppedFailsWithWhatWasRefused) {
    g_careless = Careless::DoWithout;
    for (uint32_t type : {0u, 2u}) {
        SCOPED_TRACE(type);
        host_.faults().fail_seek_at = host_.seeks() + 1;
        int err = -1;
        EXPECT_EQ(open(two_, type, type ? rig::only<&kCareless> : rig::none, nullptr, &err), nullptr);
        EXPECT_EQ(err, ARCERR_READ);
        host_.faults() = {};
    }
    // A format whose state is made at the open: the handle, its member and
    // its status record come first.
    host_.faults().fail_alloc_at = host_.allocations() + 4;
    int err = -1;
    EXPECT_EQ(open(two_, 2, rig::only<&kCarelessState>, nullptr, &err), nullptr);
    EXPECT_EQ(err, ARCERR_NO_MEMORY);
    host_.faults() = {};
    arc_handle_t* h = open(two_, 2, rig::only<&kCarelessState>, nullptr, &err);
    EXPECT_NE(h, nullptr);
    close(h);
}

// Every allocation of an open of a MIME message failing in turn: the open
// answers ARCERR_NO_MEMORY, never that the message is of no type (its test's
// window could not be made) or another's; a read coming back short, likewise
// ARCERR_READ, or the type when the read was one past the end of the file.
TEST_F(HostFaults, ADetectionTheHostStoppedFailsTheOpen) {
    const std::vector<uint8_t> message = ulmtest::fixture_bytes("mime/md5-first.eml");
    const uint64_t allocs = host_.allocations(), reads = host_.reads();
    arc_handle_t* h = open(message, 0, rig::none);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, uint32_t{ARCTYPE_MIME});
    close(h);
    const uint64_t open_allocs = host_.allocations() - allocs, open_reads = host_.reads() - reads;
    ASSERT_GT(open_allocs, 2u);
    for (uint64_t k = 1; k <= open_allocs; ++k) {
        host_.faults().fail_alloc_at = host_.allocations() + k;
        int err = -1;
        EXPECT_EQ(open(message, 0, rig::none, nullptr, &err), nullptr) << "allocation " << k;
        EXPECT_EQ(err, ARCERR_NO_MEMORY) << "allocation " << k;
        host_.faults() = {};
    }
    for (uint64_t k = 1; k <= open_reads; ++k) {
        host_.faults().short_read_at = host_.reads() + k;
        int err = -1;
        arc_handle_t* o = open(message, 0, rig::none, nullptr, &err);
        host_.faults() = {};
        if (o) {
            EXPECT_EQ(o->type, uint32_t{ARCTYPE_MIME}) << "read " << k;
            close(o);
        } else {
            EXPECT_EQ(err, ARCERR_READ) << "read " << k;
        }
    }
}

}  // namespace
