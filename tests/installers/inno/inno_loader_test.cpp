// The loader forms of Inno Setup installers (old offset tables reached from
// 0x30, tables in RT_RCDATA resource 11111), their detection, the opens that
// fail on a malformed loader, the Unicode-loader re-selection through
// resource 11 and the probes that settle version strings shared by layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "installers/inno/inno.h"
#include "support/direct_host.h"
#include "support/inno_loaders.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

using namespace inno;

Builder reference() {
    Builder b;
    b.files = {{"a.txt", sample(5000, 3)}, {"b.bin", sample(3000, 11)}};
    return b;
}

struct Form {
    const char* name;
    Bytes (*wrap)(const InnoParts&);
    bool packed_size = false;  // the table holds the setup program's packed size
};

const Form kForms[] = {
    {"rDlPtS02", [](const InnoParts& p) { return wrap_old(p, old_form("rDlPtS02")); }, true},
    {"rDlPtS04", [](const InnoParts& p) { return wrap_old(p, old_form("rDlPtS04")); }, true},
    {"rDlPtS05", [](const InnoParts& p) { return wrap_old(p, old_form("rDlPtS05")); }, true},
    {"rDlPtS06", [](const InnoParts& p) { return wrap_old(p, old_form("rDlPtS06")); }, true},
    {"rDlPtS07", [](const InnoParts& p) { return wrap_old(p, old_form("rDlPtS07")); }},
    {"resource of 40 bytes", wrap_rc40},
    {"resource of 63 bytes", [](const InnoParts& p) { return wrap_resource(p, image_with_table(63), 63); }},
    {"resource of 64 bytes", wrap_rc64},
    {"resource of 40 bytes beside resource 11", wrap_rc40_ansi},
};

class InnoLoader : public ModuleTest {};

// Every form carries the same installer: the two files, the blob of the
// first header block, the setup program and the compiled code.
TEST_F(InnoLoader, EveryFormListsAndExtractsTheSameMembers) {
    const Builder bld = reference();
    const InnoParts parts = bld.parts();
    const std::vector<std::string> names = {"a.txt", "b.bin", "", "", "{embedded}\\CompiledCode.bin"};
    const std::vector<Bytes> data = {bld.files[0].data, bld.files[1].data, text("BLOB!"), text("PROGRAM BYTES"),
                                     text("CODE")};
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.name);
        const Bytes bytes = f.wrap(parts);
        EXPECT_EQ(detect_bytes(bytes), int(ARCTYPE_INNO));
        for (uint32_t type : {0u, uint32_t(ARCTYPE_INNO)}) {
            arc_handle_t* h = open_bytes(bytes, type);
            ASSERT_NE(h, nullptr);
            int end = -1;
            auto got = extract_all(h, &end);
            EXPECT_EQ(end, 0);
            ASSERT_EQ(got.size(), names.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].member.name, names[i]) << i;
                EXPECT_EQ(got[i].rc, 0) << i;
                EXPECT_EQ(got[i].bytes, data[i]) << i;
            }
            // The setup program's sizes come from the table.
            EXPECT_EQ(got[3].member.size, parts.program.size());
            EXPECT_EQ(got[3].member.packed, f.packed_size ? stored_block(parts.program).size() : 0u);
            close(h);
        }
    }
}

TEST_F(InnoLoader, CommandLineDetectsListsAndExtractsEveryForm) {
    if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
    const Builder bld = reference();
    const InnoParts parts = bld.parts();
    const std::string dir = temp_dir();
    int n = 0;
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/setup" + std::to_string(n++) + ".exe";
        write_file(path, f.wrap(parts));
        RunResult d = run_cli({"detect", path});
        EXPECT_EQ(d.out.rfind("39 ", 0), 0u) << d.out << d.err;
        RunResult l = run_cli({"list", path});
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_NE(l.out.find(": 39 "), std::string::npos) << l.out;
        EXPECT_NE(l.out.find(" a.txt\n"), std::string::npos) << l.out;
        EXPECT_NE(l.out.find(" b.bin\n"), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("{embedded}"), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("5 members, 0 "), std::string::npos) << l.out;
    }
    const std::string out = dir + "/out";
    RunResult x = run_cli({"extract", dir + "/setup5.exe", out});
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(read_file(out + "/a.txt"), bld.files[0].data);
    EXPECT_EQ(read_file(out + "/b.bin"), bld.files[1].data);
}

// What inno_open answers for bytes, and the state it leaves.
struct Opened {
    int status = -1;
    uint32_t version = 0;
    uint8_t unicode = 0;
    uint64_t setup_offset = 0, data_offset = 0, program_offset = 0, program_size = 0;
};

Opened open_direct(const Bytes& bytes) {
    DirectHost host;
    inno_state_t* st = nullptr;
    Opened o;
    o.status = inno_open(&st, host.input(bytes), bytes.size(), true, host.ctx());
    if (st) {
        o.version = st->version;
        o.unicode = st->unicode;
        o.setup_offset = st->setup_offset;
        o.data_offset = st->data_offset;
        o.program_offset = st->program_offset;
        o.program_size = st->program_size;
    }
    inno_close(st, host.ctx());
    EXPECT_EQ(host.live(), 0u) << "allocations left live";
    return o;
}

// The 64-bit fields of the 64-byte table are read whole: a setup-data offset
// with its high half set lies beyond the file.
TEST_F(InnoLoader, SixtyFourByteTableHasSixtyFourBitFields) {
    const InnoParts parts = reference().parts();
    Bytes b = wrap_rc64(parts);
    const size_t t = resource_table_at(b);
    ASSERT_NE(t, std::string::npos);
    Opened o = open_direct(b);
    ASSERT_EQ(o.status, ARCERR_OK);
    EXPECT_EQ(o.setup_offset, fixture_bytes("inno/rc64.exe").size());
    EXPECT_EQ(o.program_offset, o.setup_offset + parts.setup_data.size());
    EXPECT_EQ(o.program_size, parts.program.size());
    set_at(b, t + 44, 1, 4);
    EXPECT_EQ(open_direct(b).status, ARCERR_UNEXPECTED_EOF);
}

// The table's offsets of the setup program and the file data are only used
// when a member is extracted: far beyond the file they fail that member; a
// file-data offset of 0 (data in volume files) ends the listing at once.
TEST_F(InnoLoader, ProgramAndFileDataOffsetsOfTheTable) {
    const InnoParts parts = reference().parts();
    Bytes far = wrap_rc64(parts);
    const size_t t = resource_table_at(far);
    set_at(far, t + 24, uint64_t(1) << 62, 8);
    set_at(far, t + 48, uint64_t(1) << 40, 8);
    arc_handle_t* h = open_bytes(far, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto got = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].rc, ARCERR_READ);  // file data beyond the end
    EXPECT_EQ(got[1].rc, ARCERR_BAD_DATA);
    EXPECT_EQ(got[2].rc, 0);  // the blob lies in the setup data
    EXPECT_EQ(got[2].bytes, text("BLOB!"));
    EXPECT_EQ(got[3].rc, ARCERR_UNEXPECTED_EOF);  // setup program beyond the end
    EXPECT_EQ(got[4].rc, 0);
    close(h);

    Bytes volumes = wrap_rc40(parts);
    set_at(volumes, resource_table_at(volumes) + 36, 0, 4);
    EXPECT_EQ(open_direct(volumes).status, ARCERR_OK);
    h = open_bytes(volumes, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_MULTI_VOLUME);
}

Bytes with(Bytes b, size_t at, const Bytes& patch) {
    if (b.size() < at + patch.size()) b.resize(at + patch.size(), 0);
    std::memcpy(b.data() + at, patch.data(), patch.size());
    return b;
}

// Malformed loaders: the status of the open and the code the listing ends
// with (an open that runs out of file ends the listing with 19).
TEST_F(InnoLoader, MalformedLoadersEndWithTheirCodes) {
    const InnoParts parts = reference().parts();
    const Bytes old07 = wrap_old(parts, old_form("rDlPtS07"));
    const Bytes plain = fixture_bytes("inno/plain.exe");
    const size_t table = plain.size();  // where wrap_old puts the old table

    Bytes bad_complement = old07;
    set_at(bad_complement, 0x38, 12345, 4);
    Bytes table_beyond = old07;
    set_at(table_beyond, 0x34, old07.size() + 1, 4);
    set_at(table_beyond, 0x38, ~uint32_t(old07.size() + 1), 4);
    Bytes unknown_table = with(old07, table + 6, text("03"));
    Bytes cut_table = Bytes(old07.begin(), old07.begin() + long(table) + 20);
    Bytes no_tables = plain;
    append(no_tables, parts.setup_data);
    Bytes not_pe = text("This is no program and holds no Inno Setup loader, only text.\n");
    not_pe.resize(200, 'x');
    Bytes volume = text("idska32\x1A");
    volume.resize(300, 0);
    Bytes bad_signature = wrap_rc40(parts);
    bad_signature[resource_table_at(bad_signature) + 11] ^= 0xFF;
    Bytes table40 = kResourceSignature;
    table40.resize(40, 0);
    Bytes icon_table = wrap_resource(parts, rsrc_tree({RsrcLeaf{3, 11111, "", table40}}).image(), 40);
    Bytes setup_cut = wrap_rc40(parts);
    setup_cut.resize(fixture_bytes("inno/rc40.exe").size() + 40);

    // Resource 11111 whose data lies far beyond the end of the file.
    RsrcBuilder far(0x80);
    far.dir(0, 0, 1);
    far.subdir(0, 0, 10, 0x18);
    far.dir(0x18, 0, 1);
    far.subdir(0x18, 0, 11111, 0x30);
    far.dir(0x30, 0, 1);
    far.entry(0x30, 0, 1033, 0x48);
    far.data(0x48, 0x100000, 40);
    Bytes far_image = far.image();
    append(far_image, parts.setup_data);

    struct Case {
        const char* name;
        Bytes bytes;
        int code;  // of inno_open, and at the end of the listing
    } cases[] = {
        {"spanned volume", volume, ARCERR_MULTI_VOLUME},
        {"shorter than the loader header", text("Inno Setup"), ARCERR_UNEXPECTED_EOF},
        {"complement that does not match", bad_complement, ARCERR_BAD_FORMAT},
        {"old table beyond the file", table_beyond, ARCERR_UNEXPECTED_EOF},
        {"old table of unknown form", unknown_table, ARCERR_UNSUPPORTED_VERSION},
        {"old table cut short", cut_table, ARCERR_READ},
        {"program without loader table", no_tables, ARCERR_BAD_FORMAT},
        {"no program and no loader header", not_pe, ARCERR_UNSUPPORTED_VERSION},
        {"resource of 39 bytes", wrap_resource(parts, image_with_table(39), 40), ARCERR_BAD_FORMAT},
        {"resource of 65 bytes", wrap_resource(parts, image_with_table(65), 64), ARCERR_BAD_FORMAT},
        {"resource with another signature", bad_signature, ARCERR_BAD_FORMAT},
        {"table in a resource of another type", icon_table, ARCERR_BAD_FORMAT},
        {"resource beyond the file", far_image, ARCERR_UNEXPECTED_EOF},
        {"version string cut short", setup_cut, ARCERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_direct(c.bytes).status, c.code);
        arc_handle_t* h = open_bytes(c.bytes, ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        int end = -1;
        EXPECT_TRUE(list(h, &end).empty());
        EXPECT_EQ(end, c.code);
        close(h);
    }
    // The volume of a spanned installer is known by its first bytes alone.
    EXPECT_EQ(detect_bytes(volume), int(ARCTYPE_INNO));
    // The resource form is detected by the table's first six bytes.
    EXPECT_EQ(detect_bytes(bad_signature), int(ARCTYPE_INNO));
    EXPECT_NE(detect_bytes(no_tables), int(ARCTYPE_INNO));
}

// ---- version strings shared by several layouts ----

Bytes version_string(const std::string& s) {
    Bytes v(64, 0);
    std::memcpy(v.data(), s.data(), s.size());
    return v;
}

Bytes empty_strings(uint32_t n) {
    Bytes b;
    for (uint32_t i = 0; i < n; ++i) put32(b, 0);
    return b;
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

// The 12-byte block form of the versions below 4.0.8, stored.
Bytes stored_block12(const Bytes& data) { return header_block(12, data, false); }

// An installer whose setup data is a version string and a first header
// block holding `header`, behind the old loader of the form "rDlPtS07".
Bytes installer_with(const std::string& version, const Bytes& header, bool old_block = false,
                     Bytes (*wrap)(const InnoParts&) = nullptr) {
    InnoParts p;
    p.program = text("PROGRAM");
    p.setup_data = version_string(version);
    append(p.setup_data, old_block ? stored_block12(header) : stored_block(header));
    return wrap ? wrap(p) : wrap_old(p, old_form("rDlPtS07"));
}

// Index 7 (3.0.3): 21 strings and 132 bytes, a flag byte, 5 bytes, then five
// short counted strings in 3.0.3 builds whose header is one byte longer.
Bytes probe7(uint8_t flag, uint32_t last_length, size_t keep = 0) {
    Bytes b = cat({empty_strings(21), zeros(132), Bytes{flag}, zeros(5)});
    for (int i = 0; i < 5; ++i) {
        uint32_t n = i == 4 ? last_length : 3;
        put32(b, n);
        append(b, Bytes(n < 200 ? n : 0, 'a'));
    }
    if (keep) b.resize(keep);
    return b;
}

// Index 37 (4.2.3): 23 strings, then the 112 bytes the test reads.
Bytes probe37(std::initializer_list<std::pair<size_t, uint32_t>> words, size_t size = 112) {
    Bytes t(112, 0);
    for (auto [at, v] : words) set_at(t, at, v, 4);
    t.resize(size);
    return cat({empty_strings(23), t});
}

// Index 99 (5.4.2): the strings of 99, five bytes, then `letters`.
Bytes probe99(Bytes five, const std::string& letters) {
    return cat({empty_strings(26 + 4), five, text(letters)});
}

// Index 104 (5.5.0 to 5.5.5): 27 strings, 4 8-bit strings, 186 bytes, six
// bytes (the first a flag), then five bytes with a u32 at byte 1.
Bytes probe104(uint8_t flag, uint32_t value) {
    Bytes b = cat({empty_strings(31), zeros(186), Bytes{flag}, zeros(5), zeros(1)});
    put32(b, value);
    return b;
}

// The start of a plausible setup header's fixed bytes (after its strings).
Bytes plausible(uint32_t first = 3, uint32_t at28 = 10, uint32_t at32 = 5, uint8_t top68 = 5) {
    Bytes t(128, 0);
    set_at(t, 0, first, 4);
    set_at(t, 28, at28, 4);
    set_at(t, 32, at32, 4);
    t[71] = top68;
    return t;
}

TEST(InnoAmbiguousVersions, ProbesChooseTheLayout) {
    const Bytes good = plausible();
    struct Case {
        const char* name;
        std::string version;
        Bytes header;
        uint32_t index;   // after the open
        int status;       // -1: any status but those below
        bool old_block = false;
    } cases[] = {
        {"7 passes", "Inno Setup Setup Data (3.0.3)", probe7(1, 99), 8, -1, true},
        {"7 with a flag above 1", "Inno Setup Setup Data (3.0.3)", probe7(2, 3), 7, -1, true},
        {"7 with a length above 99", "Inno Setup Setup Data (3.0.3)", probe7(0, 100), 7, -1, true},
        {"7 cut short", "Inno Setup Setup Data (3.0.3)", probe7(0, 3, 170), 7, ARCERR_UNEXPECTED_EOF, true},
        {"37 all zero", "Inno Setup Setup Data (4.2.3)", probe37({}), 38, -1},
        {"37 leading bytes set", "Inno Setup Setup Data (4.2.3)", probe37({{0, 1}, {16, 1}, {48, 5000}}), 38, -1},
        {"37 small values", "Inno Setup Setup Data (4.2.3)", probe37({{16, 1}, {108, 1000}}), 38, -1},
        {"37 a large value", "Inno Setup Setup Data (4.2.3)", probe37({{16, 1}, {108, 1001}}), 37, -1},
        {"37 cut short", "Inno Setup Setup Data (4.2.3)", probe37({}, 100), 37, ARCERR_UNEXPECTED_EOF},
        {"99 passes", "Inno Setup Setup Data (5.4.2)", probe99({0xE9, 0x03, 0, 0, 0}, "abc"), 101, -1},
        {"99 first value below 1001", "Inno Setup Setup Data (5.4.2)", probe99({0xE8, 0x03, 0, 0, 0}, "abc"), 99,
         -1},
        {"99 a digit", "Inno Setup Setup Data (5.4.2)", probe99({0xE9, 0x03, 0, 0, 0}, "a1c"), 99, -1},
        {"99 cut short", "Inno Setup Setup Data (5.4.2)", probe99({0xE9, 0x1F, 0, 0, 0}, "abc"), 99, -1},
        {"104 passes", "Inno Setup Setup Data (5.5.0)", probe104(1, 13), 103, -1},
        {"104 another value", "Inno Setup Setup Data (5.5.5)", probe104(0, 5), 104, -1},
        {"104 flag above 1", "Inno Setup Setup Data (5.5.3)", probe104(2, 7), 104, -1},
        {"106 stays", "Inno Setup Setup Data (5.5.0) (u)", cat({empty_strings(31), good}), 106, -1},
        {"106 becomes 109", "Inno Setup Setup Data (5.5.0) (u)", cat({empty_strings(32), good}), 109, -1},
        {"106 unconfirmed", "Inno Setup Setup Data (5.5.0) (u)", cat({empty_strings(31), zeros(128)}), 106,
         ARCERR_MALFORMED_HEADER},
        {"106 first value above 64", "Inno Setup Setup Data (5.5.0) (u)",
         cat({empty_strings(31), plausible(65)}), 106, ARCERR_MALFORMED_HEADER},
        {"106 values out of order", "Inno Setup Setup Data (5.5.0) (u)",
         cat({empty_strings(31), plausible(3, 5, 10)}), 106, ARCERR_MALFORMED_HEADER},
        {"106 top byte 4", "Inno Setup Setup Data (5.5.0) (u)", cat({empty_strings(31), plausible(3, 10, 5, 4)}),
         106, ARCERR_MALFORMED_HEADER},
        {"113 becomes 106", "Inno Setup Setup Data (6.0.1) (u)", cat({empty_strings(31), good}), 106, -1},
        {"113 becomes 109", "Inno Setup Setup Data (6.0.1) (u)", cat({empty_strings(32), good}), 109, -1},
        {"113 unconfirmed", "Inno Setup Setup Data (6.0.1) (u)", cat({empty_strings(31), zeros(128)}), 113,
         ARCERR_MALFORMED_HEADER},
        {"114 becomes 112", "Inno Setup Setup Data (6.0.2) (u)", cat({empty_strings(34), good}), 112, -1},
        {"114 unconfirmed", "Inno Setup Setup Data (6.0.2) (u)", cat({empty_strings(31), good}), 114,
         ARCERR_MALFORMED_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = open_direct(installer_with(c.version, c.header, c.old_block));
        EXPECT_EQ(o.version, c.index);
        if (c.status >= 0) EXPECT_EQ(o.status, c.status);
        else EXPECT_TRUE(o.status != ARCERR_MALFORMED_HEADER && o.status != ARCERR_BAD_HANDLE) << o.status;
        if (c.index == 106 || c.index == 109 || c.index == 112) EXPECT_EQ(o.unicode, 1);
    }
}

// A loader built as Unicode names "SetupLdr_D2009" in resource 11: 104 and
// 106 then take the next index and no probe runs. Without that name (or
// without resource 11) the probes decide.
TEST(InnoAmbiguousVersions, UnicodeLoaderThroughResourceEleven) {
    const Bytes passes104 = probe104(1, 13);
    const Bytes passes106 = cat({empty_strings(31), plausible()});
    struct Case {
        const char* name;
        std::string version;
        const Bytes* header;
        Bytes (*wrap)(const InnoParts&);
        uint32_t index;
        uint8_t unicode;
    } cases[] = {
        {"104 with the name", "Inno Setup Setup Data (5.5.0)", &passes104, wrap_rc40_d2009, 105, 0},
        {"104 without resource 11", "Inno Setup Setup Data (5.5.0)", &passes104, wrap_rc40, 103, 0},
        {"104 without the name", "Inno Setup Setup Data (5.5.0)", &passes104, wrap_rc40_ansi, 103, 0},
        {"106 with the name", "Inno Setup Setup Data (5.5.0) (u)", &passes106, wrap_rc40_d2009, 107, 1},
        {"106 without the name", "Inno Setup Setup Data (5.5.0) (u)", &passes106, wrap_rc40_ansi, 106, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = open_direct(installer_with(c.version, *c.header, false, c.wrap));
        EXPECT_EQ(o.version, c.index);
        EXPECT_EQ(o.unicode, c.unicode);
        EXPECT_NE(o.status, ARCERR_MALFORMED_HEADER);
    }
}

// Resource 11 as a loader keeps it: u32 flags, a count of required units (a
// byte and a NUL-terminated name each), a count of contained units (two bytes
// and a NUL-terminated name each).
Bytes package_list(uint32_t required_count, const std::vector<std::string>& required, uint32_t contained_count,
                   const std::vector<std::string>& contained, bool last_terminated = true) {
    Bytes b;
    put32(b, 0);
    put32(b, required_count);
    for (const std::string& n : required) {
        b.push_back(1);
        append(b, text(n));
        b.push_back(0);
    }
    put32(b, contained_count);
    for (size_t i = 0; i < contained.size(); ++i) {
        b.push_back(0x10);
        b.push_back(0);
        append(b, text(contained[i]));
        if (last_terminated || i + 1 < contained.size()) b.push_back(0);
    }
    return b;
}

// The walk of resource 11 stays inside its first 2,048 bytes and stops at an
// entry that runs past them.
TEST(InnoAmbiguousVersions, ResourceElevenWalk) {
    const Bytes header = probe104(1, 13);  // 103 by the probe
    const std::vector<std::string> many(400, "Unit");  // 400 x 6 bytes: past 2,048
    // 8 + 336 x 6 + 3 + 4 + 2 + 15: the name's NUL is byte 2,047, or 2,048
    // with one more letter before it.
    std::vector<std::string> fill(336, "Unit");
    fill.push_back("U");
    std::vector<std::string> fill_more = fill;
    fill_more.back() = "Un";
    struct Case {
        const char* name;
        Bytes res11;
        uint32_t index;
    } cases[] = {
        {"name ending at byte 2,047", package_list(337, fill, 1, {"SetupLdr_D2009"}), 105},
        {"name ending at byte 2,048", package_list(337, fill_more, 1, {"SetupLdr_D2009"}), 103},
        {"name in the second list", package_list(1, {"rtl"}, 2, {"SysInit", "SetupLdr_D2009"}), 105},
        {"longer name", package_list(0, {}, 1, {"SetupLdr_D2009Ext"}), 105},
        {"name in the first list", package_list(1, {"SetupLdr_D2009"}, 1, {"SysInit"}), 103},
        {"thirteen characters", package_list(0, {}, 1, {"SetupLdr_D200"}), 103},
        {"negative first count", package_list(0xFFFFFFFFu, {}, 1, {"SetupLdr_D2009"}), 103},
        {"second count 0", package_list(0, {}, 0, {"SetupLdr_D2009"}), 103},
        {"name beyond 2,048 bytes", package_list(400, many, 1, {"SetupLdr_D2009"}), 103},
        {"name without its NUL", package_list(0, {}, 1, {"SetupLdr_D2009"}, false), 103},
        {"seven bytes", Bytes{0, 0, 0, 0, 0, 0, 0}, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InnoParts p;
        p.program = text("PROGRAM");
        p.setup_data = version_string("Inno Setup Setup Data (5.5.4)");
        append(p.setup_data, stored_block(header));
        Bytes image = image_with_table(40, {RsrcLeaf{10, 11, "", c.res11}});
        EXPECT_EQ(open_direct(wrap_resource(p, image, 40)).version, c.index);
    }
}

// A version that no probe confirms ends the listing with the module's code
// for a malformed header.
TEST_F(InnoLoader, UnconfirmedVersionEndsTheListing) {
    Bytes b = installer_with("Inno Setup Setup Data (5.5.0) (u)", cat({empty_strings(31), zeros(128)}));
    arc_handle_t* h = open_bytes(b, ARCTYPE_INNO);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_MALFORMED_HEADER);
}

// Installers of the layouts a Unicode-built loader selects (105 and 107): the
// version string is that of 104 or 106, resource 11 names "SetupLdr_D2009",
// and the files come out as written.
TEST_F(InnoLoader, UnicodeLoaderLayoutsExtract) {
    for (uint32_t v : {105u, 107u}) {
        Installer s;
        s.index = v;
        s.method = kLzma;
        s.entries = {{"readme.txt", sample(3000, v)}, {"bin\\tool.dat", sample(90000, 7)}, {"empty.dat", {}}};
        s.entries[1].filter = true;
        arc_handle_t* h = open_bytes(wrap_rc40_d2009(s.parts()), ARCTYPE_INNO);
        ASSERT_NE(h, nullptr);
        int end = -1;
        auto got = extract_all(h, &end);
        EXPECT_EQ(end, 0) << v;
        ASSERT_GE(got.size(), s.entries.size()) << v;
        for (size_t i = 0; i < s.entries.size(); ++i) {
            EXPECT_EQ(got[i].member.name, s.entries[i].name) << v;
            EXPECT_EQ(got[i].rc, 0) << v << ": " << s.entries[i].name;
            EXPECT_TRUE(got[i].bytes == s.entries[i].data) << v << ": " << s.entries[i].name;
        }
    }
}

}  // namespace
}  // namespace ulmtest
