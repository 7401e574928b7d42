/*
 * Turns the module's C-style interface into calls a test can make in one line, and reads and
 * writes the files those tests need. SetUp builds a host, loads the module and creates an
 * instance; the detect and open helpers pass that instance and host to the module, and the listing
 * and extracting helpers walk the members of an opened handle. Files, handles and filter lists
 * made on the way are recorded in files_, open_ and filters_, which TearDown empties into the
 * module and host before it counts live allocations.
 */
#include "support/module_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ulmtest {

std::string fixture(const std::string& rel) { return std::string(ULM_FIXTURES) + "/" + rel; }

// Anything stat can reach counts as present, a directory too.
std::string cached(const std::string& rel) {
    std::string p = std::string(ULM_CACHE) + "/" + rel;
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? p : std::string();
}

// A path that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> fixture_bytes(const std::string& rel) { return read_file(fixture(rel)); }

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string temp_dir() {
    char tmpl[] = "/tmp/ulmtest.XXXXXX";
    char* d = ::mkdtemp(tmpl);
    // The shared /tmp is returned without being recorded, so the cleaner does not delete it.
    if (!d) return "/tmp";
    std::string dir = d;
    struct Cleaner {
        std::vector<std::string> dirs;
        ~Cleaner() {
            for (auto& x : dirs) std::system(("rm -rf '" + x + "'").c_str());
        }
    };
    // Being static, it is built on the first successful call and destroyed at normal program exit,
    // so the directories outlive the test that asked for them.
    static Cleaner cleaner;
    cleaner.dirs.push_back(dir);
    return dir;
}

void ModuleTest::SetUp() {
    host_ = std::make_unique<ulmhost::TestHost>();
    module_ = std::make_unique<ulmhost::Module>(ulmhost::default_module_path());
    // ASSERT_TRUE leaves SetUp here, before api() is used on a module that did not load; inst_
    // then stays null.
    ASSERT_TRUE(module_->ok()) << module_->error();
    int err = 0;
    inst_ = api()->create(host_->core(), host_->handle(), &err, nullptr);
    ASSERT_NE(inst_, nullptr) << err;
}

// Runs even after SetUp failed, hence the checks on module_ and inst_. The order matters: handles
// and filter lists need the instance, and host files must outlast the handles opened on them.
void ModuleTest::TearDown() {
    if (!module_ || !module_->ok()) return;
    for (arc_handle_t* h : open_) api()->close(h);
    open_.clear();
    for (arc_type_desc_t* f : filters_) api()->free_types(inst_, &f);
    if (inst_) api()->destroy(inst_);
    for (ulmhost::HostFile* f : files_) host_->close(f);
    EXPECT_EQ(host_->live_allocations(), 0u) << "module allocations left live";
}

int ModuleTest::detect_bytes(const std::vector<uint8_t>& bytes, const char* name, int* err,
                             const arc_open_opts_t* opts, const arc_type_desc_t* filter) {
    int e = 0;
    ulmhost::HostFile* f = host_->open_memory(bytes);
    // Recorded before the module call, so the file is closed at TearDown whatever the detection
    // returns.
    files_.push_back(f);
    int t = api()->detect_file(inst_, host_->core(), host_->handle(), f, name, filter, err ? err : &e, opts);
    return t;
}

int ModuleTest::detect_path(const std::string& path, int* err, const arc_open_opts_t* opts,
                            const arc_type_desc_t* filter) {
    int e = 0;
    return api()->detect_path(inst_, host_->core(), host_->handle(), path.c_str(), filter, err ? err : &e, opts);
}

arc_handle_t* ModuleTest::open_bytes(const std::vector<uint8_t>& bytes, uint32_t type, int* err, const char* name,
                                     const arc_open_opts_t* opts, const arc_type_desc_t* filter) {
    int e = 0;
    ulmhost::HostFile* f = host_->open_memory(bytes);
    files_.push_back(f);
    // The module gets the address of a copy, so the caller does not see a type written back
    // through it.
    uint32_t t = type;
    arc_handle_t* h =
        api()->open_file(inst_, host_->core(), host_->handle(), f, name, filter, err ? err : &e, &t, opts);
    if (h) open_.push_back(h);
    return h;
}

arc_handle_t* ModuleTest::open_path(const std::string& path, uint32_t type, int* err, const arc_open_opts_t* opts,
                                    const arc_type_desc_t* filter) {
    int e = 0;
    uint32_t t = type;
    arc_handle_t* h =
        api()->open_path(inst_, host_->core(), host_->handle(), path.c_str(), filter, err ? err : &e, &t, opts);
    if (h) open_.push_back(h);
    return h;
}

void ModuleTest::close(arc_handle_t* h) {
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (*it == h) {
            // Forgetting the handle here keeps TearDown from closing it a second time.
            open_.erase(it);
            break;
        }
    api()->close(h);
}

namespace {

Member to_member(const arc_member_info_t* mi, int status) {
    Member m;
    // Taken by length, so a name may hold zero bytes.
    m.name.assign(mi->name, mi->name_len);
    if (mi->charset) m.charset = mi->charset;
    m.kind = mi->kind;
    m.flags = mi->flags;
    m.crc = mi->crc;
    m.size = mi->size;
    m.packed = mi->packed;
    m.status = status;
    return m;
}

}  // namespace

std::vector<Member> ModuleTest::list(arc_handle_t* h, int* end_status) {
    std::vector<Member> out;
    int err = 0;
    // The size limit ends the loop if the member chain does not. Each member is stored with the
    // status of the call that returned it.
    for (arc_member_t* m = api()->first_member(h, &err); m && out.size() < 1000000; m = api()->next_member(h, &err))
        out.push_back(to_member(api()->get_member_info(m), err));
    if (end_status) *end_status = err;
    return out;
}

// Index 2 means first_member and then two next_member calls. If the members run out first, the
// result is -1 and *out is left as it was; otherwise *out gets whatever was written, even when the
// code reports an error.
int ModuleTest::extract(arc_handle_t* h, uint64_t index, std::vector<uint8_t>* out) {
    int err = 0;
    arc_member_t* m = api()->first_member(h, &err);
    for (uint64_t i = 0; m && i < index; ++i) m = api()->next_member(h, &err);
    if (!m) return -1;
    ulmhost::HostFile* f = host_->open_memory_out();
    int rc = api()->extract_to_file(h, m, f);
    if (out) *out = *f->mem;
    host_->close(f);
    return rc;
}

std::vector<ModuleTest::Extracted> ModuleTest::extract_all(arc_handle_t* h, int* end_status) {
    std::vector<Extracted> out;
    int err = 0;
    for (arc_member_t* m = api()->first_member(h, &err); m && out.size() < 1000000; m = api()->next_member(h, &err)) {
        Extracted e;
        e.member = to_member(api()->get_member_info(m), err);
        ulmhost::HostFile* f = host_->open_memory_out();
        // A failing code is stored with its bytes and the loop goes on to the next member.
        e.rc = api()->extract_to_file(h, m, f);
        e.bytes = *f->mem;
        host_->close(f);
        out.push_back(std::move(e));
    }
    if (end_status) *end_status = err;
    return out;
}

const arc_type_desc_t* ModuleTest::filter_of(std::initializer_list<uint32_t> ids) {
    // With no ids the result is null, which the other helpers pass on as their default of no
    // filter.
    arc_type_desc_t* head = nullptr;
    for (uint32_t id : ids) {
        arc_type_desc_t d{};
        d.type = id;
        api()->add_type(inst_, &d, &head);
    }
    filters_.push_back(head);
    return head;
}

const arc_type_desc_t* ModuleTest::every_type() {
    arc_type_desc_t* head = nullptr;
    arc_type_desc_t* types = nullptr;
    api()->get_types(inst_, &types);
    for (; types; types = types->next) api()->add_type(inst_, types, &head);
    filters_.push_back(head);
    return head;
}

}  // namespace ulmtest
