// pax extended headers and GNU's sparse maps. A pax header's data is a run of
// records "LEN KEYWORD=VALUE\n", LEN counting the whole record in decimal. A
// header may be any size (an extended attribute of megabytes is ordinary), so
// the records are read as a stream through a small buffer and only the
// keywords this reader uses are kept.
#include <cstring>

#include "abi.h"
#include "packages/tar/tar.h"

namespace {

// The longest keyword kept is "GNU.sparse.realsize"; a longer one is none of
// them.
constexpr uint32_t kKeywordMax = 32;
constexpr uint32_t kChunk = 4096;

// The bytes of [pos, pos + size) one at a time, read a chunk at once.
class ByteStream {
public:
    ByteStream(host_file_t* f, uint64_t pos, uint64_t size, host_ctx_t* ctx)
        : f_(f), ctx_(ctx), pos_(pos), left_(size) {}
    // The next byte, or -1 at the end of the range or of the file.
    int next() {
        if (i_ == n_ && !fill()) return -1;
        ++taken_;
        return buf_[i_++];
    }
    // Bytes handed out so far.
    uint64_t taken() const { return taken_; }
    // The file ended before the range did.
    bool cut() const { return cut_; }

private:
    bool fill() {
        if (left_ == 0) return false;
        const uint64_t want = left_ < kChunk ? left_ : kChunk;
        const uint64_t got = arc_read_on(f_, &pos_, buf_, want, ctx_);
        left_ -= got;
        if (got < want) {
            cut_ = true;
            left_ = 0;
        }
        i_ = 0;
        n_ = static_cast<uint32_t>(got);
        return got > 0;
    }

    host_file_t* f_;
    host_ctx_t* ctx_;
    uint64_t pos_, left_;
    uint64_t taken_ = 0;
    uint32_t i_ = 0, n_ = 0;
    bool cut_ = false;
    uint8_t buf_[kChunk];
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Adds the decimal digit c to *v; false when the value leaves what a file
// offset holds.
bool add_digit(uint64_t* v, int c) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (*v > (TAR_SIZE_MAX - d) / 10) return false;
    *v = *v * 10 + d;
    return true;
}

// One record's value, read up to the record's last byte.
struct Value {
    ByteStream& s;
    uint64_t end;  // stream offset of the record's last byte (its newline)
    bool more() const { return s.taken() < end; }
    // The next byte of the value, -1 past it (or when the file ended).
    int next() { return more() ? s.next() : -1; }
};

void read_text(Value& v, TarPax::Text* t) {
    t->set = true;
    uint32_t n = 0;
    bool stopped = false;
    for (int c = v.next(); c >= 0; c = v.next()) {
        stopped = stopped || c == 0 || n == ARC_NAME_MAX - 1;
        if (!stopped) t->text[n++] = static_cast<char>(c);
    }
    t->text[n] = 0;
}

// A decimal value up to the record's end; false when its first byte is no
// digit.
bool read_number(Value& v, TarPax::Number* num) {
    int c = v.next();
    if (!is_digit(c)) return false;
    num->set = true;
    num->bad = false;
    num->value = 0;
    for (; is_digit(c); c = v.next())
        if (!add_digit(&num->value, c)) num->bad = true;
    while (c >= 0) c = v.next();
    return true;
}

// What the map records of 0.0 and 0.1 leave between records.
struct MapState {
    TarSparseMap* map;
    bool offset_pending = false;
    uint64_t offset = 0;
};

int add_pair(MapState* ms, uint64_t offset, uint64_t count) { return ms->map ? ms->map->add(offset, count) : 0; }

// GNU.sparse.map: "offset,count,offset,count,...".
int read_map_list(Value& v, TarPax* pax, MapState* ms) {
    uint64_t pair[2] = {0, 0};
    uint32_t k = 0;
    bool digits = false;
    for (int c = v.next();; c = v.next()) {
        if (is_digit(c)) {
            if (!add_digit(&pair[k], c)) pax->map_bad = true;
            digits = true;
            continue;
        }
        if ((c == ',' || c < 0) && digits) {
            digits = false;
            if (k == 1) {
                if (int rc = add_pair(ms, pair[0], pair[1])) return rc;
                pair[0] = pair[1] = 0;
            }
            k ^= 1;
            if (c < 0) break;
            continue;
        }
        pax->map_bad = true;
        if (c < 0) break;
    }
    if (k == 1) pax->map_bad = true;  // an offset without its count
    return 0;
}

bool keyword_is(const char* kw, uint32_t n, const char* name) {
    return std::strlen(name) == n && std::memcmp(kw, name, n) == 0;
}

// How a record came out: read (or passed over), the records' end, or bytes
// that are no record: GNU tar and bsdtar refuse such a header.
enum class Record { Read, End, Broken };

// A record's value, kept until its newline shows the record whole: a text,
// a number, or nothing for a keyword not kept.
struct Pending {
    TarPax::Text text;
    TarPax::Number number;
    TarPax::Text* text_to = nullptr;
    TarPax::Number* number_to = nullptr;
};

// Reads a kept keyword's value into *p; false when a number is none.
bool read_value(Value& v, const char* kw, uint32_t n, TarPax* pax, MapState* ms, Pending* p, int* rc) {
    TarPax::Number num{};
    if (keyword_is(kw, n, "path")) {
        p->text_to = &pax->path;
    } else if (keyword_is(kw, n, "linkpath")) {
        p->text_to = &pax->linkpath;
    } else if (keyword_is(kw, n, "GNU.sparse.name")) {
        p->text_to = &pax->sparse_name;
    } else if (keyword_is(kw, n, "size")) {
        p->number_to = &pax->size;
    } else if (keyword_is(kw, n, "GNU.sparse.size") || keyword_is(kw, n, "GNU.sparse.realsize")) {
        p->number_to = &pax->sparse_size;
    } else if (keyword_is(kw, n, "GNU.sparse.major")) {
        p->number_to = &pax->major;
    } else if (keyword_is(kw, n, "GNU.sparse.minor")) {
        p->number_to = &pax->minor;
    } else if (keyword_is(kw, n, "GNU.sparse.offset")) {
        if (!read_number(v, &num) || num.bad) pax->map_bad = true;
        ms->offset = num.value;
        ms->offset_pending = true;
    } else if (keyword_is(kw, n, "GNU.sparse.numbytes")) {
        if (!read_number(v, &num) || num.bad || !ms->offset_pending) pax->map_bad = true;
        ms->offset_pending = false;
        *rc = add_pair(ms, ms->offset, num.value);
    } else if (keyword_is(kw, n, "GNU.sparse.map")) {
        *rc = read_map_list(v, pax, ms);
    }
    if (p->text_to) read_text(v, &p->text);
    return !p->number_to || read_number(v, &p->number);
}

// Reads one record "LEN KEYWORD=VALUE\n". Its value counts only when the
// record is whole: LEN digits and a blank, a keyword and '=', and a newline
// as its last byte. NULs after the last record are padding.
Record read_record(ByteStream& s, uint64_t size, TarPax* pax, MapState* ms, int* rc) {
    int c = s.next();
    while (c == ' ' || c == '\t') c = s.next();
    if (c < 0) return Record::End;
    if (c == 0) {
        while (c == 0) c = s.next();
        return c < 0 ? Record::End : Record::Broken;
    }
    if (!is_digit(c)) return Record::Broken;
    const uint64_t start = s.taken() - 1;
    uint64_t len = 0;
    for (; is_digit(c); c = s.next())
        if (!add_digit(&len, c) || len > size) return Record::Broken;
    if (c != ' ' || len < 1 || len > size - start || s.taken() >= start + len) return Record::Broken;
    Value v{s, start + len - 1};
    char kw[kKeywordMax];
    uint32_t n = 0;
    bool too_long = false, has_value = false;
    for (c = v.next(); c >= 0; c = v.next()) {
        if (c == '=') {
            has_value = true;
            break;
        }
        if (n < kKeywordMax)
            kw[n++] = static_cast<char>(c);
        else
            too_long = true;
    }
    Pending p;
    const bool value_ok = !has_value || too_long || read_value(v, kw, n, pax, ms, &p, rc);
    while (v.next() >= 0) {
    }
    const bool newline = s.next() == '\n';
    if (*rc || s.cut()) return Record::End;
    // A number that is none, or a record without its newline (its length
    // digits changed): the records cannot be followed past it.
    if (!value_ok || !newline) {
        pax->damaged = true;
        return Record::Broken;
    }
    if (p.text_to) *p.text_to = p.text;
    if (p.number_to) *p.number_to = p.number;
    // A record without '=' has its length, which the next record follows.
    if (!has_value) pax->damaged = true;
    return Record::Read;
}

}  // namespace

int TarSparseMap::add(uint64_t offset, uint64_t count) {
    if (n_ * sizeof(TarSparsePair) == buf_.size()) {
        const uint64_t cap = buf_.size() ? buf_.size() * 2 : 16 * sizeof(TarSparsePair);
        if (cap > ARC_DEFAULT_MEMORY_CAP) return ARCERR_MEMORY_LIMIT;
        if (!buf_.resize(cap)) return ARCERR_NO_MEMORY;
    }
    reinterpret_cast<TarSparsePair*>(buf_.data())[n_++] = {offset, count};
    return 0;
}

TarSparseKind tar_pax_sparse(const TarPax& pax) {
    if (!pax.sparse_size.set || pax.sparse_size.bad) return TarSparseKind::None;
    if (pax.major.set || pax.minor.set)
        return pax.major.value == 1 && pax.minor.value == 0 ? TarSparseKind::Data : TarSparseKind::None;
    return TarSparseKind::Header;
}

int tar_pax_read(host_file_t* file, uint64_t pos, uint64_t size, host_ctx_t* ctx, TarPax* pax, TarSparseMap* map) {
    std::memset(pax, 0, sizeof *pax);
    ByteStream s(file, pos, size, ctx);
    MapState ms{map};
    int rc = 0;
    Record r = Record::Read;
    while (r == Record::Read) r = read_record(s, size, pax, &ms, &rc);
    if (r == Record::Broken) pax->damaged = true;
    // A sparse form's minor version without its major one: the records that
    // make the member sparse are not all there (GNU tar and bsdtar refuse it).
    if (pax->minor.set && !pax->major.set) pax->damaged = true;
    if (ms.offset_pending) pax->map_bad = true;
    if (rc) return rc;
    return s.cut() ? ARCERR_UNEXPECTED_EOF : 0;
}

int tar_sparse_data_map(host_file_t* file, uint64_t pos, uint64_t size, host_ctx_t* ctx, TarSparseMap* map,
                        uint64_t* map_len) {
    ByteStream s(file, pos, size, ctx);
    // Each number ends with a newline: the count, then two a pair.
    auto number = [&s](uint64_t* v) {
        *v = 0;
        int c = s.next();
        if (!is_digit(c)) return false;
        for (; is_digit(c); c = s.next())
            if (!add_digit(v, c)) return false;
        return c == '\n';
    };
    uint64_t count = 0;
    bool ok = number(&count);
    // A pair takes at least four bytes of the data.
    if (ok && count > size / 4) ok = false;
    for (uint64_t i = 0; ok && i < count; ++i) {
        uint64_t offset = 0, n = 0;
        ok = number(&offset) && number(&n);
        if (ok) {
            if (int rc = map->add(offset, n)) return rc;
        }
    }
    if (!ok) return s.cut() ? ARCERR_UNEXPECTED_EOF : ARCERR_BAD_DATA;
    *map_len = (s.taken() + (TAR_BLOCK - 1)) / TAR_BLOCK * TAR_BLOCK;
    if (*map_len > size) return s.cut() ? ARCERR_UNEXPECTED_EOF : ARCERR_BAD_DATA;
    return 0;
}
