// The package readers' listing protocol: a call with `first` set starts the
// listing over wherever the file stands, and a call that finds the file at 0
// (the frame's rewind) does too; a listing carried on between calls resumes
// from the reader's own offset, not from where the host's file was left.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/handle.h"
#include "core/input.h"
#include "packages/harness.h"
#include "packages/sapcar/sapcar_writer.h"

extern const arc_format_t arc_format_tar;
extern const arc_format_t arc_format_cpio;
extern const arc_format_t arc_format_deb;
extern const arc_format_t arc_format_rpm;
extern const arc_format_t arc_format_sapcar;
extern const arc_format_t arc_format_iso;
extern const arc_format_t arc_format_wim;

namespace {

using pkgtest::Listed;
using Bytes = std::vector<uint8_t>;

// A row's harness with the state the core makes at open.
struct OpenedRow : pkgtest::Harness {
    OpenedRow(const arc_format_t* row, const Bytes& bytes) : Harness(row, bytes) {
        if (row->create) EXPECT_EQ(row->create(handle()), 0);
    }
};

struct Case {
    const char* what;
    const arc_format_t* row;
    Bytes bytes;
};

std::vector<Case> cases() {
    using namespace sapcar_writer;
    Bytes car = archive("CAR 2.01", {entry("RG", "a.txt", 5, true, blocks_201({"hello"}, 0)),
                                     entry("RG", "b.txt", 3, true, blocks_201({"abc"}, 1))});
    return {
        {"tar", &arc_format_tar, pkgtest::fixture_bytes("tar/gnu-ustar.tar")},
        {"cpio", &arc_format_cpio, pkgtest::fixture_bytes("cpio/newc.cpio")},
        {"deb", &arc_format_deb, pkgtest::fixture_bytes("deb/sample-gz.deb")},
        {"rpm", &arc_format_rpm, pkgtest::fixture_bytes("rpm/sample-gz.rpm")},
        {"sapcar", &arc_format_sapcar, car},
        {"iso", &arc_format_iso, pkgtest::fixture_bytes("iso/plain.iso")},
        {"wim", &arc_format_wim, pkgtest::fixture_bytes("wim/xpress.wim")},
    };
}

// The handle's member record, cleared as the frame clears it before a step.
arc_member_t& fresh(arc_handle_t* h) {
    arc_member_t* m = h->member;
    void* pre = m->prestate;
    std::memset(m, 0, sizeof *m);
    m->prestate = pre;
    m->owner = h;
    return *m;
}

bool same(const arc_member_t& a, const arc_member_t& b) {
    return std::string(a.name) == b.name && a.offset == b.offset && a.size == b.size && a.kind == b.kind;
}

TEST(PackageListing, FirstOrTheFileAtZeroStartsOver) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.what);
        OpenedRow hx(c.row, c.bytes);
        std::vector<Listed> all = hx.list();
        ASSERT_FALSE(all.empty());
        arc_handle_t* h = hx.handle();
        Listed one;
        int status = 0;
        ASSERT_TRUE(hx.step(true, &one, &status));
        // Wherever the file was left, first starts over.
        ASSERT_TRUE(arc_seek_at(h->file, c.bytes.size() / 2, &h->ctx));
        arc_member_t& m = fresh(h);
        ASSERT_EQ(c.row->next_entry(h, &m, 1), 1);
        EXPECT_TRUE(same(m, all[0].m)) << m.name;
    }
}

TEST(PackageListing, TheNextCallResumesFromTheReadersOffset) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.what);
        OpenedRow hx(c.row, c.bytes);
        std::vector<Listed> all = hx.list();
        if (all.size() < 2) continue;  // a one-member package has nothing to resume
        Listed one;
        int status = 0;
        ASSERT_TRUE(hx.step(true, &one, &status));
        // The host's file is moved elsewhere (an extraction in between would):
        // the next member is still the second.
        arc_handle_t* h = hx.handle();
        ASSERT_TRUE(arc_seek_at(h->file, c.bytes.size() - 1, &h->ctx));
        arc_member_t& m = fresh(h);
        ASSERT_EQ(c.row->next_entry(h, &m, 0), 1);
        EXPECT_TRUE(same(m, all[1].m)) << m.name;
    }
}

}  // namespace
