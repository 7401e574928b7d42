// The decoders whose hot loop has a second build for BMI2 (inflate, LZX,
// XPRESS) take it when the processor has BMI2; a context set to no_bmi2 makes
// them take the plain build. Both builds must give the same answer for every
// input: each fixture of the formats that use those decoders, and damaged
// copies of it, is read in-process once with each build, every member listed
// and extracted, and the two readings are compared byte for byte (names,
// codes and bytes). Damage sends the loops down their error and edge paths,
// where a difference between the builds would hide.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/handle.h"
#include "core/instance.h"
#include "support/direct_host.h"
#include "support/module_env.h"
#include "util/cpu_x86.h"

namespace {

struct Reading {
    std::string steps;  // what was listed and answered, one line each
    std::vector<std::vector<uint8_t>> bytes;
    bool operator==(const Reading&) const = default;
};

// Opens bytes as the module would (its own detection, every type allowed,
// disk images among them), lists every member and extracts each into memory.
Reading read_all(const std::vector<uint8_t>& bytes, bool plain) {
    ulmtest::DirectHost dh;
    host_ctx_t* ctx = dh.ctx();
    ctx->no_bmi2 = plain;
    Reading r;
    int err = 0;
    arc_instance_t* inst = arc_instance_create(ctx, &err, nullptr);
    if (!inst) {
        r.steps = "no instance " + std::to_string(err);
        return r;
    }
    arc_type_desc_t* types = nullptr;
    arc_type_desc_t* every = nullptr;
    if (arc_get_types(inst, &types) != ARCERR_OK) ADD_FAILURE() << "no type list";
    for (; types; types = types->next) arc_type_list_append(ctx, types, &every);
    uint32_t type = 0;
    arc_handle_t* h = arc_open(ctx, inst, dh.input(bytes), "input", every, &err, &type, nullptr);
    r.steps = "open " + std::to_string(err) + " type " + std::to_string(type) + "\n";
    if (h) {
        int status = 0;
        for (arc_member_t* m = arc_first_member(h, &status); m; m = arc_next_member(h, &status)) {
            const arc_member_info_t* mi = arc_member_info(m);
            host_file_t* out = dh.output();
            const int rc = arc_extract_to_file(h, m, out);
            r.steps += std::string(mi->name, mi->name_len) + " status " + std::to_string(status) + " rc " +
                       std::to_string(rc) + "\n";
            r.bytes.push_back(ulmtest::DirectHost::written(out));
        }
        r.steps += "end " + std::to_string(status) + " close " + std::to_string(arc_close(h)) + "\n";
    }
    arc_type_list_free(ctx, &every);
    arc_instance_free(ctx, inst);
    if (dh.live() != 0) ADD_FAILURE() << dh.live() << " allocations left live";
    return r;
}

TEST(PlainLoops, BothBuildsReadFixturesAndDamagedCopiesAlike) {
    if (!cpu_has_bmi2()) GTEST_SKIP() << "the processor has no BMI2: only the plain builds run here";
    // Deflate (ZIP, gzip, cabinets' MSZIP), LZX (cabinets, help files, WIM)
    // and XPRESS (WIM).
    size_t files = 0;
    for (const char* dir : {"cab", "chm", "wim", "gzip", "zip"}) {
        for (const auto& e : std::filesystem::directory_iterator(ulmtest::fixture(dir))) {
            if (!e.is_regular_file() || e.path().extension() == ".sh" || e.path().extension() == ".py") continue;
            const std::string label = std::string(dir) + "/" + e.path().filename().string();
            const std::vector<uint8_t> sound = ulmtest::read_file(e.path().string());
            ASSERT_FALSE(sound.empty()) << label;
            ++files;
            // The file itself, copies with one byte changed at places spread
            // over it, and copies cut short.
            std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {{"as made", sound}};
            constexpr size_t kFlips = 24;
            for (size_t k = 1; k <= kFlips; ++k) {
                std::vector<uint8_t> b = sound;
                const size_t at = b.size() * k / (kFlips + 1);
                b[at] ^= static_cast<uint8_t>(0x5A + k);
                inputs.push_back({"byte " + std::to_string(at) + " changed", b});
            }
            for (size_t part : {2u, 3u}) {
                const size_t keep = sound.size() - sound.size() / (part * 4);
                inputs.push_back({"cut to " + std::to_string(keep), {sound.begin(), sound.begin() + keep}});
            }
            for (const auto& [what, bytes] : inputs) {
                const Reading fast = read_all(bytes, false);
                const Reading plain = read_all(bytes, true);
                EXPECT_EQ(fast.steps, plain.steps) << label << ", " << what;
                EXPECT_TRUE(fast.bytes == plain.bytes) << label << ", " << what << ": bytes differ";
            }
        }
    }
    EXPECT_GT(files, 40u);
}

}  // namespace
