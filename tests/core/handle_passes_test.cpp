// The program passes of the member dispatcher: members found in a program's
// resources and "_winzip_" sections come before the format's own, for the
// program types only, and each pass ends by rewinding the file.
#include <cstdio>
#include <string>
#include <vector>

#include "core/handle_rig.h"

namespace {

using rig::HandleRig;
using Names = std::vector<std::string>;

// A resource walker that finds two archives; it moves the file as a real one
// does, and fills the record only when it finds something.
struct FakeWalker {
    uint32_t produced;
};
int res_open(peres_walker_t** out, const pe_info_t*, host_file_t*, uint64_t, bool, host_ctx_t* ctx) {
    *out = static_cast<peres_walker_t*>(host_calloc(1, sizeof(FakeWalker), ctx));
    return *out ? ARCERR_OK : ARCERR_NO_MEMORY;
}
int res_open_not_a_program(peres_walker_t** out, const pe_info_t*, host_file_t*, uint64_t, bool, host_ctx_t*) {
    *out = nullptr;
    return ARCERR_BAD_HEADER;
}
int res_open_no_memory(peres_walker_t** out, const pe_info_t*, host_file_t*, uint64_t, bool, host_ctx_t*) {
    *out = nullptr;
    return ARCERR_NO_MEMORY;
}
int res_next(peres_walker_t* w, arc_member_t* m, int first, host_file_t* f, host_ctx_t* ctx) {
    auto* fw = reinterpret_cast<FakeWalker*>(w);
    if (first) fw->produced = 0;
    host_fseek(f, 7, 0, ctx);
    if (fw->produced >= 2) return 0;
    std::snprintf(m->name, sizeof m->name, "id_%u", ++fw->produced);
    m->kind = ARCKIND_FILE | ARCKIND_PE_RESOURCE;
    m->size = m->packed = 3;
    return ARCTYPE_ZIP_SFX;
}
int res_close(peres_walker_t* w, host_ctx_t* ctx) {
    host_free(w, ctx);
    return 0;
}
int res_extract(arc_handle_t* h, arc_member_t*, host_file_t* out) {
    return host_fwrite("RES", 1, 3, out, &h->ctx) == 3 ? 0 : ARCERR_WRITE;
}

// A section walker with one member; it starts over when the file is at 0 and
// leaves the file at `leave` after its member.
template <int64_t leave>
int sect_next(arc_status_t* st, host_file_t* f, uint64_t, bool, arc_member_t* m, host_ctx_t* ctx) {
    if (host_ftell(f, ctx) == 0) {
        host_free(st->pesect_walker, ctx);
        st->pesect_walker = host_calloc(1, sizeof(uint32_t), ctx);
    }
    auto* n = static_cast<uint32_t*>(st->pesect_walker);
    if (!n || *n >= 1) return 0;
    ++*n;
    std::snprintf(m->name, sizeof m->name, "_winzip_");
    m->kind = ARCKIND_FILE | ARCKIND_PE_SECTION;
    m->size = m->packed = 2;
    m->offset = 100;
    host_fseek(f, leave, 0, ctx);
    return 1;
}
void sect_free(void* iter, host_ctx_t* ctx) { host_free(iter, ctx); }
int sect_extract(arc_handle_t* h, arc_member_t*, host_file_t* out) {
    return host_fwrite("SE", 1, 2, out, &h->ctx) == 2 ? 0 : ARCERR_WRITE;
}

// A walker that passed over a piece of its tree (a count beyond the section).
int res_damage(const peres_walker_t*) { return ARCERR_BAD_FORMAT; }
int res_whole(const peres_walker_t*) { return 0; }

const arc_pe_ops_t kProgram = {res_open,     res_next,  res_close,    res_extract,
                               sect_next<9>, sect_free, sect_extract, res_whole};
const arc_pe_ops_t kNotAProgram = {res_open_not_a_program, res_next, res_close, res_extract,
                                   sect_next<9>, sect_free, sect_extract, res_whole};
const arc_pe_ops_t kNoMemory = {res_open_no_memory, res_next, res_close, res_extract,
                                sect_next<9>, sect_free, sect_extract, res_whole};
const arc_pe_ops_t kSectionRewinds = {res_open_not_a_program, res_next, res_close, res_extract,
                                      sect_next<0>, sect_free, sect_extract, res_whole};
const arc_pe_ops_t kDamagedTree = {res_open,     res_next,  res_close,    res_extract,
                                   sect_next<9>, sect_free, sect_extract, res_damage};

const auto all_trec = rig::only<&rig::kTrec>;

std::vector<uint8_t> two_entries() { return rig::trec({{"a", "alpha", 0}, {"b", "beta", 0}}); }

TEST_F(HandleRig, ProgramTypesListResourcesThenSectionsThenEntries) {
    arc_handle_t* h = open(two_entries(), ARCTYPE_ZIP_SFX, all_trec, &kProgram);
    ASSERT_NE(h, nullptr);
    int end = -1;
    for (int round = 0; round < 2; ++round) {  // a second listing runs the passes again
        auto v = list(h, &end);
        ASSERT_EQ(names(v), (Names{"id_1", "id_2", "_winzip_", "a", "b"})) << "round " << round;
        EXPECT_EQ(v[0].kind, ARCKIND_FILE | ARCKIND_PE_RESOURCE);
        EXPECT_EQ(v[2].kind, ARCKIND_FILE | ARCKIND_PE_SECTION);
        EXPECT_EQ(v[3].kind, ARCKIND_FILE);
        for (uint64_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].index, i);
        EXPECT_EQ(end, 0);
    }
}

TEST_F(HandleRig, PassesRunOnlyForProgramTypes) {
    const uint32_t programs[] = {6, 7, 10, 19, 21, 26, 33, 35, 39, 42};
    const uint32_t others[] = {1, 2, 5, 9, 18, 20, 25, 34, 37, 41, 43, 1000, 2200, 2202, 9999};
    for (uint32_t t : programs) EXPECT_TRUE(arc_type_has_program_passes(t)) << t;
    for (uint32_t t : others) EXPECT_FALSE(arc_type_has_program_passes(t)) << t;
    EXPECT_TRUE(arc_type_has_program_passes(ARCTYPE_PE_RESOURCE));
    EXPECT_TRUE(arc_type_has_program_passes(ARCTYPE_PE_SECTION));

    arc_handle_t* h = open(two_entries(), ARCTYPE_ARJ, all_trec, &kProgram);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(names(list(h)), (Names{"a", "b"}));
}

TEST_F(HandleRig, CarrierTypesListOnlyWhatThePassesFind) {
    arc_handle_t* res = open(two_entries(), ARCTYPE_PE_RESOURCE, all_trec, &kProgram);
    ASSERT_NE(res, nullptr);
    int end = -1;
    EXPECT_EQ(names(list(res, &end)), (Names{"id_1", "id_2", "_winzip_"}));
    EXPECT_EQ(end, 0);
    // The section carrier skips the resource pass.
    arc_handle_t* sect = open(two_entries(), ARCTYPE_PE_SECTION, all_trec, &kProgram);
    ASSERT_NE(sect, nullptr);
    EXPECT_EQ(names(list(sect, &end)), (Names{"_winzip_"}));
    EXPECT_EQ(end, 0);
}

TEST_F(HandleRig, FileThatIsNoProgramGoesOnWithStatusZero) {
    arc_handle_t* h = open(two_entries(), ARCTYPE_NSIS, all_trec, &kNotAProgram);
    ASSERT_NE(h, nullptr);
    auto v = list(h);
    ASSERT_EQ(names(v), (Names{"_winzip_", "a", "b"}));
    EXPECT_EQ(v[0].status, 0);
}

// Resources lost with a piece of the tree are told once the listing ends,
// after every member the passes and the format found; the format's own end
// code, when it has one, stands. The section carrier skips the resource pass
// and has nothing to tell.
TEST_F(HandleRig, ResourceTreeDamageEndsTheListing) {
    std::vector<uint8_t> cut = two_entries();
    cut.pop_back();
    const struct {
        uint32_t type;
        std::vector<uint8_t> file;
        Names names;
        int end;
    } cases[] = {
        {ARCTYPE_ZIP_SFX, two_entries(), {"id_1", "id_2", "_winzip_", "a", "b"}, ARCERR_BAD_FORMAT},
        {ARCTYPE_ZIP_SFX, cut, {"id_1", "id_2", "_winzip_", "a"}, ARCERR_UNEXPECTED_EOF},
        {ARCTYPE_PE_RESOURCE, two_entries(), {"id_1", "id_2", "_winzip_"}, ARCERR_BAD_FORMAT},
        {ARCTYPE_PE_SECTION, two_entries(), {"_winzip_"}, 0},
    };
    for (const auto& c : cases) {
        arc_handle_t* h = open(c.file, c.type, all_trec, &kDamagedTree);
        ASSERT_NE(h, nullptr);
        for (int round = 0; round < 2; ++round) {  // each listing tells it anew
            int end = -1;
            EXPECT_EQ(names(list(h, &end)), c.names) << c.type << " round " << round;
            EXPECT_EQ(end, c.end) << c.type << " round " << round;
        }
    }
}

TEST_F(HandleRig, ResourceWalkerWithoutMemoryIsReported) {
    arc_handle_t* h = open(two_entries(), ARCTYPE_PE_RESOURCE, all_trec, &kNoMemory);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_TRUE(list(h, &end).empty());
    EXPECT_EQ(end, ARCERR_NO_MEMORY);
}

TEST_F(HandleRig, SectionWalkerThatRewindsDoesNotRestartForever) {
    arc_handle_t* h = open(two_entries(), ARCTYPE_PE_SECTION, all_trec, &kSectionRewinds);
    ASSERT_NE(h, nullptr);
    int end = -1;
    EXPECT_EQ(names(list(h, &end, 20)), (Names{"_winzip_"}));
    EXPECT_EQ(end, ARCERR_BAD_FORMAT);
}

TEST_F(HandleRig, FailedRewindAfterAPassIsReported) {
    arc_handle_t* h = open(two_entries(), ARCTYPE_ZIP_SFX, all_trec, &kNotAProgram);
    ASSERT_NE(h, nullptr);
    // first_member rewinds (1), the failed resource pass rewinds (2): fail it.
    host_.faults().fail_seek_at = host_.seeks_ + 2;
    int err = 0;
    EXPECT_EQ(arc_first_member(h, &err), nullptr);
    EXPECT_EQ(err, ARCERR_READ);
    host_.faults() = {};
}

TEST_F(HandleRig, PassMembersExtractThroughTheirWalkers) {
    arc_handle_t* h = open(two_entries(), ARCTYPE_ZIP_SFX, all_trec, &kProgram);
    ASSERT_NE(h, nullptr);
    const char* want[] = {"RES", "RES", "SE", "alpha", "beta"};
    int err = 0;
    uint64_t i = 0;
    for (arc_member_t* m = arc_first_member(h, &err); m; m = arc_next_member(h, &err), ++i) {
        ASSERT_LT(i, 5u);
        std::string got;
        EXPECT_EQ(extract_current(h, m, &got), 0);
        EXPECT_EQ(got, want[i]);
    }
    EXPECT_EQ(i, 5u);
}

}  // namespace
