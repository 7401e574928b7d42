/*
 * Stands in for the archive handle around the cabinet reader's create, next_entry, extract and
 * free calls, with input and output held by a DirectHost. Listing hands the reader its place
 * through the saved position in the shared status, and the listed members are then passed back for
 * extraction. The peer functions run cabextract in a shell and read its output tree back for
 * comparison.
 */
#include "cab_harness.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/module_env.h"

namespace cabtest {

CabHarness::CabHarness(const std::vector<uint8_t>& bytes, uint32_t type)
    : h_(new arc_handle_t{}), st_(new arc_status_t{}), m_(new arc_member_t{}) {
    h_->ctx = *dh_.ctx();
    h_->file = dh_.input(bytes);
    arc_handle_set_size(h_.get(), bytes.size(), true);
    h_->type = type;
    h_->status = st_.get();
    h_->member = m_.get();
    EXPECT_EQ(arc_format_cab.create(h_.get()), 0);
}

CabHarness::~CabHarness() {
    // The reader must release its state before the live count is taken; the handle itself goes
    // only after this body.
    arc_format_cab.free(h_.get());
    EXPECT_EQ(dh_.live(), 0u) << "cabinet reader left allocations live";
}

std::vector<Listed> CabHarness::list(int* end_status) {
    std::vector<Listed> out;
    host_ctx_t* ctx = &h_->ctx;
    host_rewind(h_->file, ctx);
    for (int first = 1;; first = 0) {
        // Each later call resumes where the last one stopped, whatever moved the file in between.
        if (!first) host_fseek(h_->file, static_cast<int64_t>(st_->position), 0, ctx);
        // Cleared so that no field of the previous member shows through in the next.
        std::memset(m_.get(), 0, sizeof(arc_member_t));
        if (!arc_format_cab.next_entry(h_.get(), m_.get(), first)) break;
        st_->position = static_cast<uint64_t>(host_ftell(h_->file, ctx));
        out.push_back({*m_, st_->last_error});
        // Ends the listing if a damaged cabinet keeps yielding entries.
        if (out.size() > 100000) break;
    }
    if (end_status) *end_status = st_->last_error;
    if (!out.empty()) {
        // The cache list points into this object, so it stays valid after the return; it holds
        // just the first listed member.
        node_.member = out.front().member;
        h_->cache_head = h_->cache_tail = &node_;
    }
    return out;
}

int CabHarness::extract(const Listed& l, std::vector<uint8_t>* out) {
    host_file_t* f = dh_.output();
    arc_member_t m = l.member;
    int rc = arc_format_cab.extract(h_.get(), &m, f);
    // Taken whatever rc is, so a test can look at the partial output of a failed member.
    if (out) *out = ulmtest::DirectHost::written(f);
    return rc;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> CabHarness::extract_all(std::vector<int>* codes) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const Listed& l : list()) {
        std::vector<uint8_t> bytes;
        int rc = extract(l, &bytes);
        if (codes) codes->push_back(rc);
        out.emplace_back(l.member.name, std::move(bytes));
    }
    return out;
}

bool peer_available() { return std::system("command -v cabextract >/dev/null 2>&1") == 0; }

std::string peer_name(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::map<std::string, std::vector<uint8_t>> peer_extract(const std::string& path, bool* ok) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (ok) *ok = false;
    if (!peer_available()) return files;
    std::string dir = ulmtest::temp_dir();
    int rc = std::system(("cabextract -q -d '" + dir + "' '" + path + "' >/dev/null 2>&1").c_str());
    // A failed run still has its files collected below, so *ok can be false with a map that is not
    // empty.
    if (ok) *ok = rc == 0;
    namespace fs = std::filesystem;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ulmtest::read_file(e.path().string());
    return files;
}

}  // namespace cabtest
