/*
 * Walks and unpacks an archive by calling a format row's functions on one handle, whose member and
 * status the calls share. Listing copies each entry out, and extraction copies an entry back into
 * the handle, so entries can be extracted after the walk has moved on. The row's free runs on the
 * handle at destruction.
 */
#include "packages/harness.h"

#include <cstring>

#include "core/progress.h"
#include "abi.h"

namespace pkgtest {

Harness::Harness(const arc_format_t* fmt, const std::vector<uint8_t>& bytes, const char* name)
    : fmt_(fmt), hand_(bytes, name) {
    std::snprintf(h_.path, sizeof h_.path, "%s", name ? name : "");
}

Harness::~Harness() {
    if (fmt_ && fmt_->free) fmt_->free(&h_);
}

bool Harness::step(bool first, Listed* out, int* status) {
    // The prestate pointer is kept across the clearing, so a step starts with the one the last
    // step left.
    void* pre = member_.prestate;
    std::memset(&member_, 0, sizeof member_);
    member_.prestate = pre;
    member_.owner = &h_;
    if (first) {
        host_rewind(h_.file, &h_.ctx);
    } else if (host_fseek(h_.file, static_cast<int64_t>(status_.position), 0, &h_.ctx) != 0) {
        return false;
    }
    int got = fmt_->next_entry(&h_, &member_, first ? 1 : 0);
    *status = status_.last_error;
    if (got != 1) return false;
    // Saved here because an extraction between two steps may move the file.
    status_.position = static_cast<uint64_t>(host_ftell(h_.file, &h_.ctx));
    member_.index = first ? 0 : h_.members;
    h_.members = first ? 1 : h_.members + 1;
    out->m = member_;
    out->status = *status;
    return true;
}

std::vector<Listed> Harness::list(int* end_status, size_t cap) {
    std::vector<Listed> all;
    Listed l;
    int st = 0;
    // At the cap, one more step has already run: its entry is dropped, but its status is returned.
    for (bool ok = step(true, &l, &st); ok && all.size() < cap; ok = step(false, &l, &st)) all.push_back(l);
    if (end_status) *end_status = st;
    return all;
}

int Harness::extract(const Listed& l, std::vector<uint8_t>* out) {
    member_ = l.m;
    if (member_.kind == ARCKIND_DIR) {
        if (out) out->clear();
        return 0;
    }
    ulmhost::HostFile* f = host_.open_memory_out();
    progress_begin(&h_.ctx.progress, member_.size);
    int rc = fmt_->extract(&h_, &member_, f);
    if (progress_end(&h_.ctx.progress) != 0) rc = ARCERR_ABORTED;
    if (out) *out = *f->mem;
    host_.close(f);
    return rc;
}

std::vector<Harness::Item> Harness::extract_all(int* end_status) {
    std::vector<Item> items;
    for (const Listed& l : list(end_status)) {
        Item it;
        it.l = l;
        it.rc = extract(l, &it.bytes);
        items.push_back(std::move(it));
    }
    return items;
}

}  // namespace pkgtest
