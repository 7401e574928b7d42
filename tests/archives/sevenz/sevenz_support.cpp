/*
 * Drives the 7-Zip format's function table directly over archives held in memory, and builds such
 * archives byte by byte for tests to read back. A Handle keeps one member record, one saved file
 * position and the current index: listing and selecting both move them by calling next_entry, and
 * extraction works on the record the last such call left. The builders stack up, from
 * variable-length numbers to folders, to a whole header, to an archive sealed with its CRCs, and
 * helpers can swap the header of a finished archive and reseal it.
 */
#include "archives/sevenz/sevenz_support.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/format.h"
#include "support/module_env.h"
#include "util/crc.h"

extern const arc_format_t arc_format_sevenz;

namespace sztest {

Handle::Handle(const Bytes& bytes, uint32_t type) : hand_(bytes, nullptr) {
    h_.type = type;
    EXPECT_EQ(arc_format_sevenz.create(&h_), 0);
}

Handle::~Handle() { arc_format_sevenz.free(&h_); }

// Resets current_ before and after the walk, since the walk overwrites m_ and saved_; the next
// select() therefore starts again from the front.
std::vector<Listed> Handle::list(int* status) {
    std::vector<Listed> out;
    current_ = -1;
    host_rewind(h_.file, &h_.ctx);
    for (int first = 1;; first = 0) {
        // Each later call resumes where the previous one left the file, whatever has moved the
        // position since.
        if (!first) host_fseek(h_.file, saved_, 0, &h_.ctx);
        std::memset(&m_, 0, sizeof m_);
        if (!arc_format_sevenz.next_entry(&h_, &m_, first)) break;
        if (first && memory_cap_ && archive()) archive()->memory_cap = memory_cap_;
        saved_ = host_ftell(h_.file, &h_.ctx);
        out.push_back({m_.name, m_.kind, m_.size, m_.offset, m_.flags, st_.last_error});
        // Bounds a walk that would not end by itself.
        if (out.size() > 100000) break;
    }
    if (status) *status = st_.last_error;
    current_ = -1;
    return out;
}

// Walks forward only. With member 2 current, index 5 reads entries 3, 4 and 5, while index 2 or 1
// rewinds and reads from entry 0.
bool Handle::select(uint64_t index) {
    int64_t i = current_;
    if (i < 0 || int64_t(index) <= i) {
        host_rewind(h_.file, &h_.ctx);
        i = -1;
    }
    for (++i; i <= int64_t(index); ++i) {
        if (i) host_fseek(h_.file, saved_, 0, &h_.ctx);
        std::memset(&m_, 0, sizeof m_);
        if (!arc_format_sevenz.next_entry(&h_, &m_, i == 0)) {
            // The walk's position is lost here, so the next select() has to rewind.
            current_ = -1;
            return false;
        }
        if (i == 0 && memory_cap_ && archive()) archive()->memory_cap = memory_cap_;
        saved_ = host_ftell(h_.file, &h_.ctx);
    }
    current_ = int64_t(index);
    return true;
}

int Handle::extract(Bytes* out) {
    ulmhost::HostFile* f = host_.open_memory_out();
    int rc = arc_format_sevenz.extract(&h_, &m_, f);
    // Copied before the file is closed and whatever rc is, so a test can also look at the output
    // of a failed extraction.
    if (out) *out = *f->mem;
    host_.close(f);
    return rc;
}

// A failed select() gives -1 and leaves *out untouched.
int Handle::extract_at(uint64_t index, Bytes* out) {
    if (!select(index)) return -1;
    return extract(out);
}

uint32_t crc_of(const Bytes& b) { return ~crc32_update(0xFFFFFFFFu, b.data(), b.size()); }

Bytes fixture_bytes(const std::string& name) { return ulmtest::fixture_bytes("sevenz/" + name); }

// Each line holds five tab-separated fields, the size in decimal and the CRC in hex. A blank line
// would make stoull throw; a file that cannot be opened gives an empty map, which callers have to
// check for.
std::map<std::string, std::vector<Expected>> expected_members() {
    std::map<std::string, std::vector<Expected>> out;
    std::ifstream in(ulmtest::fixture("sevenz/expected.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string arc, name, kind, size, crc;
        std::getline(ls, arc, '\t');
        std::getline(ls, name, '\t');
        std::getline(ls, kind, '\t');
        std::getline(ls, size, '\t');
        std::getline(ls, crc, '\t');
        out[arc].push_back({name, kind == "dir", std::stoull(size), static_cast<uint32_t>(std::stoul(crc, nullptr, 16))});
    }
    return out;
}

// The count n of further bytes shows as leading one bits in the first byte, whose remaining bits
// hold the top of v; the rest follows low byte first. For 300 (0x12C), n is 1 and the bytes are
// 0x81 0x2C.
void put_num(Bytes& b, uint64_t v) {
    int n = 0;
    while (n < 8 && v >= (uint64_t(1) << (7 * (n + 1)))) ++n;
    if (n == 8) {
        b.push_back(0xFF);
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return;
    }
    uint8_t mask = static_cast<uint8_t>(0xFF00 >> n);
    b.push_back(static_cast<uint8_t>(mask | (v >> (8 * n))));
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Always two bytes, even where put_num would use one: 5 becomes 0x80 0x05. Holds only for v below
// 0x4000, as a higher bit would change the length prefix.
void put_num2(Bytes& b, uint64_t v) {
    b.push_back(static_cast<uint8_t>(0x80 | (v >> 8)));
    b.push_back(static_cast<uint8_t>(v));
}

void put(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
void put(Bytes& b, const Bytes& bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }

namespace {

void put_u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// With both CRCs as 7-Zip writes them: the next header's over its bytes, the
// start header's over bytes 12 to 31.
Bytes signature_header(uint64_t offset, const Bytes& header, uint8_t minor) {
    Bytes s = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, minor};
    Bytes rest;
    for (int i = 0; i < 8; ++i) rest.push_back(uint8_t(offset >> (8 * i)));
    for (int i = 0; i < 8; ++i) rest.push_back(uint8_t(uint64_t(header.size()) >> (8 * i)));
    put_u32(rest, crc_of(header));
    // rest must be complete by now, as this CRC covers all 20 of its bytes: offset, size and
    // header CRC.
    put_u32(s, crc_of(rest));
    put(s, rest);
    return s;
}

}  // namespace

Bytes make_archive(const Bytes& packed, const Bytes& header, uint8_t minor) {
    Bytes out = signature_header(packed.size(), header, minor);
    put(out, packed);
    put(out, header);
    return out;
}

// Needed after any change to bytes 12 to 31; the archive must have at least 32 bytes.
void reseal_start_header(Bytes& archive) {
    const uint32_t crc = crc_of(Bytes(archive.begin() + 12, archive.begin() + 32));
    for (int i = 0; i < 4; ++i) archive[8 + i] = uint8_t(crc >> (8 * i));
}

namespace {

uint64_t u64_at(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
}

}  // namespace

Bytes next_header(const Bytes& archive) {
    const uint64_t at = 32 + u64_at(archive, 12), size = u64_at(archive, 20);
    // The first test keeps the subtraction in the second from wrapping.
    if (archive.size() < at || archive.size() - at < size) return {};
    return Bytes(archive.begin() + at, archive.begin() + at + size);
}

Bytes with_next_header(const Bytes& archive, const Bytes& header) {
    const uint64_t offset = u64_at(archive, 12);
    Bytes out(archive.begin(), archive.begin() + 32 + offset);
    put(out, header);
    for (int i = 0; i < 8; ++i) out[20 + i] = uint8_t(uint64_t(header.size()) >> (8 * i));
    const uint32_t crc = crc_of(header);
    for (int i = 0; i < 4; ++i) out[28 + i] = uint8_t(crc >> (8 * i));
    // Last, because the start header's CRC covers the size and CRC just patched.
    reseal_start_header(out);
    return out;
}

// The header is built twice, first to learn its length and then with that length as the pack
// position. Both must be equally long, so the position needs a fixed-width form such as put_num2:
// put_num takes one byte for 0 but two for 128.
Bytes make_archive_header_first(const Bytes& packed, const std::function<Bytes(uint64_t)>& header) {
    uint64_t len = header(0).size();
    Bytes h = header(len);
    EXPECT_EQ(h.size(), len);
    Bytes out = signature_header(0, h, 4);
    put(out, h);
    put(out, packed);
    return out;
}

void put_folder(Bytes& b, const FolderPlan& f) {
    put_num(b, f.coders.size());
    for (const CoderPlan& c : f.coders) {
        int id_size = 1;
        while (id_size < 8 && (c.method >> (8 * id_size))) ++id_size;
        bool complex = c.ins != 1 || c.outs != 1;
        // The low bits give the id's length, 0x10 announces stream counts and 0x20 properties. A
        // three-byte id with properties and one stream each way gives 0x23.
        b.push_back(static_cast<uint8_t>(id_size | (complex ? 0x10 : 0) | (c.props.empty() ? 0 : 0x20)));
        for (int i = id_size; i-- > 0;) b.push_back(uint8_t(c.method >> (8 * i)));
        if (complex) {
            put_num(b, c.ins);
            put_num(b, c.outs);
        }
        if (!c.props.empty()) {
            put_num(b, c.props.size());
            put(b, c.props);
        }
    }
    for (auto [in, out] : f.binds) {
        put_num(b, in);
        put_num(b, out);
    }
    // A single packed stream is not written, since a reader finds it as the one input left
    // unbound.
    if (f.packed.size() > 1)
        for (uint64_t p : f.packed) put_num(b, p);
}

// Describes one file per folder, named f0, f1 and so on, and writes no CRCs for them.
Bytes simple_header(uint64_t pack_pos, const std::vector<uint64_t>& pack_sizes, const std::vector<FolderPlan>& folders) {
    Bytes h = {0x01, 0x04, 0x06};
    put_num(h, pack_pos);
    put_num(h, pack_sizes.size());
    h.push_back(0x09);
    for (uint64_t s : pack_sizes) put_num(h, s);
    put(h, {0x00, 0x07, 0x0B});
    put_num(h, folders.size());
    h.push_back(0x00);
    for (const FolderPlan& f : folders) put_folder(h, f);
    h.push_back(0x0C);
    for (const FolderPlan& f : folders)
        for (uint64_t u : f.unpack) put_num(h, u);
    put(h, {0x00, 0x08, 0x00, 0x00, 0x05});
    put_num(h, folders.size());
    Bytes names;
    for (size_t i = 0; i < folders.size(); ++i) {
        std::string n = "f" + std::to_string(i);
        for (char c : n) put(names, {uint8_t(c), 0});
        put(names, {0, 0});
    }
    h.push_back(0x11);
    // The extra one counts the zero byte written before the names. For one folder, "f0" and its
    // terminator take 6 bytes, so the size is 7.
    put_num(h, names.size() + 1);
    h.push_back(0x00);
    put(h, names);
    put(h, {0x00, 0x00});
    return h;
}

const Bytes kFoxLzma = {
    0x00, 0x2a, 0x1a, 0x08, 0xa2, 0x03, 0x25, 0x66, 0xf1, 0x4b, 0x78, 0xc5, 0xa2, 0x05, 0xff, 0x2e,
    0xe6, 0xd9, 0xd2, 0x20, 0x1a, 0xad, 0x34, 0xf8, 0xe2, 0x1d, 0xe8, 0x41, 0x36, 0xfa, 0xdc, 0x06,
    0x69, 0xbb, 0x3c, 0xe4, 0x10, 0x34, 0x27, 0x09, 0xeb, 0xb3, 0x66, 0xe3, 0xed, 0x37, 0x98, 0xed,
    0x92, 0xad, 0xd5, 0x27, 0x3c, 0xcc, 0x36, 0x9d, 0x61, 0x5f, 0xfd, 0xef, 0x18, 0x00,
};

// 20 repeats of 45 characters, trailing space included: 900 bytes.
Bytes fox_text() {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "The quick brown fox jumps over the lazy dog. ";
    return Bytes(s.begin(), s.end());
}

// The dictionary size follows the first byte low byte first: 0x10000 gives 5D 00 00 01 00.
Bytes lzma_props(uint32_t dict) {
    return {0x5D, uint8_t(dict), uint8_t(dict >> 8), uint8_t(dict >> 16), uint8_t(dict >> 24)};
}

}  // namespace sztest
