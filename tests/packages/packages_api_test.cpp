// The package readers through the module's operations: detection, listing,
// extraction to a host file and to a path below a directory.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "packages/builders.h"
#include "packages/sapcar/sapcar_writer.h"
#include "support/module_env.h"

namespace {

using namespace ulmtest;
using Bytes = std::vector<uint8_t>;

// One row per fixture: type is compared with the value detection returns, and members with the
// number of entries extracted, directories and links counted along with files.
struct ApiCase {
    const char* fixture;
    uint32_t type;
    size_t members;
};

// ModuleTest already brings the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add that base a second time.
class PackagesApi : public ModuleTest, public ::testing::WithParamInterface<ApiCase> {};

TEST_P(PackagesApi, DetectsListsAndExtracts) {
    const ApiCase& c = GetParam();
    std::string path = fixture(c.fixture);
    EXPECT_EQ(detect_path(path), static_cast<int>(c.type));
    int err = -1;
    arc_handle_t* h = open_path(path, 0, &err);
    ASSERT_NE(h, nullptr) << err;
    // Starts at -1 so that the check for 0 passes only if extract_all has stored the end status of
    // the listing.
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(all.size(), c.members);
    for (auto& e : all) {
        EXPECT_EQ(e.rc, 0) << e.member.name;
        // Only plain files are held to their listed size; other kinds are checked by their return
        // code alone.
        if (e.member.kind == ARCKIND_FILE) EXPECT_EQ(e.bytes.size(), e.member.size) << e.member.name;
    }
}

// The RPM row expects 1 because its payload is handed out whole, as a single member, and is not
// unpacked further.
INSTANTIATE_TEST_SUITE_P(Fixtures, PackagesApi,
                         ::testing::Values(ApiCase{"tar/gnu-pax.tar", ARCTYPE_TAR, 8},
                                           ApiCase{"tar/bsd-ustar.tar", ARCTYPE_TAR, 8},
                                           ApiCase{"tar/gnu-sparse.tar", ARCTYPE_TAR, 2},
                                           ApiCase{"cpio/odc.cpio", ARCTYPE_CPIO, 7},
                                           ApiCase{"cpio/newc.cpio", ARCTYPE_CPIO, 7},
                                           ApiCase{"deb/sample-xz.deb", ARCTYPE_DEB, 2},
                                           ApiCase{"rpm/sample-gz.rpm", ARCTYPE_RPM, 1}));

// The user value carries the address of the caller's int, so that int must outlive every
// extraction made with these options. The test expects extraction to complete with this callback
// returning 0.
int count_calls(int, progress_info_t*, uint64_t user) {
    ++*reinterpret_cast<int*>(user);
    return 0;
}

class PackagesApiRig : public ModuleTest {};

TEST_F(PackagesApiRig, SparseTarWithAndWithoutAProgressCallback) {
    // The expected file is rebuilt by hand: 1000 bytes of 'A', then zeros up to 70000, then 2048
    // bytes counting 0 to 255 eight times over, then zeros to 200000. The holes must therefore
    // come out as real zero bytes.
    Bytes want(200000, 0);
    std::memset(want.data(), 'A', 1000);
    for (int i = 0; i < 2048; ++i) want[70000 + i] = static_cast<uint8_t>(i);
    int calls = 0;
    arc_open_opts_t with{};
    with.version = 1;
    with.callback = reinterpret_cast<uint64_t>(&count_calls);
    with.user = reinterpret_cast<uint64_t>(&calls);
    const arc_open_opts_t* variants[] = {nullptr, &with};
    for (const arc_open_opts_t* opts : variants) {
        int err = -1;
        arc_handle_t* h = open_path(fixture("tar/gnu-sparse.tar"), 0, &err, opts);
        ASSERT_NE(h, nullptr);
        Bytes out;
        EXPECT_EQ(extract(h, 0, &out), 0);
        EXPECT_EQ(out, want);
    }
    // Only the second pass hands over the counter, so a count above zero shows that the callback
    // was reached through the options.
    EXPECT_GT(calls, 0);
}

// A TAR whose names try to leave the output folder in every way the format
// allows: plain, absolute, pax path and a link named after its target.
Bytes hostile_tar() {
    // Builds one 512-byte header followed by its body. Name and link are copied without a length
    // check, so callers must keep each within its 100-byte field.
    auto header = [](const std::string& name, const std::string& body, char type, const std::string& link = "") {
        Bytes b(512, 0);
        std::memcpy(b.data(), name.data(), name.size());
        std::snprintf(reinterpret_cast<char*>(&b[100]), 8, "%07o", 0644);
        std::snprintf(reinterpret_cast<char*>(&b[124]), 12, "%011o", static_cast<unsigned>(body.size()));
        b[156] = static_cast<uint8_t>(type);
        std::memcpy(&b[157], link.data(), link.size());
        // The literal is split because "\000" would be read as a single octal escape, losing the
        // two version digits after the NUL.
        std::memcpy(&b[257], "ustar\0" "00", 8);
        // The checksum is defined over the header with its own field filled with spaces, so the
        // blanks must be in place before the sum is taken. The six digits and NUL written
        // afterwards leave the last blank standing.
        std::memset(&b[148], ' ', 8);
        unsigned sum = 0;
        for (uint8_t c : b) sum += c;
        std::snprintf(reinterpret_cast<char*>(&b[148]), 8, "%06o", sum);
        Bytes d(body.begin(), body.end());
        // Rounds the body up to whole blocks: 3 bytes become 512, and an empty body stays at 0.
        d.resize((d.size() + 511) / 512 * 512, 0);
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    Bytes a;
    auto add = [&](const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); };
    add(header("../../escape.txt", "one", '0'));
    add(header("/abs/two.txt", "two", '0'));
    // The leading 28 is the length of the whole record, counting its own digits, the space and the
    // newline. The record renames the entry that follows, so "ignored" is listed as "pax-escape".
    add(header("pax", "28 path=../../../pax-escape\n", 'x'));
    add(header("ignored", "three", '0'));
    add(header("sym", "", '2', "/etc/passwd"));
    // Two zero blocks mark the end of the archive.
    a.resize(a.size() + 1024, 0);
    return a;
}

// Collects paths relative to the starting directory, each parent before its children. Symbolic
// links are listed but not entered, so a link pointing outside cannot lead the walk there. A
// directory that cannot be opened adds nothing.
void walk(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        out->push_back(r);
        if (e->d_type == DT_DIR) walk(dir + "/" + n, r, out);
    }
    closedir(d);
}

TEST_F(PackagesApiRig, HostileNamesStayBelowTheOutputFolder) {
    std::string root = temp_dir();
    host().set_extract_root(root);
    // Two levels below root, so "../../escape.txt" followed literally would land in root itself,
    // where the walk below would find it outside "out".
    std::string out = root + "/out/deep";
    int err = -1;
    arc_handle_t* h = open_bytes(hostile_tar(), 0, &err, "hostile.tar");
    ASSERT_NE(h, nullptr);
    std::vector<std::string> names;
    for (arc_member_t* m = api()->first_member(h, &err); m; m = api()->next_member(h, &err)) {
        const arc_member_info_t* mi = api()->get_member_info(m);
        names.emplace_back(mi->name, mi->name_len);
        EXPECT_EQ(api()->extract_to_path(h, m, out.c_str(), names.back().c_str()), 0) << names.back();
    }
    // Five headers give four names, as the pax header is no member of its own.
    EXPECT_EQ(names, (std::vector<std::string>{"escape.txt", "abs/two.txt", "pax-escape", "etc/passwd"}));
    std::vector<std::string> found;
    walk(root, "", &found);
    // With position 0, rfind can match only at the start, so this is a prefix test: it gives 0 for
    // "out/deep/escape.txt" and npos for "escape.txt".
    for (const std::string& f : found) EXPECT_EQ(f.rfind("out", 0), 0u) << f;
    EXPECT_EQ(read_file(out + "/escape.txt"), (Bytes{'o', 'n', 'e'}));
}

TEST_F(PackagesApiRig, UnsafeRpmSourceNameIsConfinedOnExtraction) {
    // The payload's name comes from the package; the RPM reader keeps it as
    // the package gives it and the path is confined on extraction.
    using pkgtest::rpm_header;
    std::string all = pkgtest::rpm_lead() + rpm_header({}) +
                      rpm_header({{1044, std::string("../../r.src.rpm") + '\0'}}) + "payload";
    std::string root = temp_dir();
    host().set_extract_root(root);
    int err = -1;
    arc_handle_t* h = open_bytes(Bytes(all.begin(), all.end()), 0, &err, "r.rpm");
    ASSERT_NE(h, nullptr);
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    const arc_member_info_t* mi = api()->get_member_info(m);
    std::string n(mi->name, mi->name_len);
    // The trailing "rpm" is cut to make room for the payload format, and this header has no format
    // tag, so the name ends at the dot.
    EXPECT_EQ(n, "../../r.src.");
    std::string out = root + "/out";
    // The return code is left unchecked; what counts here is where anything written ends up.
    api()->extract_to_path(h, m, out.c_str(), n.c_str());
    std::vector<std::string> found;
    walk(root, "", &found);
    for (const std::string& f : found) EXPECT_EQ(f.rfind("out", 0), 0u) << f;
}

TEST_F(PackagesApiRig, UnsafeArNameIsConfinedOnExtraction) {
    const Bytes a = pkgtest::deb_package("2.0\n", {{"../../d.txt", "ok"}});
    std::string root = temp_dir();
    host().set_extract_root(root);
    int err = -1;
    arc_handle_t* h = open_bytes(a, 0, &err, "x.deb");
    ASSERT_NE(h, nullptr);
    arc_member_t* m = api()->first_member(h, &err);
    ASSERT_NE(m, nullptr);
    const arc_member_info_t* mi = api()->get_member_info(m);
    std::string n(mi->name, mi->name_len);
    EXPECT_EQ(n, "../../d.txt");
    std::string out = root + "/out";
    EXPECT_EQ(api()->extract_to_path(h, m, out.c_str(), n.c_str()), 0);
    // The climbing parts are dropped, not resolved, so the file sits directly in the output
    // folder.
    EXPECT_EQ(read_file(out + "/d.txt"), (Bytes{'o', 'k'}));
    std::vector<std::string> found;
    walk(root, "", &found);
    for (const std::string& f : found) EXPECT_EQ(f.rfind("out", 0), 0u) << f;
}

TEST_F(PackagesApiRig, SapcarThroughTheModule) {
    using namespace sapcar_writer;
    // The 40000 bytes are split into blocks of 30000 and 10000, so the final comparison also shows
    // that the blocks are joined in order.
    std::string data = text(40000, 5);
    Bytes a = archive("CAR 2.01", {entry("DR", "d", 0, true, ""),
                                   entry("RG", "d/../../f.txt", data.size(), true,
                                         blocks_201({data.substr(0, 30000), data.substr(30000)}))});
    EXPECT_EQ(detect_bytes(a), static_cast<int>(ARCTYPE_SAPCAR));
    int err = -1;
    arc_handle_t* h = open_bytes(a, 0, &err, "x.sar");
    ASSERT_NE(h, nullptr);
    int end = -1;
    auto all = extract_all(h, &end);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].member.kind, uint32_t{ARCKIND_DIR});
    // Unlike the RPM and ar names above, this one is already reduced when it is listed.
    EXPECT_EQ(all[1].member.name, "f.txt");
    EXPECT_EQ(all[1].rc, 0);
    EXPECT_EQ(std::string(all[1].bytes.begin(), all[1].bytes.end()), data);
}

}  // namespace
