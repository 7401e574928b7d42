// Reading the installer header and turning its "File" entries into members,
// listed by the position of their data, the header itself last.
#include <cstdlib>
#include <cstring>

#include "abi.h"
#include "core/formats.h"
#include "core/input.h"
#include "installers/nsis/nsis.h"
#include "util/byte_view.h"
#include "util/host_mem.h"
#include "util/names.h"

namespace {

// Reads the header from the start of the decoded stream, where its u32 length comes first. On
// failure st->header may stay allocated; nsis_read_header frees it.
int read_solid_header(nsis_state_t* st) {
    if (st->method == NSIS_METHOD_STORED) return ARCERR_UNSUPPORTED_VERSION;
    uint8_t word[4];
    // The word is fetched a byte at a time because nsis_solid_at may hold fewer than four bytes
    // from a position.
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* p;
        uint32_t avail;
        int rc = nsis_solid_at(st, i, &p, &avail);
        if (rc) return rc;
        word[i] = *p;
    }
    const uint32_t len = ByteCursor(word, sizeof word).u32le();
    // Checked before the allocation, so a length from a damaged stream cannot ask for a huge
    // buffer. The answer is ARCERR_OK with the flag set, which callers have to test beside the
    // code.
    if (len > NSIS_HEADER_MAX) {
        st->header_too_large = 1;
        return ARCERR_OK;
    }
    // nsis_read_header takes words up to byte 36, so a shorter header cannot be used.
    if (len < 36) return ARCERR_UNEXPECTED_EOF;
    st->header = static_cast<uint8_t*>(host_malloc(len, st->ctx));
    if (!st->header) return ARCERR_NO_MEMORY;
    uint32_t have = 0;
    while (have < len) {
        const uint8_t* p;
        uint32_t avail;
        int rc = nsis_solid_at(st, 4 + uint64_t{have}, &p, &avail);
        if (rc == ARCERR_UNEXPECTED_EOF) break;  // a header cut short keeps what decoded
        if (rc) return rc;
        uint32_t n = avail < len - have ? avail : len - have;
        std::memcpy(st->header + have, p, n);
        have += n;
    }
    // The length decoded, not the length promised: the buffer past it was never filled, and later
    // bounds checks compare with this value.
    st->header_length = have;
    st->packed_header_size = 0;
    return ARCERR_OK;
}

// Reads a header that stands on its own behind the first header: copied when stored, else decoded
// as a separate stream. Its full length comes from the first header, as the word before it gives
// the packed size.
int read_plain_header(nsis_state_t* st) {
    const uint32_t len = st->firstheader.header_length;
    if (len > NSIS_HEADER_MAX) {
        st->header_too_large = 1;
        return ARCERR_OK;
    }
    if (len < 36) return ARCERR_UNEXPECTED_EOF;
    const uint64_t at = st->firstheader_offset + NSIS_FIRSTHEADER_SIZE;
    if (st->method == NSIS_METHOD_STORED) {
        st->header = static_cast<uint8_t*>(host_malloc(len, st->ctx));
        if (!st->header) return ARCERR_NO_MEMORY;
        // The bytes begin behind the u32 length word, which is skipped unread here. Unlike a
        // decoded header, a stored one that is cut short is refused whole.
        if (!arc_read_exact(st->file, at + 4, st->header, len, st->ctx)) return ARCERR_UNEXPECTED_EOF;
        st->header_length = len;
        st->packed_header_size = len;
        return ARCERR_OK;
    }
    uint8_t word[4];
    ByteCursor wc(word, arc_read_at(st->file, at, word, sizeof word, st->ctx));
    // The top bit is no part of the size: 0x80001234 gives 0x1234 packed bytes.
    const uint32_t packed = wc.u32le() & 0x7FFFFFFF;
    if (!wc.ok()) return ARCERR_UNEXPECTED_EOF;
    if (packed > NSIS_PACKED_HEADER_MAX) {
        st->header_too_large = 1;
        return ARCERR_OK;
    }
    st->header = static_cast<uint8_t*>(host_malloc(len, st->ctx));
    if (!st->header) return ARCERR_NO_MEMORY;
    // The header's own length bounds its stream's dictionary.
    int rc = nsis_stream_start(st, at + 4, packed, len);
    if (rc) return rc;
    uint32_t have = 0;
    while (have < len) {
        uint32_t produced = 0;
        // A call may produce less than asked, so the loop goes on until len bytes are there or the
        // stream ends. What came out before an early end is kept.
        rc = nsis_stream_read(st, st->header + have, len - have, &produced);
        have += produced;
        if (rc == ARCERR_UNEXPECTED_EOF) break;
        if (rc) return rc;
    }
    st->header_length = have;
    // walk_entries adds this to find where the items begin, so it must be the size in the file and
    // not the decoded length.
    st->packed_header_size = packed;
    return ARCERR_OK;
}

// Names keep the installer's own text at their own length: bytes, or
// UTF-16LE (two bytes a unit) when the strings are; once read, their
// separators are '/'.
void set_unit(char* s, uint64_t i, uint32_t unit, uint8_t ascii) {
    s[unit * i] = static_cast<char>(ascii);
    if (unit == 2) s[2 * i + 1] = 0;
}

// Bytes before the first zero unit among the first max bytes.
uint64_t text_len(const char* s, uint64_t max, uint32_t unit) {
    // Counting whole units keeps a zero byte inside a UTF-16 unit from ending the text: 61 00 62
    // 00 00 00 with unit 2 stops at i = 2 and gives 4 bytes.
    uint64_t i = 0;
    while ((i + 1) * unit <= max && nsis_unit_at(s, i * unit, unit) != 0) ++i;
    return i * unit;
}

void unix_separators(char* s, uint64_t len, uint32_t unit) {
    for (uint64_t i = 0; i < len / unit; ++i)
        if (nsis_unit_at(s, i * unit, unit) == '\\') set_unit(s, i, unit, '/');
}

// Where the last path component starts, in bytes.
uint64_t last_component(const char* s, uint64_t len, uint32_t unit) {
    // Scans back for the last '/' and answers the byte behind it: "a/bc" in single bytes gives 2.
    // A name that ends in '/' gives len, an empty component. Separators must have been through
    // unix_separators.
    for (uint64_t i = len / unit; i > 0; --i)
        if (nsis_unit_at(s, (i - 1) * unit, unit) == '/') return i * unit;
    return 0;
}

bool same_name(const nsis_member_node_t* a, const nsis_member_node_t* b) {
    return a->name_len == b->name_len && std::memcmp(a->name, b->name, a->name_len) == 0;
}

bool same_last_component(const nsis_member_node_t* a, const nsis_member_node_t* b, uint32_t unit) {
    const uint64_t ia = last_component(a->name, a->name_len, unit), ib = last_component(b->name, b->name_len, unit);
    return a->name_len - ia == b->name_len - ib && std::memcmp(a->name + ia, b->name + ib, a->name_len - ia) == 0;
}

// A node and its name's terminator (a zero unit; the node holds one byte of it).
uint64_t node_size(uint64_t name_len, uint32_t unit) { return sizeof(nsis_member_node_t) + name_len + unit - 1; }

// An ordered run of members that share one data offset.
struct Group {
    uint64_t offset;
    nsis_member_node_t* first;
    // The member that opened the group. Later ones go in at the front, so this stays the tail and
    // link can chain groups without walking them.
    nsis_member_node_t* last;
};

// The member list under construction: groups by data offset, found through
// an open-addressing table, so that building stays linear in the entries.
class NodeList {
public:
    explicit NodeList(nsis_extract_state_t* x) : x_(x), groups_(x->ctx), slots_(x->ctx) {}
    // Frees the members still owned, as when building stops early. After link the count is 0 and
    // nothing is freed here.
    ~NodeList() {
        for (uint32_t i = 0; i < count_; ++i) {
            for (nsis_member_node_t* n = group(i).first; n;) {
                nsis_member_node_t* next = n->next;
                host_free(n, x_->ctx);
                n = next;
            }
        }
    }

    // Takes the node (freeing it when the rules drop it).
    int insert(nsis_member_node_t* n) {
        // On an error code the node has not been taken and stays the caller's to free; on
        // ARCERR_OK the caller must not touch it again, since it may already be gone.
        uint32_t g = find(n->data_offset);
        if (g == kNone) return add_group(n);
        Group& gr = group(g);
        const uint32_t unit = nsis_unit_size(x_->nsis);
        // Entries at one offset share the same data, so a repeat of the group's first name is
        // dropped, even under another directory: "a/x.dll" and then "b/x.dll" leaves one member.
        // The comparison is with the newest member, not the whole group; the oldest is compared
        // too in the group with the highest offset so far.
        bool drop = (g == max_ && same_name(gr.last, n)) || same_name(gr.first, n) ||
                    same_last_component(gr.first, n, unit);
        if (drop) {
            // Gives back what new_node charged, so dropped repeats do not use up the memory cap.
            x_->node_bytes -= node_size(n->name_len, unit);
            host_free(n, x_->ctx);
            return ARCERR_OK;
        }
        // Members A, B and C arriving in that order are listed C, B, A, with first at C and last
        // still at A.
        n->next = gr.first;  // a later entry at the same offset is listed first
        gr.first = n;
        return ARCERR_OK;
    }

    // Links the groups in ascending offset into x's list, and hands them over.
    nsis_member_node_t* link(nsis_member_node_t** tail_out) {
        // Sorting moves the groups, so the indexes in the slots and max_ no longer fit: nothing
        // may be inserted after this.
        Group* gs = reinterpret_cast<Group*>(groups_.data());
        if (count_) {
            std::qsort(gs, count_, sizeof(Group), [](const void* a, const void* b) {
                // Compared rather than subtracted, as a 64-bit difference does not fit the int
                // qsort wants. Offsets differ between groups, so an unstable sort cannot change
                // the order.
                uint64_t oa = static_cast<const Group*>(a)->offset, ob = static_cast<const Group*>(b)->offset;
                return oa < ob ? -1 : oa > ob ? 1 : 0;
            });
        }
        nsis_member_node_t* head = nullptr;
        nsis_member_node_t* tail = nullptr;
        for (uint32_t i = 0; i < count_; ++i) {
            if (tail) tail->next = gs[i].first;
            else head = gs[i].first;
            tail = gs[i].last;
        }
        // From here the nodes belong to the caller, and the destructor must not free them.
        count_ = 0;
        *tail_out = tail;
        return head;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    Group& group(uint32_t i) { return reinterpret_cast<Group*>(groups_.data())[i]; }
    uint32_t* slots() { return reinterpret_cast<uint32_t*>(slots_.data()); }
    // The shift drops the product's low bits, which depend on the low bits of the offset alone;
    // the slot mask then picks from better mixed ones.
    static uint64_t mix(uint64_t v) { return (v * 0x9E3779B97F4A7C15ull) >> 20; }

    // Linear probing from the hashed slot. It ends because add_group keeps at least half the slots
    // empty. A slot holds the group's index plus one, so that 0 can mean empty.
    uint32_t find(uint64_t offset) {
        if (!nslots_) return kNone;
        for (uint64_t i = mix(offset) & (nslots_ - 1);; i = (i + 1) & (nslots_ - 1)) {
            uint32_t s = slots()[i];
            if (s == 0) return kNone;
            if (group(s - 1).offset == offset) return s - 1;
        }
    }

    void place(uint32_t g) {
        for (uint64_t i = mix(group(g).offset) & (nslots_ - 1);; i = (i + 1) & (nslots_ - 1)) {
            if (slots()[i] == 0) {
                slots()[i] = g + 1;
                return;
            }
        }
    }

    // Both growth steps come before the count changes, so a failed allocation leaves the node
    // outside the list.
    int add_group(nsis_member_node_t* n) {
        if (count_ == cap_) {
            uint32_t cap = cap_ ? cap_ * 2 : 64;
            if (!groups_.resize(uint64_t{cap} * sizeof(Group))) return ARCERR_NO_MEMORY;
            cap_ = cap;
        }
        // Keeps the table at most half full: the 65th group needs 130 > 128 and doubles it to 256.
        // The size stays a power of two, which the masks rely on, and the groups are placed anew
        // because their slots depend on it.
        if (uint64_t{count_ + 1} * 2 > nslots_) {
            uint32_t ns = nslots_ ? nslots_ * 2 : 128;
            if (!slots_.alloc(uint64_t{ns} * sizeof(uint32_t), true)) return ARCERR_NO_MEMORY;
            nslots_ = ns;
            for (uint32_t i = 0; i < count_; ++i) place(i);
        }
        const uint32_t g = count_++;
        group(g) = Group{n->data_offset, n, n};
        n->next = nullptr;
        place(g);
        // insert needs to know the group with the highest offset for its extra name test.
        if (max_ == kNone || n->data_offset > group(max_).offset) max_ = g;
        return ARCERR_OK;
    }

    nsis_extract_state_t* x_;
    HostBuf groups_;
    HostBuf slots_;
    uint32_t count_ = 0, cap_ = 0, nslots_ = 0;
    uint32_t max_ = kNone;
};

nsis_member_node_t* new_node(nsis_extract_state_t* x, const char* name, uint32_t name_len, uint32_t unit, int* rc) {
    const uint64_t bytes = node_size(name_len, unit);
    // Names come from the installer, so their total is capped; the sum is tested before the
    // allocation. On null, *rc holds the reason.
    if (x->node_bytes + bytes > ARC_DEFAULT_MEMORY_CAP) {
        *rc = ARCERR_MEMORY_LIMIT;
        return nullptr;
    }
    auto* n = static_cast<nsis_member_node_t*>(host_calloc(1, bytes, x->ctx));
    if (!n) {
        *rc = ARCERR_NO_MEMORY;
        return nullptr;
    }
    x->node_bytes += bytes;
    std::memcpy(n->name, name, name_len);  // the terminator (a zero unit) is calloc's
    n->name_len = name_len;
    *rc = ARCERR_OK;
    return n;
}

// Decodes a string in path form into out: at most max bytes (whole units)
// and a zero unit; *len its length up to the first zero unit.
int path_string(strbuf_t* text, uint32_t offset, const nsis_state_t* st, char* out, uint64_t max, uint64_t* len) {
    const uint32_t unit = nsis_unit_size(st);
    strbuf_clear(text);
    int rc = nsis_decode_string(text, offset, st, st->ctx);
    if (rc) return rc;
    uint64_t n = 0;
    strbuf_copy_out(text, out, max + 1, &n);
    strbuf_clear(text);
    *len = text_len(out, max, unit);
    // Ends the text with a full zero unit, so out must have room for max + unit bytes.
    std::memset(out + *len, 0, unit);
    return ARCERR_OK;
}

// Walks the entry table in order, turning "File" entries into nodes in list. It stops at the first
// error, leaving the nodes made so far in the list for the caller to deal with.
int walk_entries(nsis_extract_state_t* x, NodeList& list) {
    nsis_state_t* st = x->nsis;
    const uint32_t unit = nsis_unit_size(st);
    strbuf_t* text = nullptr;
    if (strbuf_create(&text, 0, st->ctx) != STRBUF_OK) return ARCERR_NO_MEMORY;
    HostBuf names(st->ctx);
    if (!names.alloc(2 * ARC_NAME_MAX, true)) {
        strbuf_free(text, st->ctx);
        return ARCERR_NO_MEMORY;
    }
    char* dir = reinterpret_cast<char*>(names.data());
    char* name = dir + ARC_NAME_MAX;
    InputView in(st->file, st->ctx);
    char joined[ARC_NAME_MAX];
    // The current directory's length. It lives across entries because a "create directory" entry
    // holds for the files behind it until the next one.
    uint64_t dl = 0;
    int rc = ARCERR_OK;
    for (uint32_t i = 0; i < st->entry_count && rc == ARCERR_OK; ++i) {
        // Worked out in 64 bits, since a count and offset taken from the header could wrap a
        // 32-bit sum and pass the bounds check.
        const uint64_t at = uint64_t{st->entries_offset} + uint64_t{NSIS_ENTRY_SIZE} * i;
        if (at + NSIS_ENTRY_SIZE >= st->header_length) {
            rc = ARCERR_UNEXPECTED_EOF;
            break;
        }
        // An entry: u32 opcode, six u32 parameters.
        ByteCursor e(st->header + at, NSIS_ENTRY_SIZE);
        const uint32_t op = e.u32le();
        uint32_t param[6];
        for (uint32_t& p : param) p = e.u32le();
        if (op == NSIS_OP_CREATE_DIR) {
            // Room stays for the '/' appended and a zero unit.
            if ((rc = path_string(text, param[0], st, dir, ARC_NAME_MAX - 2 * unit, &dl))) break;
            unix_separators(dir, dl, unit);
            // "a\b" becomes "a/b/", ready to be put before file names. An empty directory gets no
            // '/', so that names do not turn into absolute paths.
            if (dl && nsis_unit_at(dir, dl - unit, unit) != '/') {
                set_unit(dir, dl / unit, unit, '/');
                dl += unit;
                std::memset(dir + dl, 0, unit);
            }
            continue;
        }
        if (op != NSIS_OP_FILE) continue;
        const uint32_t item = param[2];
        uint64_t data_offset;
        uint64_t packed = 0;
        uint32_t flags;
        if (st->solid) {
            // A position in the decoded stream, past the header's length word and the header. It
            // points at the item's own length word, which extract_solid reads: header 5000 and
            // item 100 give 5104.
            data_offset = static_cast<uint32_t>(item + st->header_length + 4);
            flags = NSIS_NODE_SOLID;
        } else {
            // A file position: 28 bytes of first header, the header's length word, the packed
            // header, the item's offset, then 4 to pass the item's length word. With the first
            // header at 36864, 2000 packed bytes and item 100 the data starts at 39000 and its
            // word at 38996.
            data_offset = st->firstheader_offset + 32 + st->packed_header_size + item + 4;
            if (data_offset > UINT32_MAX) {
                rc = ARCERR_UNEXPECTED_EOF;
                break;
            }
            ByteCursor c = in.at(data_offset - 4, 4);
            const uint32_t word = c.u32le();
            if (!c.ok()) {
                rc = ARCERR_UNEXPECTED_EOF;
                break;
            }
            packed = word & 0x7FFFFFFF;
            // 0x80000400 is 1024 packed bytes to decode, 0x00000400 is 1024 bytes to copy.
            flags = word & 0x80000000u ? 0u : uint32_t{NSIS_NODE_STORED};
        }
        uint64_t nl = 0;
        if ((rc = path_string(text, param[1], st, name, ARC_NAME_MAX - unit, &nl))) break;
        unix_separators(name, nl, unit);
        const char* full = name;
        uint64_t full_len = nl;
        // When directory and name together do not fit, the member keeps its bare name instead of a
        // cut path.
        if (dl + nl <= ARC_NAME_MAX - unit) {
            std::memcpy(joined, dir, dl);
            std::memcpy(joined + dl, name, nl);
            full = joined;
            full_len = dl + nl;
        }
        nsis_member_node_t* n = new_node(x, full, static_cast<uint32_t>(full_len), unit, &rc);
        if (!n) break;
        n->kind = ARCKIND_FILE;
        n->data_offset = data_offset;
        n->packed_size = packed;
        n->flags = flags;
        rc = list.insert(n);
        // insert failed and did not take the node.
        if (rc) host_free(n, x->ctx);
    }
    strbuf_free(text, st->ctx);
    return rc;
}

}  // namespace

int nsis_read_header(nsis_state_t* st) {
    st->header_too_large = 0;
    int rc = st->solid ? read_solid_header(st) : read_plain_header(st);
    if (rc != ARCERR_OK || st->header_too_large) {
        // Covers the readers' early returns, so no partly filled header is left behind. With
        // header_too_large the code is still ARCERR_OK while st->header is null.
        if (st->header) host_free(st->header, st->ctx);
        st->header = nullptr;
        st->header_length = 0;
        return rc;
    }
    // A compressed header may have decoded to fewer bytes than it promised, so the length is
    // tested again.
    if (st->header_length < 36) return ARCERR_BAD_DATA;
    ByteCursor h(st->header, 36);
    // Six words from byte 12 end exactly at byte 36, the minimum length.
    h.seek(12);
    st->sections_offset = h.u32le();
    st->section_count = h.u32le();
    st->entries_offset = h.u32le();
    st->entry_count = h.u32le();
    st->strings_offset = h.u32le();
    st->strings_block_count = h.u32le();
    if (st->sections_offset >= st->header_length || st->entries_offset >= st->header_length || st->entry_count == 0)
        return ARCERR_BAD_DATA;
    if (uint64_t{st->sections_offset} + 24 > st->header_length) return ARCERR_UNEXPECTED_EOF;
    // Needs strings_offset set, and must come before the entries are walked: the unit size used
    // for names there depends on st->wide.
    nsis_strings_decide(st);
    return ARCERR_OK;
}

void nsis_nodes_free(nsis_extract_state_t* x) {
    if (!x) return;
    for (nsis_member_node_t* n = x->head; n;) {
        nsis_member_node_t* next = n->next;
        host_free(n, x->ctx);
        n = next;
    }
    x->head = x->cursor = nullptr;
    x->node_bytes = 0;
}

int nsis_build_entry_list(nsis_extract_state_t* x) {
    nsis_nodes_free(x);
    int rc = nsis_read_header(x->nsis);
    if (rc || x->nsis->header_too_large) return rc;
    NodeList list(x);
    rc = walk_entries(x, list);
    nsis_member_node_t* tail = nullptr;
    // Linked even when the walk failed, so that x owns the partial list and nsis_next_entry frees
    // it on the error.
    x->head = list.link(&tail);
    if (rc) return rc;
    // The header member has an empty name and offset 0. It is added after the sort to stay last,
    // and it means a successful build has at least one member even without files.
    nsis_member_node_t* script = new_node(x, "", 0, 1, &rc);
    if (!script) return rc;
    script->kind = ARCKIND_SCRIPT;
    if (tail) tail->next = script;
    else x->head = script;
    return ARCERR_OK;
}

namespace {

int nsis_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    auto* x = static_cast<nsis_extract_state_t*>(h->state);
    if (!x) {
        h->status->last_error = ARCERR_BAD_HANDLE;
        return 0;
    }
    // A new listing opens the installer again from nothing, which also clears a solid stream's
    // sticky error. Other calls step the cursor on.
    if (first || arc_listing_at_start(h)) {
        nsis_nodes_free(x);
        nsis_free(x->nsis, x->ctx);
        x->nsis = nullptr;
        x->error = 0;
        int rc = nsis_open(&x->nsis, h->file, h->size, h->size_known, x->ctx);
        if (rc == ARCERR_OK) {
            rc = nsis_build_entry_list(x);
            // A header too large to read lists nothing and is no error, but
            // a damaged stream decodes such lengths too (bzip2's blocks come
            // out wholly changed by one byte): the installer's CRC tells.
            if (rc == ARCERR_OK && x->nsis->header_too_large) rc = nsis_check_crc(x->nsis);
        }
        // An empty list with ARCERR_OK is the header too large case: the listing ends at once
        // without an error.
        if (rc != ARCERR_OK || !x->head) {
            nsis_nodes_free(x);
            h->status->last_error = rc;
            return 0;
        }
        x->cursor = x->head;
    } else {
        // Past the end the cursor stays null, so further calls go on answering 0.
        x->cursor = x->cursor ? x->cursor->next : nullptr;
    }
    const nsis_member_node_t* n = x->cursor;
    h->status->last_error = ARCERR_OK;
    if (!n) return 0;
    std::memcpy(m->name, n->name, n->name_len);
    auto* name = reinterpret_cast<uint8_t*>(m->name);
    if (x->nsis->wide) {
        // UTF-16 names go out as they are, in their charset.
        const uint64_t len = name_make_safe_u16le(name, n->name_len);
        // A UTF-16 name needs both zero bytes as its terminator.
        name[len] = name[len + 1] = 0;
        if (len) m->converted = {m->name, static_cast<uint32_t>(len), "UTF-16LE"};
    } else {
        m->name[name_make_safe(name, n->name_len)] = 0;
    }
    // The unpacked size is not told, as no item is decoded while listing. A solid item has no
    // packed size either and shows 0.
    m->size = 0;
    m->packed = n->packed_size;
    m->kind = n->kind;
    m->offset = n->data_offset;
    m->crc = 0;
    // nsis_extract chooses between copying, decoding and the solid stream by these flags, together
    // with kind and offset.
    m->fmt_value = n->flags;
    m->flags = 0;
    // The next call must not take the file position for a new listing.
    if (!arc_leave_listing_at(h, x->nsis->firstheader_offset)) {
        nsis_nodes_free(x);
        return 0;
    }
    return 1;
}

void nsis_format_free(arc_handle_t* h) {
    auto* x = static_cast<nsis_extract_state_t*>(h->state);
    if (x) {
        // Nodes and reader go before arc_state_free, since they are reached through the state.
        nsis_nodes_free(x);
        nsis_free(x->nsis, x->ctx);
        x->nsis = nullptr;
    }
    arc_state_free(h);
}

}  // namespace

// The installer is opened by the first nsis_next_entry; until then nsis_extract finds no reader
// and answers ARCERR_BAD_HANDLE.
const arc_format_t arc_format_nsis = {.create = arc_zeroed_state_create<nsis_extract_state_t>,
                                      .free = nsis_format_free,
                                      .next_entry = nsis_next_entry,
                                      .extract = nsis_extract};
