// The 7-Zip reader driven directly (the lister and extractor of its format
// row over a handle built by hand): the fixtures made by 7zz, encryption,
// self-extractors, and hostile headers built from bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "archives/sevenz/sevenz_support.h"
#include "archives/sevenz/sevenz_probe.h"
#include "support/bytes.h"

using namespace sztest;
using ulmtest::bytes_of;
using ulmtest::concat;

namespace {

// Every fixture lists the members 7zz extracts (directories and empty files
// included) and each file extracts byte-identical; then again in reverse
// order, which restarts solid folders for every member.
TEST(SevenzFixtures, ListAndExtractLike7zz) {
    auto expected = expected_members();
    ASSERT_FALSE(expected.empty());
    for (const auto& [arc, members] : expected) {
        SCOPED_TRACE(arc);
        Handle h(fixture_bytes(arc), arc.size() > 4 && arc.substr(arc.size() - 4) == ".exe" ? ARCTYPE_7Z_SFX : ARCTYPE_7Z);
        int status = -1;
        std::vector<Listed> listed = h.list(&status);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(listed.size(), members.size());
        std::map<std::string, const Expected*> by_name;
        for (const Expected& e : members) by_name[e.name] = &e;
        for (size_t pass = 0; pass < 2; ++pass) {
            for (size_t k = 0; k < listed.size(); ++k) {
                size_t i = pass == 0 ? k : listed.size() - 1 - k;
                const Listed& l = listed[i];
                SCOPED_TRACE(l.name);
                ASSERT_TRUE(by_name.count(l.name));
                const Expected* e = by_name[l.name];
                EXPECT_EQ(l.kind, e->dir ? ARCKIND_DIR : ARCKIND_FILE);
                EXPECT_EQ(l.size, e->size);
                Bytes out;
                ASSERT_EQ(h.extract_at(i, &out), 0);
                EXPECT_EQ(out.size(), e->size);
                EXPECT_EQ(crc_of(out), e->crc);
            }
        }
    }
}

// A difference archive's anti-items ("delete this path": two files, a file in
// a folder and the folder) are no members: the listing passes them over, as
// 7zz x does, and the file after them is still extracted as the one listed.
TEST(SevenzFixtures, AntiItemsAreNoMembers) {
    Handle h(fixture_bytes("anti-items.7z"));
    int status = -1;
    std::vector<Listed> listed = h.list(&status);
    EXPECT_EQ(status, 0);
    ASSERT_NE(h.archive(), nullptr);
    uint64_t anti = 0;
    for (uint64_t i = 0; i < h.archive()->file_count; ++i) anti += h.archive()->entries[i].is_anti;
    EXPECT_EQ(anti, 4u);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "sub");
    EXPECT_EQ(listed[0].kind, ARCKIND_DIR);
    EXPECT_EQ(listed[1].name, "keep.txt");
    Bytes out;
    EXPECT_EQ(h.extract_at(1, &out), 0);
    EXPECT_EQ(out, bytes_of("kept, and changed\n"));
}

// The archive of no members 7zz writes (every member deleted, or a
// difference archive of nothing changed): a signature header whose next
// header offset, size and CRC are 0 and whose start CRC covers them. It is
// sound and holds nothing, as 7zz and bsdtar list it (base answered 8, taking
// it for a header never completed). Its header CRC is still checked; and a
// start CRC that does not cover the zeros leaves a header never completed,
// whose header is looked for behind it as before (none here: 8).
TEST(SevenzFixtures, TheArchiveOfNoMembersHoldsNothing) {
    const Bytes empty = fixture_bytes("empty.7z");
    ASSERT_EQ(empty.size(), 32u);
    Bytes header_crc = empty;
    header_crc[28] = 0x01;
    reseal_start_header(header_crc);
    Bytes start_crc = empty;
    start_crc[8] ^= 0x01;
    const struct {
        const char* what;
        Bytes bytes;
        int status;
    } cases[] = {
        {"as 7zz wrote it", empty, 0},
        {"a next header CRC that is not that of no bytes", header_crc, ARCERR_HEADER_CRC},
        {"a start CRC that does not cover the zeros", start_crc, ARCERR_BAD_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(c.bytes);
        int status = -1;
        EXPECT_TRUE(h.list(&status).empty());
        EXPECT_EQ(status, c.status);
    }
}

// A solid folder extracted in order is decoded once: each member continues
// where the one before ended, so its pack stream is read once; out of order,
// every member restarts the folder.
TEST(SevenzFixtures, SolidFolderDecodedOnceInOrder) {
    Handle h(fixture_bytes("solid.7z"));
    std::vector<Listed> listed = h.list();
    std::vector<size_t> files;
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].kind == ARCKIND_FILE && listed[i].size > 0) files.push_back(i);
    ASSERT_GE(files.size(), 3u);
    ASSERT_EQ(h.extract_at(files[0], nullptr), 0);  // opens, and reads the pack stream
    uint64_t before = h.host().reads_;
    for (size_t k = 1; k < files.size(); ++k) ASSERT_EQ(h.extract_at(files[k], nullptr), 0);
    uint64_t in_order = h.host().reads_ - before;
    before = h.host().reads_;
    for (size_t k = files.size(); k-- > 0;) ASSERT_EQ(h.extract_at(files[k], nullptr), 0);
    uint64_t reversed = h.host().reads_ - before;
    EXPECT_EQ(in_order, 0u);
    EXPECT_GE(reversed, files.size());
}

TEST(SevenzEncryption, CodesFollowTheFolders) {
    {  // every member encrypted: "all encrypted" for each, from the first on
        Handle h(fixture_bytes("encrypted.7z"));
        std::vector<Listed> listed = h.list();
        ASSERT_FALSE(listed.empty());
        for (size_t i = 0; i < listed.size(); ++i) {
            // Flagged where there are bytes to lock: not the folders, not an empty file.
            const bool data = listed[i].kind == ARCKIND_FILE && listed[i].size > 0;
            EXPECT_EQ(listed[i].flags, data ? ARCFLAG_ENCRYPTED : 0u) << listed[i].name;
            if (!data) continue;
            EXPECT_EQ(h.extract_at(i, nullptr), ARCERR_ALL_ENCRYPTED);
        }
    }
    {  // an archive of one encrypted file: "encrypted"
        Handle h(fixture_bytes("encrypted1.7z"));
        ASSERT_EQ(h.list().size(), 1u);
        EXPECT_EQ(h.extract_at(0, nullptr), ARCERR_ENCRYPTED);
    }
    {  // encrypted headers: the listing answers "encrypted"
        Handle h(fixture_bytes("encheader.7z"));
        int status = 0;
        EXPECT_TRUE(h.list(&status).empty());
        EXPECT_EQ(status, ARCERR_ENCRYPTED);
    }
    {  // one plain folder among encrypted ones
        Handle h(fixture_bytes("mixed.7z"));
        std::vector<Listed> listed = h.list();
        // The header is not encrypted: the listing flags what 7zAES locks.
        for (const Listed& l : listed) EXPECT_EQ(l.flags, l.name == "hello.txt" ? ARCFLAG_ENCRYPTED : 0u) << l.name;
        auto exp = expected_members()["lzma.7z"];
        uint32_t notes_crc = 0;
        for (const Expected& e : exp)
            if (e.name == "docs/notes.txt") notes_crc = e.crc;
        int plain = 0, locked = 0;
        for (size_t i = 0; i < listed.size(); ++i) {
            Bytes out;
            int rc = h.extract_at(i, &out);
            if (listed[i].name == "docs/notes.txt") {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(crc_of(out), notes_crc);
                ++plain;
            } else if (listed[i].name == "hello.txt") {
                EXPECT_EQ(rc, ARCERR_ENCRYPTED);
                ++locked;
            }
        }
        EXPECT_EQ(plain, 1);
        EXPECT_EQ(locked, 1);
    }
}

// ---- Detection ----------------------------------------------------------------

int64_t detect(const Bytes& bytes, int* found) {
    ulmhost::TestHost host;
    host_ctx_t ctx{};
    EXPECT_EQ(host_ctx_init(&ctx, host.core(), host.handle()), 0);
    ulmhost::HostFile* f = host.open_memory(bytes);
    uint64_t at = 0;
    *found = sevenz_find_start(f, 0, bytes.size(), true, &at, &ctx);
    host.close(f);
    EXPECT_EQ(host.live_allocations(), 0u);
    return *found ? static_cast<int64_t>(at) : -1;
}

TEST(SevenzDetect, WhereTheSignatureMayStand) {
    Bytes arc = fixture_bytes("lzma2.7z");
    int found = 0;
    EXPECT_EQ(detect(arc, &found), 0);
    EXPECT_EQ(found, 1);
    // Fewer than 28 bytes: not an archive.
    detect(Bytes(arc.begin(), arc.begin() + 27), &found);
    EXPECT_EQ(found, 0);
    // At offset 300 of a plain file: found there, and listed.
    Bytes at300 = concat(Bytes(300, 'x'), arc);
    EXPECT_EQ(detect(at300, &found), 300);
    EXPECT_EQ(found, 1);
    {
        Handle h(at300);
        EXPECT_FALSE(h.list().empty());
    }
    // Beyond the first 1024 bytes without a configuration block: not found.
    detect(concat(Bytes(1000, 'x'), arc), &found);
    EXPECT_EQ(found, 0);
    // The magic without the zero bytes at 26 and 27 is not a signature.
    Bytes fake = arc;
    fake[27] = 1;
    detect(fake, &found);
    EXPECT_EQ(found, 0);
}

TEST(SevenzDetect, InstallerConfigurationBlock) {
    Bytes arc = fixture_bytes("lzma2.7z");
    int found = 0;
    // A signature inside the block is ignored; the one behind it is found.
    Bytes config = bytes_of(";!@Install@!UTF-8!\nTitle=\"x\"\n");
    put(config, Bytes(arc.begin(), arc.begin() + 32));
    put(config, bytes_of("\n;!@InstallEnd@!"));
    size_t at = config.size();
    EXPECT_EQ(detect(concat(config, arc), &found), int64_t(at));
    EXPECT_EQ(found, 1);
    // A block that ends beyond the first 1024 bytes: the end marker is
    // searched for in the file.
    Bytes long_config = bytes_of(";!@install@!utf-8!\n");  // markers match in any case
    put(long_config, Bytes(3000, ' '));
    put(long_config, bytes_of(";!@InstallEnd@!"));
    at = long_config.size();
    EXPECT_EQ(detect(concat(long_config, arc), &found), int64_t(at));
    EXPECT_EQ(found, 1);
    // The end marker inside the block and the signature starting in the
    // block's last 27 bytes, so the block scan cannot test it whole.
    Bytes tail_config = bytes_of(";!@Install@!UTF-8!;!@InstallEnd@!");
    put(tail_config, Bytes(1024 - 10 - tail_config.size(), ' '));
    at = tail_config.size();
    EXPECT_EQ(detect(concat(tail_config, arc), &found), int64_t(at));
    EXPECT_EQ(found, 1);
}

TEST(SevenzDetect, SelfExtractors) {
    int found = 0;
    Bytes sfx = fixture_bytes("sfx.exe");
    EXPECT_EQ(detect(sfx, &found), 1024);
    EXPECT_EQ(found, 1);
    detect(fixture_bytes("sfx_config.exe"), &found);
    EXPECT_EQ(found, 1);
    // A program without an archive behind it.
    detect(Bytes(sfx.begin(), sfx.begin() + 1024), &found);
    EXPECT_EQ(found, 0);
}

// ---- Hostile and unusual headers ---------------------------------------------

int open_status(const Bytes& bytes, std::vector<Listed>* listed = nullptr) {
    Handle h(bytes);
    int status = -1;
    std::vector<Listed> l = h.list(&status);
    if (listed) *listed = l;
    return status;
}

FolderPlan copy_folder(uint64_t size) { return {{{SEVENZ_METHOD_COPY, {}}}, {}, {}, {size}}; }

TEST(SevenzHeader, SignatureHeaderLimits) {
    Bytes packed = bytes_of("hello");
    Bytes header = simple_header(0, {5}, {copy_folder(5)});
    std::vector<Listed> listed;
    EXPECT_EQ(open_status(make_archive(packed, header), &listed), 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "f0");
    EXPECT_EQ(open_status(make_archive(packed, header, 1)), ARCERR_UNSUPPORTED_VERSION);

    Bytes big = make_archive(packed, header);
    big[20] = 0x00, big[21] = 0x00, big[22] = 0x40;  // next header size 0x400000
    reseal_start_header(big);
    EXPECT_EQ(open_status(big), ARCERR_MEMORY_LIMIT);
    Bytes beyond = make_archive(packed, header);
    beyond[20] = static_cast<uint8_t>(header.size() + 1);  // one byte past the end
    reseal_start_header(beyond);
    EXPECT_EQ(open_status(beyond), ARCERR_UNEXPECTED_EOF);
    Bytes far = make_archive(packed, header);
    far[12] = 0xF0, far[13] = 0xFF, far[14] = 0xFF, far[15] = 0x7F;
    reseal_start_header(far);
    EXPECT_EQ(open_status(far), ARCERR_UNEXPECTED_EOF);

    // A signature header never completed: the header is found by its first
    // ids near the end of the file, with no CRC to go by.
    Bytes unfinished = make_archive(packed, header);
    std::fill(unfinished.begin() + 8, unfinished.begin() + 32, 0);
    listed.clear();
    EXPECT_EQ(open_status(unfinished, &listed), 0);
    EXPECT_EQ(listed.size(), 1u);
}

// The start header's CRC and the next header's: a header that fails either
// lists nothing and ends the listing with the checksum error, even where
// what the damaged bytes say would still parse.
TEST(SevenzHeader, HeaderCrcsChecked) {
    const Bytes packed = bytes_of("hello");
    const Bytes header = simple_header(0, {5}, {copy_folder(5)});
    const size_t at_header = 32 + packed.size();
    struct {
        const char* what;
        size_t at;
        uint8_t flip;
    } cases[] = {
        {"start header CRC", 8, 0x01},
        {"next header offset", 12, 0x01},
        {"next header CRC", 28, 0x80},
        // The header's last byte (its end id 0 becomes 1): parses as far as
        // it goes, but the stored CRC tells.
        {"next header byte", at_header + header.size() - 1, 0x01},
    };
    for (const auto& c : cases) {
        Bytes a = make_archive(packed, header);
        a[c.at] ^= c.flip;
        std::vector<Listed> listed;
        EXPECT_EQ(open_status(a, &listed), ARCERR_HEADER_CRC) << c.what;
        EXPECT_TRUE(listed.empty()) << c.what;
    }
}

// Counts claimed by a few header bytes are refused before anything is
// allocated from them.
TEST(SevenzHeader, CountsCheckedBeforeAllocation) {
    struct Case {
        const char* what;
        Bytes header;
        int status;
    };
    auto header_with = [](std::initializer_list<uint8_t> streams, std::initializer_list<uint8_t> tail = {}) {
        Bytes h = {0x01, 0x04};
        put(h, streams);
        put(h, tail);
        return h;
    };
    Bytes files_many = {0x01, 0x05};
    put_num(files_many, 9000000);
    put(files_many, {0x00, 0x00});
    Bytes files_limit = {0x01, 0x05};
    put_num(files_limit, 9586981);
    Bytes packs_many = {0x01, 0x04, 0x06, 0x00};
    put_num(packs_many, 0x7FFFF);
    put(packs_many, {0x09, 0x01, 0x00});
    Bytes folders_many = {0x01, 0x04, 0x07, 0x0B};
    put_num(folders_many, 0xFFFF);
    put(folders_many, {0x00, 0x01, 0x01, 0x00});
    const Case cases[] = {
        {"file count at its limit", files_limit, ARCERR_MEMORY_LIMIT},
        {"nine million files in a few bytes", files_many, ARCERR_BAD_HEADER},
        {"half a million pack streams", packs_many, ARCERR_BAD_HEADER},
        {"65535 folders", folders_many, ARCERR_BAD_HEADER},
        {"pack streams at the limit", header_with({0x06, 0x00, 0xC8, 0x00, 0x00, 0x09}), ARCERR_MEMORY_LIMIT},
        {"a second pack info", header_with({0x06, 0x00, 0x00, 0x09, 0x00, 0x06}), ARCERR_BAD_HEADER},
        // Damage in the header's bytes is a bad header, never a misused handle.
        {"an id beyond the property range", header_with({0xF0, 0x00, 0x00, 0x00, 0x50}), ARCERR_BAD_HEADER},
        {"cut inside streams info", header_with({0x06, 0x00}), ARCERR_BAD_HEADER},
        {"a header id of 2 with nothing", {0x02}, ARCERR_BAD_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(make_archive({}, c.header));
        int status = -1;
        EXPECT_TRUE(h.list(&status).empty());
        EXPECT_EQ(status, c.status);
        EXPECT_LT(h.host().peak_bytes(), 1u << 20);
    }
}

// The folder's coders and their bind pairs. What a coder's method and
// properties or the graph refuse is told by the listing too, with the member,
// so that no listing says "o.k." of a member its extraction then refuses for
// the header's sake; encryption is flagged; a method this reader does not
// decode is no damage.
TEST(SevenzHeader, FolderGraphIsChecked) {
    Bytes packed = bytes_of("hello");
    struct Case {
        const char* what;
        FolderPlan folder;
        int list_status;    // the listing's end
        int member_status;  // the member's, as listed
        int extract_status;
    };
    const Case cases[] = {
        {"two copies chained", {{{0, {}}, {0, {}}}, {{1, 0}}, {}, {5, 5}}, 0, 0, 0},
        {"bind pair to a missing out stream", {{{0, {}}, {0, {}}}, {{1, 7}}, {}, {5, 5}}, ARCERR_BAD_HEADER, 0, 0},
        {"bind pair from a missing in stream", {{{0, {}}, {0, {}}}, {{9, 0}}, {}, {5, 5}}, ARCERR_BAD_HEADER, 0, 0},
        {"a coder fed by a later coder", {{{0, {}}, {0, {}}}, {{0, 1}}, {}, {5, 5}}, 0, ARCERR_BAD_HEADER,
         ARCERR_BAD_HEADER},
        {"a coder fed by itself", {{{0, {}}, {0, {}}}, {{1, 1}}, {}, {5, 5}}, 0, ARCERR_BAD_HEADER,
         ARCERR_BAD_HEADER},
        {"one output feeding two inputs",
         {{{0, {}}, {0, {}}, {SEVENZ_METHOD_BCJ2, {}, 4, 1}}, {{2, 0}, {3, 0}}, {0, 1, 4, 5}, {5, 5, 5}},
         ARCERR_BAD_HEADER,
         0,
         0},
        {"a one-input coder claiming BCJ2", {{{SEVENZ_METHOD_BCJ2, {}}}, {}, {}, {5}}, 0, ARCERR_BAD_HEADER,
         ARCERR_BAD_HEADER},
        {"BCJ2 with two outputs", {{{SEVENZ_METHOD_BCJ2, {}, 4, 2}}, {{0, 1}}, {1, 2, 3}, {5, 5}}, 0,
         ARCERR_BAD_HEADER, ARCERR_BAD_HEADER},
        {"copy with two inputs", {{{0, {}, 2, 1}}, {}, {0, 1}, {5}}, 0, ARCERR_BAD_HEADER, ARCERR_BAD_HEADER},
        {"an unknown method", {{{0x0401FF, {}}}, {}, {}, {5}}, 0, 0, ARCERR_UNSUPPORTED_METHOD},
        {"7zAES", {{{SEVENZ_METHOD_AES, {}}}, {}, {}, {5}}, 0, 0, ARCERR_ENCRYPTED},
        {"PPMd of order 1", {{{SEVENZ_METHOD_PPMD, {1, 0, 0, 0x10, 0}}}, {}, {}, {5}}, 0, ARCERR_BAD_HEADER,
         ARCERR_BAD_HEADER},
        {"PPMd of 1024 bytes", {{{SEVENZ_METHOD_PPMD, {6, 0, 4, 0, 0}}}, {}, {}, {5}}, 0, ARCERR_BAD_HEADER,
         ARCERR_BAD_HEADER},
        // Fewer than PPMd's five property bytes, or LZMA properties no
        // decoder takes: a method 7zz does not support in that form.
        {"PPMd with four property bytes", {{{SEVENZ_METHOD_PPMD, {6, 0, 0, 0x10}}}, {}, {}, {5}}, 0,
         ARCERR_UNSUPPORTED_METHOD, ARCERR_UNSUPPORTED_METHOD},
        {"PPMd without properties", {{{SEVENZ_METHOD_PPMD, {}}}, {}, {}, {5}}, 0, ARCERR_UNSUPPORTED_METHOD,
         ARCERR_UNSUPPORTED_METHOD},
        {"LZMA with four property bytes", {{{SEVENZ_METHOD_LZMA, {0x5D, 0, 0, 1}}}, {}, {}, {5}}, 0,
         ARCERR_UNSUPPORTED_METHOD, ARCERR_UNSUPPORTED_METHOD},
        {"LZMA lc/lp/pb byte past 224", {{{SEVENZ_METHOD_LZMA, {0xE1, 0, 0, 1, 0}}}, {}, {}, {5}}, 0,
         ARCERR_UNSUPPORTED_METHOD, ARCERR_UNSUPPORTED_METHOD},
        {"LZMA2 with two property bytes", {{{SEVENZ_METHOD_LZMA2, {1, 2}}}, {}, {}, {5}}, 0, ARCERR_BAD_HEADER,
         ARCERR_BAD_HEADER},
        {"LZMA2 dictionary byte 41", {{{SEVENZ_METHOD_LZMA2, {41}}}, {}, {}, {5}}, 0, ARCERR_BAD_HEADER,
         ARCERR_BAD_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t packs = c.folder.packed.size() > 1 ? c.folder.packed.size() : 1;
        std::vector<uint64_t> sizes(packs, 5);
        Bytes all_packed;
        for (uint64_t i = 0; i < packs; ++i) put(all_packed, packed);
        Handle h(make_archive(all_packed, simple_header(0, sizes, {c.folder})));
        int status = -1;
        std::vector<Listed> listed = h.list(&status);
        EXPECT_EQ(status, c.list_status);
        if (c.list_status != 0) continue;
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].status, c.member_status);
        EXPECT_EQ(listed[0].flags, c.extract_status == ARCERR_ENCRYPTED ? ARCFLAG_ENCRYPTED : 0u);
        Bytes out;
        EXPECT_EQ(h.extract_at(0, &out), c.extract_status);
        if (c.extract_status == 0) EXPECT_EQ(out, packed);
    }
}

// Substream sizes that add up to more than their folder are refused instead
// of giving the last file a wrapped size.
TEST(SevenzHeader, SubstreamSizesCannotUnderflow) {
    for (uint64_t first : {3u, 5u, 6u}) {
        SCOPED_TRACE(first);
        Bytes h = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00};
        put_folder(h, copy_folder(5));
        put(h, {0x0C, 0x05, 0x00, 0x08, 0x0D, 0x02, 0x09});
        put_num(h, first);
        put(h, {0x00, 0x00, 0x05, 0x02, 0x00, 0x00});
        std::vector<Listed> listed;
        int status = open_status(make_archive(bytes_of("hello"), h), &listed);
        if (first <= 5) {
            EXPECT_EQ(status, 0);
            ASSERT_EQ(listed.size(), 2u);
            EXPECT_EQ(listed[1].size, 5 - first);
            EXPECT_EQ(listed[1].offset, first);
        } else {
            EXPECT_EQ(status, ARCERR_BAD_HEADER);
        }
    }
}

TEST(SevenzHeader, FilesInfo) {
    // Four files: data, an empty file, an empty folder, an anti item; a name
    // beyond Latin-1 and one within it, both handed on in UTF-8.
    Bytes h = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00};
    put_folder(h, copy_folder(5));
    put(h, {0x0C, 0x05, 0x00, 0x08, 0x00, 0x00, 0x05, 0x04});
    put(h, {0x0E, 0x01, 0x70});  // empty streams: files 1, 2, 3
    put(h, {0x0F, 0x01, 0xA0});  // empty files: the first and the third of them
    put(h, {0x10, 0x01, 0x20});  // anti: the third
    Bytes names = {'a', 0, 0x3B, 0x04, 0, 0, 0xE9, 0, 0, 0, 'd', 0, 0, 0, 'x', 0, 0, 0};
    h.push_back(0x11);
    put_num(h, names.size() + 1);
    h.push_back(0x00);
    put(h, names);
    put(h, {0x19, 0x02, 0xAA, 0xBB});  // an unknown property, skipped
    put(h, {0x00, 0x00});
    std::vector<Listed> listed;
    ASSERT_EQ(open_status(make_archive(bytes_of("hello"), h), &listed), 0);
    ASSERT_EQ(listed.size(), 3u);  // the anti item is no member
    EXPECT_EQ(listed[0].name, "a\xD0\xBB");  // U+043B
    EXPECT_EQ(listed[0].size, 5u);
    EXPECT_EQ(listed[1].name, "\xC3\xA9");  // U+00E9
    EXPECT_EQ(listed[1].kind, ARCKIND_FILE);
    EXPECT_EQ(listed[1].size, 0u);
    EXPECT_EQ(listed[2].name, "d");
    EXPECT_EQ(listed[2].kind, ARCKIND_DIR);

    // An empty name, and a header without a substreams block: both bad.
    Bytes empty_name = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00};
    put_folder(empty_name, copy_folder(5));
    put(empty_name, {0x0C, 0x05, 0x00, 0x08, 0x00, 0x00, 0x05, 0x01, 0x11, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(open_status(make_archive(bytes_of("hello"), empty_name)), ARCERR_BAD_HEADER);
    Bytes no_sub = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x05, 0x00, 0x07, 0x0B, 0x01, 0x00};
    put_folder(no_sub, copy_folder(5));
    put(no_sub, {0x0C, 0x05, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00});
    EXPECT_EQ(open_status(make_archive(bytes_of("hello"), no_sub)), ARCERR_BAD_HEADER);
}

// Digests become the files' checksums: a folder of one file takes its
// folder's digest from the unpack info; the files of other folders take the
// substreams' digests in turn, where the bit vector says one is stored.
TEST(SevenzHeader, DigestsBecomeTheFilesChecksums) {
    auto put_crc = [](Bytes& b, const char* text) {
        const uint32_t crc = crc_of(bytes_of(text));
        put(b, {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)});
    };
    Bytes h = {0x01, 0x04, 0x06, 0x00, 0x02, 0x09, 0x05, 0x06, 0x00, 0x07, 0x0B, 0x02, 0x00};
    put_folder(h, copy_folder(5));
    put_folder(h, copy_folder(6));
    put(h, {0x0C, 0x05, 0x06, 0x0A, 0x00, 0x80});  // folder digests: the first only
    put_crc(h, "hello");
    put(h, {0x00, 0x08, 0x0D, 0x01, 0x02, 0x09, 0x02});  // "world!": "wo" and "rld!"
    put(h, {0x0A, 0x00, 0x40});  // of the second folder's two: the second only
    put_crc(h, "rld!");
    put(h, {0x00, 0x00, 0x05, 0x03, 0x00, 0x00});
    Handle a(make_archive(bytes_of("helloworld!"), h));
    int status = -1;
    std::vector<Listed> listed = a.list(&status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_NE(a.archive(), nullptr);
    const sevenz_entry_t* e = a.archive()->entries;
    EXPECT_EQ(e[0].crc, crc_of(bytes_of("hello")));
    EXPECT_EQ(e[1].crc, 0u);
    EXPECT_EQ(e[2].crc, crc_of(bytes_of("rld!")));
    EXPECT_EQ(listed[2].size, 4u);
}

TEST(SevenzHeader, EncodedHeaders) {
    // A header coded with LZMA, as 7zz writes them, opens.
    Bytes plain = simple_header(0, {5}, {copy_folder(5)});
    ASSERT_FALSE(fixture_bytes("lzma.7z").empty());
    // digest: the CRC stored for the folder's output, as 7zz stores it.
    auto encoded = [](const FolderPlan& f, uint64_t pack_size, const Bytes* digest = nullptr) {
        Bytes h = {0x17, 0x06, 0x00, 0x01, 0x09};
        put_num(h, pack_size);
        put(h, {0x00, 0x07, 0x0B, 0x01, 0x00});
        put_folder(h, f);
        h.push_back(0x0C);
        for (uint64_t u : f.unpack) put_num(h, u);
        if (digest) {
            const uint32_t crc = crc_of(*digest);
            put(h, {0x0A, 0x01, uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)});
        }
        put(h, {0x00, 0x00});
        return h;
    };
    // A copy-coded header: the encoded header points at the plain one.
    EXPECT_EQ(open_status(make_archive(plain, encoded(copy_folder(plain.size()), plain.size()))), 0);
    EXPECT_EQ(open_status(make_archive(plain, encoded(copy_folder(plain.size()), plain.size(), &plain))), 0);
    // The decoded header is not the one whose digest is stored.
    Bytes other = plain;
    other.back() ^= 1;
    EXPECT_EQ(open_status(make_archive(plain, encoded(copy_folder(plain.size()), plain.size(), &other))),
              ARCERR_HEADER_CRC);
    FolderPlan aes = {{{SEVENZ_METHOD_AES, {}}, {0, {}}}, {{1, 0}}, {}, {10, 10}};
    EXPECT_EQ(open_status(make_archive(plain, encoded(aes, plain.size()))), ARCERR_ENCRYPTED);
    FolderPlan two = {{{0, {}}, {0, {}}}, {{1, 0}}, {}, {10, 10}};
    EXPECT_EQ(open_status(make_archive(plain, encoded(two, plain.size()))), ARCERR_UNSUPPORTED_VERSION);
    FolderPlan huge = copy_folder(0x8D0001);
    EXPECT_EQ(open_status(make_archive(plain, encoded(huge, plain.size()))), ARCERR_MEMORY_LIMIT);
    // Its packed stream beyond the end of the file.
    EXPECT_EQ(open_status(make_archive(plain, encoded(copy_folder(plain.size()), plain.size() + 100))),
              ARCERR_UNEXPECTED_EOF);
}

// Damaged copies of headers 7zz wrote, both CRCs stored again so that the
// parser meets the damage: it answers as the damage is, a bad header (8) or a
// method that cannot take its properties (10; 7zz: "Headers Error",
// "Unsupported Method"), never a misused handle (22), and no listing says
// "o.k." of a member its extraction then refuses.
TEST(SevenzHeader, DamagedCopiesOfToolHeaders) {
    const Bytes plain = fixture_bytes("plainheader.7z"), ppmd = fixture_bytes("ppmd-plainheader.7z");
    const Bytes ph = next_header(plain), pp = next_header(ppmd);
    // 7zz's plain header: header, main streams, pack info at position 0 of
    // one stream whose size takes two bytes.
    ASSERT_GE(ph.size(), 8u);
    ASSERT_EQ(Bytes(ph.begin(), ph.begin() + 6), (Bytes{0x01, 0x04, 0x06, 0x00, 0x01, 0x09}));
    ASSERT_EQ(ph[6] & 0xC0, 0x80);
    const Bytes cut(ph.begin(), ph.begin() + 7);
    Bytes big_id = {0x01, 0x04, 0xF0, 0x01, 0x00, 0x00, 0x40};  // id 0x40000001 first
    big_id.insert(big_id.end(), ph.begin() + 2, ph.end());
    // PPMd's coder: a 3-byte id with properties, five of them (the order, the
    // model size); a copy keeps the first four.
    const Bytes coder = {0x23, 0x03, 0x04, 0x01, 0x05};
    const auto at = std::search(pp.begin(), pp.end(), coder.begin(), coder.end());
    ASSERT_LT(at + 10, pp.end());
    Bytes short_props(pp.begin(), at + 4);
    short_props.push_back(0x04);
    short_props.insert(short_props.end(), at + 5, at + 9);
    short_props.insert(short_props.end(), at + 10, pp.end());
    struct Case {
        const char* what;
        Bytes archive;
        int list_status;
        size_t members;
        int member_status;  // listed and extracted
    };
    const Case cases[] = {
        {"the sound header", with_next_header(plain, ph), 0, 6, 0},
        {"a number cut off in the pack info", with_next_header(plain, cut), ARCERR_BAD_HEADER, 0, 0},
        {"a property id above 2^30", with_next_header(plain, big_id), ARCERR_BAD_HEADER, 0, 0},
        {"the sound PPMd header", with_next_header(ppmd, pp), 0, 2, 0},
        {"PPMd properties of four bytes", with_next_header(ppmd, short_props), 0, 2, ARCERR_UNSUPPORTED_METHOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(c.archive);
        int status = -1;
        std::vector<Listed> listed = h.list(&status);
        EXPECT_EQ(status, c.list_status);
        ASSERT_EQ(listed.size(), c.members);
        for (size_t i = 0; i < listed.size(); ++i) {
            if (listed[i].size == 0) continue;
            EXPECT_EQ(listed[i].status, c.member_status);
            EXPECT_EQ(h.extract_at(i, nullptr), c.member_status);
        }
    }
}

// Headers 7zz wrote, edited to end early or to hold an id where the format
// allows none, their CRCs made valid (make.sh): each is a bad header (7zz:
// "Headers Error" or no archive; bsdtar: damaged or malformed), never an
// archive of fewer members, or none, called whole. An End with nothing
// before it and nothing behind it stays the archive of no files 7zz reads.
TEST(SevenzHeader, HeadersThatEndEarly) {
    const struct {
        const char* file;
        Bytes header;  // or, when empty, the file's own
        int status;
    } cases[] = {
        {"end-before-files-info.7z", {}, ARCERR_BAD_HEADER},
        {"end-before-streams-info.7z", {}, ARCERR_BAD_HEADER},
        {"unknown-id-in-streams-info.7z", {}, ARCERR_BAD_HEADER},
        {"unknown-id-in-pack-info.7z", {}, ARCERR_BAD_HEADER},
        {"files-info-of-no-files.7z", {}, ARCERR_BAD_HEADER},
        {"plainheader.7z", {SEVENZ_ID_HEADER, SEVENZ_ID_END}, 0},
        {"plainheader.7z", {SEVENZ_ID_HEADER, SEVENZ_ID_MAIN_STREAMS, SEVENZ_ID_END, SEVENZ_ID_END}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes a = fixture_bytes(c.file);
        ASSERT_FALSE(a.empty());
        std::vector<Listed> listed;
        EXPECT_EQ(open_status(c.header.empty() ? a : with_next_header(a, c.header), &listed), c.status);
        EXPECT_TRUE(listed.empty());
    }
}

// Where an encoded header's LZMA stream is, its packed stream's offset and
// size (7zz's: a pack info of one stream first).
bool encoded_header_pack(const Bytes& archive, uint64_t* start, uint64_t* size) {
    const Bytes hd = next_header(archive);
    if (hd.size() < 2 || hd[0] != SEVENZ_ID_ENCODED_HEADER || hd[1] != SEVENZ_ID_PACK_INFO) return false;
    ByteCursor c(hd.data() + 2, hd.size() - 2);
    uint64_t pos, count, id;
    if (sevenz_read_number(&c, &pos) || sevenz_read_number(&c, &count) || sevenz_read_number(&c, &id) ||
        sevenz_read_number(&c, size))
        return false;
    *start = 32 + pos;
    return count == 1 && id == SEVENZ_ID_SIZE && *start + *size <= archive.size();
}

// The end of an encoded header's LZMA stream: the range coder's last bytes,
// whose change 7zz refuses, most often decode to the same header, whose CRC
// then passes; the stream must end where the header does. Each of its last
// ten bytes changed, in every fixture whose header 7zz encoded, ends the
// listing with the damage (11, or 14 where the header decoded otherwise).
TEST(SevenzHeader, EncodedHeaderStreamMustEnd) {
    const char* names[] = {"bcj.7z",     "bcj2.7z",  "bzip2.7z",  "copy.7z",           "deflate.7z",
                           "emptyonly.7z", "encrypted.7z", "lzma.7z", "lzma2.7z", "mixed.7z",
                           "names-utf16.7z", "nonsolid.7z", "ppmd.7z", "solid.7z"};
    for (const char* name : names) {
        const Bytes a = fixture_bytes(name);
        uint64_t start = 0, size = 0;
        ASSERT_TRUE(encoded_header_pack(a, &start, &size)) << name;
        ASSERT_GE(size, 10u);
        EXPECT_EQ(open_status(a), 0) << name;
        for (uint64_t back = 1; back <= 10; ++back) {
            Bytes d = a;
            d[start + size - back] ^= 0x01;
            std::vector<Listed> listed;
            const int status = open_status(d, &listed);
            EXPECT_TRUE(status == ARCERR_BAD_DATA || status == ARCERR_HEADER_CRC) << name << " -" << back << ": " << status;
            EXPECT_TRUE(listed.empty()) << name << " -" << back;
        }
    }
}

// ---- Extraction ---------------------------------------------------------------

// A folder's LZMA or LZMA2 stream must end where its output does too: with
// one of its last bytes changed, the member that ends the folder keeps every
// byte it decoded (the same bytes, or others its stored CRC tells) and
// answers 11 (7zz: "Data Error"); the members before it are whole.
TEST(SevenzExtract, FolderStreamMustEnd) {
    auto expected = expected_members();
    for (const char* name : {"lzma.7z", "lzma2.7z"}) {
        const Bytes a = fixture_bytes(name);
        uint64_t folder_end = 0, pack_end = 0;
        {
            Handle h(a);
            h.list();
            ASSERT_NE(h.archive(), nullptr);
            const sevenz_streams_info_t& si = h.archive()->main_si;
            ASSERT_EQ(si.folder_count, 1u) << name;
            folder_end = si.folder_starts[1];
            pack_end = 32 + si.pack_offsets[si.pack_count];
        }
        std::map<std::string, uint32_t> crcs;
        for (const Expected& e : expected[name]) crcs[e.name] = e.crc;
        for (uint64_t back = 1; back <= 3; ++back) {
            SCOPED_TRACE(std::string(name) + " -" + std::to_string(back));
            Bytes d = a;
            d[pack_end - back] ^= 0x01;
            Handle h(d);
            int status = -1;
            std::vector<Listed> listed = h.list(&status);
            ASSERT_EQ(status, 0);
            int last = 0;
            for (size_t i = 0; i < listed.size(); ++i) {
                if (listed[i].size == 0) continue;
                Bytes out;
                const int rc = h.extract_at(i, &out);
                const bool ends = listed[i].offset + listed[i].size == folder_end;
                EXPECT_EQ(rc, ends ? ARCERR_BAD_DATA : 0) << listed[i].name;
                EXPECT_EQ(out.size(), listed[i].size) << listed[i].name;
                if (!ends) EXPECT_EQ(crc_of(out), crcs[listed[i].name]) << listed[i].name;
                last += ends;
            }
            EXPECT_EQ(last, 1);
        }
    }
}

// A member whose packed data the file cuts short keeps the bytes that
// decoded and answers "unexpected end"; the same folder's later members too.
TEST(SevenzExtract, TruncatedMemberKeepsItsBytes) {
    Bytes text = fox_text();
    for (int method = 0; method < 2; ++method) {
        SCOPED_TRACE(method);
        FolderPlan f = method == 0 ? copy_folder(text.size())
                                   : FolderPlan{{{SEVENZ_METHOD_LZMA, lzma_props(4096)}}, {}, {}, {text.size()}};
        Bytes packed = method == 0 ? text : kFoxLzma;
        uint64_t keep = packed.size() / 2;
        Bytes arc = make_archive_header_first(Bytes(packed.begin(), packed.begin() + keep), [&](uint64_t pos) {
            Bytes h = {0x01, 0x04, 0x06};
            put_num2(h, pos);
            put(h, {0x01, 0x09});
            put_num2(h, packed.size());
            put(h, {0x00, 0x07, 0x0B, 0x01, 0x00});
            put_folder(h, f);
            h.push_back(0x0C);
            put_num2(h, text.size());
            put(h, {0x00, 0x08, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00});
            return h;
        });
        Handle h(arc);
        ASSERT_EQ(h.list().size(), 1u);
        Bytes out;
        EXPECT_EQ(h.extract_at(0, &out), ARCERR_UNEXPECTED_EOF);
        EXPECT_GT(out.size(), 0u);
        EXPECT_LT(out.size(), text.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
        EXPECT_EQ(h.extract_at(0, &out), ARCERR_UNEXPECTED_EOF);
    }
}

TEST(SevenzExtract, LzmaDictionaryNoLargerThanTheOutput) {
    Bytes text = fox_text();
    FolderPlan f = {{{SEVENZ_METHOD_LZMA, lzma_props(0x40000000)}}, {}, {}, {text.size()}};
    Handle h(make_archive(kFoxLzma, simple_header(0, {kFoxLzma.size()}, {f})));
    ASSERT_EQ(h.list().size(), 1u);
    Bytes out;
    EXPECT_EQ(h.extract_at(0, &out), 0);
    EXPECT_EQ(out, text);
    EXPECT_LT(h.host().peak_bytes(), 2u << 20);
}

// The folder's coders share one budget: each dictionary below fits the
// cap alone, together they do not, so the second is cut to what the first
// left, and data that then fails answers the memory limit, not bad data.
TEST(SevenzExtract, MemoryCapHoldsForTheWholeFolder) {
    const uint64_t dict = 3 << 20;
    FolderPlan f = {{{SEVENZ_METHOD_LZMA, lzma_props(dict)}, {SEVENZ_METHOD_LZMA, lzma_props(dict)}},
                    {{1, 0}},
                    {},
                    {dict, dict}};
    struct Case {
        uint64_t cap;
        int rc;
    };
    for (Case c : {Case{4 << 20, ARCERR_MEMORY_LIMIT}, Case{1 << 30, ARCERR_BAD_DATA}}) {
        SCOPED_TRACE(c.cap);
        Handle h(make_archive(kFoxLzma, simple_header(0, {kFoxLzma.size()}, {f})));
        h.set_memory_cap(c.cap);
        EXPECT_EQ(h.extract_at(0, nullptr), c.rc);
        if (c.cap < (1u << 30))
            EXPECT_LT(h.host().peak_bytes(), c.cap + (128u << 10));
        else
            EXPECT_GT(h.host().peak_bytes(), 2 * dict);
    }
    // With nothing left for the dictionary at all, the folder is refused.
    Handle h(make_archive(kFoxLzma, simple_header(0, {kFoxLzma.size()}, {f})));
    h.set_memory_cap(1000);
    EXPECT_EQ(h.extract_at(0, nullptr), ARCERR_MEMORY_LIMIT);
}

// A PPMd model cut below the encoder's size decodes only while it behaves
// as the full one would; once it would differ, the answer is the memory
// limit and the bytes written are the right ones, never wrong bytes.
TEST(SevenzExtract, CutPpmdModelNeverGivesWrongBytes) {
    std::map<std::string, std::string> text;
    for (int i = 0; i < 400; ++i)
        text["docs/notes.txt"] += "line " + std::to_string(i) + ": the quick brown fox " + std::to_string(i * i % 97) + "\n";
    for (int i = 0; i < 10000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%05d sed ut perspiciatis unde omnis %d\n", i % 500, i % 7);
        text["docs/repeat.txt"] += line;
    }
    auto expected = expected_members()["ppmd.7z"];
    std::map<std::string, uint32_t> crcs;
    for (const Expected& e : expected) crcs[e.name] = e.crc;
    int cut_short = 0;
    for (uint64_t cap : {uint64_t(1) << 30, uint64_t(400000), uint64_t(330000), uint64_t(300000)}) {
        SCOPED_TRACE(cap);
        Handle h(fixture_bytes("ppmd.7z"));
        h.set_memory_cap(cap);
        std::vector<Listed> listed = h.list();
        for (size_t i = 0; i < listed.size(); ++i) {
            if (listed[i].kind != ARCKIND_FILE || listed[i].size == 0) continue;
            SCOPED_TRACE(listed[i].name);
            Bytes out;
            int rc = h.extract_at(i, &out);
            if (rc == 0) {
                EXPECT_EQ(crc_of(out), crcs[listed[i].name]);
            } else {
                EXPECT_EQ(rc, ARCERR_MEMORY_LIMIT);
                auto t = text.find(listed[i].name);
                if (t != text.end()) {
                    EXPECT_TRUE(std::equal(out.begin(), out.end(), t->second.begin()));
                    cut_short += out.size() > 0;
                }
            }
            if (cap >= (1u << 30)) EXPECT_EQ(rc, 0);
        }
    }
    EXPECT_GT(cut_short, 1);
}

// A member that hits the size limit in a solid folder ends with 29, and the
// next member of the same folder still extracts.
TEST(SevenzExtract, SizeLimitLeavesTheFolderUsable) {
    auto expected = expected_members()["solid.7z"];
    std::map<std::string, uint32_t> crcs;
    for (const Expected& e : expected) crcs[e.name] = e.crc;
    Handle h(fixture_bytes("solid.7z"));
    std::vector<Listed> listed = h.list();
    h.handle()->ctx.progress.limit = 5000;
    int limited = 0, whole = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].kind != ARCKIND_FILE || listed[i].size == 0) continue;
        h.handle()->ctx.progress.written = 0;
        Bytes out;
        int rc = h.extract_at(i, &out);
        if (listed[i].size > 5000) {
            EXPECT_EQ(rc, ARCERR_SIZE_LIMIT);
            ++limited;
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(crc_of(out), crcs[listed[i].name]);
            ++whole;
        }
    }
    EXPECT_GT(limited, 0);
    EXPECT_GT(whole, 1);
}

// Every allocation failing in turn, and every read coming back short in
// turn: clean codes, nothing left allocated, nothing wrong written.
TEST(SevenzExtract, FaultsEndCleanly) {
    for (const char* name : {"bcj2.7z", "solid.7z", "ppmd.7z"}) {
        SCOPED_TRACE(name);
        Bytes bytes = fixture_bytes(name);
        for (uint64_t n = 1;; ++n) {
            Handle h(bytes);
            const uint64_t at = h.host().allocations() + n;
            h.host().faults().fail_alloc_at = at;
            int status = 0;
            std::vector<Listed> listed = h.list(&status);
            std::string codes = std::to_string(status);
            bool answered = status == ARCERR_NO_MEMORY;
            for (size_t i = 0; i < listed.size(); ++i) {
                int rc = h.extract_at(i, nullptr);
                if (rc == -1) rc = h.last_status();  // the listing stopped short of member i
                codes += " " + std::to_string(rc);
                answered |= rc == ARCERR_NO_MEMORY;
            }
            if (h.host().allocations() < at) break;  // every allocation has failed once
            EXPECT_TRUE(answered) << "allocation " << n << " failed; answers: " << codes;
        }
        for (uint64_t n = 1; n < 60; n += 3) {
            Handle h(bytes);
            h.host().faults().short_read_at = n;
            std::vector<Listed> listed = h.list();
            for (size_t i = 0; i < listed.size(); ++i) (void)h.extract_at(i, nullptr);
        }
    }
}

// Damaged bytes anywhere in the file, through the reader's own handle: every
// answer comes back and nothing is left allocated. That the damage is told
// is held through the module by SevenzDamage (sevenz_module_test.cpp), over
// the same archives.
TEST(SevenzExtract, DamagedBytesEndCleanly) {
    for (const char* name : {"bcj2.7z", "lzma.7z", "bzip2.7z", "deflate.7z", "ppmd.7z", "plainheader.7z"}) {
        SCOPED_TRACE(name);
        Bytes bytes = fixture_bytes(name);
        for (size_t at = 0; at < bytes.size(); at += 1 + bytes.size() / 150) {
            Bytes bad = bytes;
            bad[at] ^= 0x5A;
            Handle h(bad);
            std::vector<Listed> listed = h.list();
            for (size_t i = 0; i < listed.size(); ++i) (void)h.extract_at(i, nullptr);
        }
    }
}

// A failure on the output side (a write the host refuses, a host that asks
// to stop) is answered with its own code and leaves the folder sound: the
// next member of the same solid folder still comes out whole.
TEST(SevenzExtract, OutputFailuresLeaveTheFolderUsable) {
    const std::vector<Expected> expected = expected_members()["solid.7z"];
    std::map<std::string, uint32_t> crcs;
    for (const Expected& e : expected) crcs[e.name] = e.crc;
    const struct {
        const char* what;
        bool stop;  // the host's progress callback asks to stop; else its write fails
        int rc;
    } cases[] = {{"write refused", false, ARCERR_WRITE}, {"host stops", true, ARCERR_ABORTED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(fixture_bytes("solid.7z"));
        std::vector<Listed> listed = h.list();
        std::vector<size_t> files;
        for (size_t i = 0; i < listed.size(); ++i)
            if (listed[i].kind == ARCKIND_FILE && listed[i].size > 0) files.push_back(i);
        ASSERT_GE(files.size(), 2u);
        progress_t& progress = h.handle()->ctx.progress;
        if (c.stop)
            progress.callback = [](int, progress_info_t*, uint64_t) { return 1; };
        else
            h.host().faults().fail_write_at = h.host().writes() + 1;
        EXPECT_EQ(h.extract_at(files[0], nullptr), c.rc);
        progress = progress_t{};
        h.host().faults().fail_write_at = 0;
        Bytes out;
        EXPECT_EQ(h.extract_at(files[1], &out), 0);
        EXPECT_EQ(crc_of(out), crcs[listed[files[1]].name]);
    }
}

}  // namespace

namespace {

int record_state(int, progress_info_t* info, uint64_t user) {
    reinterpret_cast<std::vector<uint8_t>*>(user)->push_back(info->state);
    return 0;
}

// Every chunk of an archive whose first folder holds several files carries
// the last-chunk mark; the chunks of one file per folder do not.
TEST(SevenzExtract, LastChunkMarkFollowsTheFirstFolder) {
    for (auto [name, marked] : {std::pair{"solid.7z", true}, std::pair{"nonsolid.7z", false}}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> states;
        Handle h(fixture_bytes(name));
        h.handle()->ctx.progress.callback = record_state;
        h.handle()->ctx.progress.user = reinterpret_cast<uint64_t>(&states);
        h.handle()->ctx.progress.step = 1;
        std::vector<Listed> listed = h.list();
        for (size_t i = 0; i < listed.size(); ++i)
            if (listed[i].kind == ARCKIND_FILE && listed[i].size > 0) ASSERT_EQ(h.extract_at(i, nullptr), 0);
        ASSERT_FALSE(states.empty());
        for (uint8_t s : states) EXPECT_EQ((s & PROGRESS_LAST_CHUNK) != 0, marked);
    }
}

}  // namespace

