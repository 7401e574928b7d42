#include "core/detect_support.h"
#include "core/format.h"
#include "core/type_rows.h"

namespace ulmtest {
namespace {

// The Embedded member through direct calls, on a handle built by hand.
class EmbeddedMember : public DetectTest {
protected:
    arc_handle_t* handle_over(const Bytes& bytes, uint64_t limit = 0x10000) {
        std::memset(&h_, 0, sizeof h_);
        h_.file = mem_file(bytes);
        arc_handle_set_size(&h_, bytes.size(), true);
        h_.ctx = *ctx();
        h_.type = ARCTYPE_EMBEDDED;
        h_.embedded_limit = limit;
        h_.member = &m_;
        st_ = arc_status_t{};
        h_.status = &st_;  // as the frame hands every row a status record
        return &h_;
    }
    int list_first() {
        std::memset(&m_, 0, sizeof m_);
        host_fseek(h_.file, 0, 0, &h_.ctx);
        return arc_embedded_next(h_.file, h_.size, h_.size_known, h_.embedded_limit, &m_, &h_.ctx);
    }
    int extract(Bytes* out) {
        ulmhost::HostFile* f = host().open_memory_out();
        int rc = arc_embedded_extract(&h_, &m_, f);
        if (out) *out = *f->mem;
        host().close(f);
        return rc;
    }

    arc_handle_t h_;
    arc_member_t m_;
    arc_status_t st_;
};

Bytes rar_carrier() {
    Bytes b = filler(100000);
    put(b, 4000, lit("Rar!\x1A\x07\x00"));
    return b;
}

TEST_F(EmbeddedMember, OneMemberFromTheInnerArchiveToTheEnd) {
    Bytes carrier = rar_carrier();
    handle_over(carrier);
    ASSERT_EQ(list_first(), 1);
    EXPECT_EQ(m_.name[0], 0);
    EXPECT_EQ(m_.size, 96000u);
    EXPECT_EQ(m_.packed, 100000u);
    EXPECT_EQ(m_.offset, 4000u);
    EXPECT_EQ(m_.kind, uint64_t(ARCKIND_FILE));
    EXPECT_EQ(m_.flags, 0u);
    // Listing on from where the first call left the file gives nothing more.
    EXPECT_EQ(arc_embedded_next(h_.file, h_.size, h_.size_known, h_.embedded_limit, &m_, &h_.ctx), 0);

    Bytes out;
    ASSERT_EQ(list_first(), 1);
    EXPECT_EQ(extract(&out), ARCERR_OK);
    EXPECT_EQ(out, Bytes(carrier.begin() + 4000, carrier.end()));
}

TEST_F(EmbeddedMember, CarriersThatAreNot) {
    handle_over(filler(20000));
    EXPECT_EQ(list_first(), 0);
    // A disk image is not a carrier.
    Bytes wim = concat(read_file(fixture("detect/hello.wim")), rar_carrier());
    handle_over(wim);
    EXPECT_EQ(list_first(), 0);
    // Nor is a known non-archive.
    Bytes png = concat(bytes_of("\x89PNG\r\n\x1A\n"), rar_carrier());
    put(png, png.size() - 8, "IEND\xAE\x42\x60\x82");
    handle_over(png);
    EXPECT_EQ(list_first(), 0);
    // Beyond the handle's scan limit.
    handle_over(rar_carrier(), 100);
    EXPECT_EQ(list_first(), 1);  // 4,000 lies in the first window
    Bytes far = filler(30000);
    put(far, 20000, lit("Rar!\x1A\x07\x00"));
    handle_over(far, 100);
    EXPECT_EQ(list_first(), 0);
}

TEST_F(EmbeddedMember, ExtractionFailures) {
    Bytes carrier = rar_carrier();
    handle_over(carrier);
    ASSERT_EQ(list_first(), 1);
    h_.ctx.progress.limit = 1000;
    EXPECT_EQ(extract(nullptr), ARCERR_SIZE_LIMIT);
    h_.ctx.progress = {};

    struct Abort {
        static int fn(int, progress_info_t* info, uint64_t) { return info->position > 0 ? 1 : 0; }
    };
    h_.ctx.progress.callback = &Abort::fn;
    h_.ctx.progress.step = 1;
    EXPECT_EQ(extract(nullptr), ARCERR_ABORTED);
    h_.ctx.progress = {};

    // A failed seek must not copy from the wrong place.
    host().faults().fail_seek_at = host().seeks_ + 1;
    Bytes out;
    EXPECT_EQ(extract(&out), ARCERR_READ);
    EXPECT_TRUE(out.empty());
    host().faults().fail_seek_at = 0;

    // The file grew shorter than the member.
    m_.size += 10;
    EXPECT_EQ(extract(&out), ARCERR_INCOMPLETE_BLOCK);
    EXPECT_EQ(out.size(), 96000u);
}

TEST_F(EmbeddedMember, FormatRow) {
    const arc_format_t* row = arc_format_for(ARCTYPE_EMBEDDED);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->next_entry, nullptr);
    ASSERT_NE(row->extract, nullptr);
    Bytes carrier = rar_carrier();
    handle_over(carrier);
    std::memset(&m_, 0, sizeof m_);
    ASSERT_EQ(row->next_entry(&h_, &m_, 1), 1);
    EXPECT_EQ(m_.offset, 4000u);
    ulmhost::HostFile* f = host().open_memory_out();
    EXPECT_EQ(row->extract(&h_, &m_, f), ARCERR_OK);
    EXPECT_EQ(f->mem->size(), 96000u);
    host().close(f);
}

// Through the module's API: open, list and extract the Embedded member. This
// needs the archive handle; while open answers "unsupported" it is skipped.
class EmbeddedEndToEnd : public DetectTest {
protected:
    static arc_open_opts_t always(uint64_t size_limit = 0) {
        arc_open_opts_t o{};
        o.version = 1;
        o.scan_present = 1;
        o.scan_mode = 1;
        o.scan_limit = 0x10000;
        o.size_limit = size_limit;
        return o;
    }
};

int abort_when_running(int, progress_info_t* info, uint64_t) { return info->position > 0 ? 1 : 0; }

TEST_F(EmbeddedEndToEnd, ListAndExtract) {
    Bytes zip = read_file(fixture("detect/hello.zip"));
    // Bytes after the archive keep the whole-file ZIP test from taking the
    // carrier for a ZIP; the member runs from the archive to the end.
    Bytes carrier = concat(concat(filler(5000), zip), filler(9000));
    Bytes inner(carrier.begin() + 5000, carrier.end());
    arc_open_opts_t opts = always();
    int err = 0;
    arc_handle_t* h = open_bytes(carrier, 0, &err, "carrier.bin", &opts);
    if (!h && err == ARCERR_UNSUPPORTED_TYPE) GTEST_SKIP() << "the archive handle is not linked in";
    ASSERT_NE(h, nullptr) << err;

    auto all = extract_all(h);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].member.name, "");
    EXPECT_EQ(all[0].member.size, inner.size());
    EXPECT_EQ(all[0].member.packed, carrier.size());
    EXPECT_EQ(all[0].rc, ARCERR_OK);
    EXPECT_EQ(all[0].bytes, inner);

    // To a path below a directory.
    std::string dir = temp_dir();
    host().set_extract_root(dir);
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(api()->extract_to_path(h, m, dir.c_str(), "inner.zip"), ARCERR_OK);
    EXPECT_EQ(read_file(dir + "/inner.zip"), inner);

    // The size limit and an aborting callback.
    arc_open_opts_t limited = always(10);
    arc_handle_t* hl = open_bytes(carrier, 0, &err, "carrier.bin", &limited);
    ASSERT_NE(hl, nullptr);
    std::vector<uint8_t> out;
    EXPECT_EQ(extract(hl, 0, &out), ARCERR_SIZE_LIMIT);

    arc_open_opts_t aborting = always();
    aborting.callback = reinterpret_cast<uint64_t>(&abort_when_running);
    aborting.step = 1;
    arc_handle_t* ha = open_bytes(carrier, 0, &err, "carrier.bin", &aborting);
    ASSERT_NE(ha, nullptr);
    EXPECT_EQ(extract(ha, 0, &out), ARCERR_ABORTED);
}

}  // namespace
}  // namespace ulmtest
