// Reading an image: the trailer, then the property list's partitions with
// their block tables.
#include <cstring>

#include "core/input.h"
#include "packages/dmg/dmg_probe.h"
#include "core/strm_codec.h"
#include "packages/dmg/dmg.h"
#include "util/host_mem.h"
#include "util/byte_view.h"
#include "util/crc.h"
#include "util/xml/xml_reader.h"

// Turns the trailer at the end of an image, and the property list it points to, into a linked list
// of partitions with decoded chunk tables. dmg_read_image drives it: it parses and range-checks
// the trailer, then feeds the list to a pull XML reader. The parsing helpers share that one reader
// in a single forward pass, so a node one of them consumes is gone for the next. A failure comes
// back as a code, with the partitions finished so far still attached to the image for
// dmg_image_free to release. Only a complete read sets the cursor from which dmg_next_partition
// hands partitions out.
const uint8_t dmg_signature[DMG_SIGNATURE_LEN] = {'k', 'o', 'l', 'y'};

// rem is the number of bytes readable at p; testing it first keeps memcmp inside a short buffer.
int dmg_trailer_at(const uint8_t* p, uint64_t rem) {
    return rem >= DMG_SIGNATURE_LEN && std::memcmp(p, dmg_signature, DMG_SIGNATURE_LEN) == 0;
}

FileProbeAnswer dmg_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    uint8_t tag[DMG_SIGNATURE_LEN];
    // The size test also keeps the subtraction from wrapping. It is strict, so a file that is
    // nothing but a trailer is not detected.
    return file_probe_answer(size > DMG_TRAILER_SIZE &&
                             arc_read_exact(f, size - DMG_TRAILER_SIZE, tag, sizeof tag, ctx) &&
                             dmg_trailer_at(tag, sizeof tag));
}

namespace {

constexpr uint32_t kMish = 0x6D697368;  // "mish"
constexpr uint64_t kMaxText = 0x200000;  // base64 text of one block table
// The bytes before the first chunk record: the chunk count at 200 is the last field, and 200 + 4 =
// 204.
constexpr uint32_t kMishHeader = 204;
// Two 32-bit and four 64-bit fields: 8 + 32 = 40.
constexpr uint32_t kChunkSize = 40;

// The window of the file that holds the list. offset is an absolute position that arc_read_on is
// relied on to advance; delivered is counted against length to find the end.
struct PlistSource {
    host_file_t* f;
    uint64_t offset;
    uint64_t length;
    uint64_t delivered;
};

// The reader's input callback: 1 ends the input, 0 means more may follow. With max 4,096, a list
// of 10,000 bytes comes as 4,096, 4,096 and then 1,808 with a 1. One of 8,192 bytes ends on a
// third call that delivers nothing.
int dmg_plist_read(void* buf, uint32_t max, uint32_t* got, void* user, host_ctx_t* ctx) {
    auto* s = static_cast<PlistSource*>(user);
    *got = 0;
    if (max == 0) return 0;
    if (s->delivered >= s->length) return 1;
    uint64_t want = s->length - s->delivered;
    // Capping at max also makes the later cast of n to 32 bits lossless.
    if (want > max) want = max;
    uint64_t n = arc_read_on(s->f, &s->offset, buf, want, ctx);
    s->delivered += n;
    *got = static_cast<uint32_t>(n);
    // A short read ends the input too, so a list cut off by the file shows up as a parsing
    // failure, not as a read error.
    return n < max ? 1 : 0;
}

// Accepts a null node, so a result of xml_reader_next can be passed unchecked.
bool is_name(const xml_node_t* n, uint32_t kind, const char* name) {
    return n && n->kind == kind && n->local && std::strcmp(n->local, name) == 0;
}

// An exact match by length and bytes: nothing is trimmed, and the node's text need not be
// terminated.
bool text_is(const xml_node_t* n, const char* s) {
    const size_t len = std::strlen(s);
    return n && n->kind == XML_NODE_TEXT && n->length == len && n->text && std::memcmp(n->text, s, len) == 0;
}

bool has_version_1(const xml_reader_t* r, const xml_node_t* n) {
    if (!n->attrs) return false;
    for (int32_t i = 0; i < n->attrs->count; ++i) {
        auto* a = static_cast<const xml_attr_t*>(xml_vector_get(n->attrs, i));
        // Attributes outside a namespace carry their name as the qualified name only.
        const char* name = a ? xml_attr_string(r, xml_attr_string(r, a->local)[0] ? a->local : a->qname) : "";
        if (a && std::strcmp(name, "version") == 0 &&
            std::strcmp(xml_attr_string(r, a->value), "1.0") == 0)
            return true;
    }
    return false;
}

// Status 1 is the reader's out-of-memory state and outranks the code the caller would give.
// Callers also use it for a node of the wrong kind, where it yields otherwise.
int reader_failure(const xml_reader_t* r, int otherwise) { return r->status == 1 ? ARCERR_NO_MEMORY : otherwise; }

// Does not unlink p: it is for a partition not yet appended, or for one whose whole list is being
// freed.
void free_partition(dmg_partition_t* p, host_ctx_t* ctx) {
    if (!p) return;
    host_free(p->chunks, ctx);
    host_free(p, ctx);
}

// Decodes a block table from its base64 text.
int decode_table(dmg_partition_t* p, const uint8_t* text, uint64_t len, host_ctx_t* ctx) {
    HostBuf out(ctx);
    // Four characters give three bytes; the extra 3 covers what the division drops. A length of 10
    // gives 2 * 3 + 3 = 9, enough for the 7 bytes it can hold.
    const uint64_t cap = len / 4 * 3 + 3;
    if (!out.alloc(cap)) return ARCERR_NO_MEMORY;
    strm_codec_t* codec = nullptr;
    if (strm_codec_create(STRM_CODEC_BASE64, &codec, ctx) != STRM_OK) return ARCERR_NO_MEMORY;
    uint64_t used = 0, produced = 0;
    strm_status st = STRM_OK;
    while (st == STRM_OK) {
        uint64_t c = 0, p2 = 0;
        st = strm_codec_process(codec, text + used, len - used, out.data() + produced, cap - produced, &c, &p2, 0, ctx);
        used += c;
        produced += p2;
        // A round that neither consumes nor produces would repeat forever. It is turned into the
        // one status accepted below as the normal end of the text.
        if (st == STRM_OK && c == 0 && p2 == 0) st = STRM_NO_PROGRESS;
    }
    strm_codec_destroy(&codec, ctx);
    if (st == STRM_NO_MEMORY) return ARCERR_NO_MEMORY;
    if (st != STRM_NO_PROGRESS || produced < kMishHeader) return ARCERR_BAD_HEADER;
    // Bounded by the bytes produced, not by the larger buffer.
    ByteCursor b(out.data(), produced);
    p->signature = b.u32be();
    p->version = b.u32be();
    if (p->signature != kMish) return ARCERR_BAD_HEADER;
    if (p->version != 1) return ARCERR_UNSUPPORTED_VERSION;
    p->first_sector = b.u64be();
    p->sector_count = b.u64be();
    p->data_offset = b.u64be();
    p->buffers_needed = b.u32be();
    p->block_descriptors = b.u32be();
    // The fields read so far end at 40; the 24 bytes up to the checksum are skipped.
    b.seek(64);
    p->checksum_type = b.u32be();
    p->checksum_size = b.u32be();
    // Only the first 32 bits of the checksum field are kept; the seek to 200 passes over the rest.
    p->checksum = b.u32be();
    b.seek(200);
    p->chunk_count = b.u32be();
    // The table must fit its count exactly: 3 chunks need 204 + 120 = 324 decoded bytes, and one
    // byte more is refused.
    if (!b.ok() || b.remaining() != p->chunk_count * kChunkSize) return ARCERR_BAD_HEADER;
    if (p->chunk_count) {
        // Attached to p before it is filled, so free_partition releases it whatever happens next.
        // A table with no chunks is valid and leaves the pointer null.
        p->chunks = static_cast<dmg_chunk_t*>(host_calloc(p->chunk_count, sizeof(dmg_chunk_t), ctx));
        if (!p->chunks) return ARCERR_NO_MEMORY;
    }
    for (uint64_t i = 0; i < p->chunk_count; ++i) {
        dmg_chunk_t& c = p->chunks[i];
        c.type = b.u32be();
        c.comment = b.u32be();
        c.first_sector = b.u64be();
        c.sector_count = b.u64be();
        c.offset = b.u64be();
        c.length = b.u64be();
    }
    return b.ok() ? ARCERR_OK : ARCERR_BAD_HEADER;
}

// The "data" element: its text (one or more text nodes) is the table.
int read_data(xml_reader_t* r, dmg_partition_t* p, host_ctx_t* ctx) {
    HostBuf text(ctx);
    uint64_t len = 0;
    const xml_node_t* n;
    while ((n = xml_reader_next(r, ctx)) && n->kind == XML_NODE_TEXT) {
        // len never exceeds kMaxText, so the subtraction cannot wrap, as adding the two lengths
        // might.
        if (n->length > kMaxText - len) return ARCERR_UNSUPPORTED_TYPE;
        if (!text.resize(len + n->length)) return ARCERR_NO_MEMORY;
        std::memcpy(text.data() + len, n->text, n->length);
        len += n->length;
    }
    if (!n) return reader_failure(r, ARCERR_BAD_HEADER);
    // The node that ended the loop has to be the closing tag; any other node amid the text makes
    // the table malformed.
    if (n->kind != XML_NODE_END) return ARCERR_BAD_HEADER;
    if (len == 0) return ARCERR_BAD_HEADER;
    return decode_table(p, text.data(), len, ctx);
}

// Handles an element that is not taken as a name. For "string" and "key" it consumes nothing more:
// read_partition's loop skips their text and end nodes. Other elements are refused, nested dicts
// included, which is why the first closing "dict" can end a partition without counting depth.
int read_start(xml_reader_t* r, const xml_node_t* n, dmg_partition_t* p, bool* have_data, host_ctx_t* ctx) {
    if (is_name(n, XML_NODE_START, "data")) {
        // A second table would overwrite the first one's chunk pointer, so a dict may hold just
        // one.
        if (*have_data) return ARCERR_UNSUPPORTED_TYPE;
        *have_data = true;
        return read_data(r, p, ctx);
    }
    if (is_name(n, XML_NODE_START, "string") || is_name(n, XML_NODE_START, "key")) return ARCERR_OK;
    return ARCERR_UNSUPPORTED_TYPE;
}

// One partition dict, up to its end.
int read_partition(xml_reader_t* r, dmg_partition_t* p, host_ctx_t* ctx) {
    bool have_data = false;
    for (;;) {
        const xml_node_t* n = xml_reader_next(r, ctx);
        if (!n) return reader_failure(r, ARCERR_BAD_FORMAT);
        if (is_name(n, XML_NODE_END, "dict")) return ARCERR_OK;
        if (n->kind != XML_NODE_START) continue;
        if (!is_name(n, XML_NODE_START, "key")) {
            int rc = read_start(r, n, p, &have_data, ctx);
            if (rc) return rc;
            continue;
        }
        // Every key needs text: an empty one fails the partition.
        const xml_node_t* t = xml_reader_next(r, ctx);
        if (!t || t->kind != XML_NODE_TEXT) return reader_failure(r, ARCERR_BAD_FORMAT);
        // Either key can supply the name, and the first to leave a non-empty one wins. For other
        // keys the value is left to the loop, which passes it to read_start.
        if (!(text_is(t, "CFName") || text_is(t, "Name")) || p->name[0]) continue;
        const xml_node_t* e = xml_reader_next(r, ctx);
        if (!e || e->kind != XML_NODE_END) return reader_failure(r, ARCERR_BAD_HEADER);
        const xml_node_t* s = xml_reader_next(r, ctx);
        if (!s || s->kind != XML_NODE_START) return reader_failure(r, ARCERR_BAD_HEADER);
        // A name key whose value is not a string is treated like any other element, so a "data"
        // there is still read as the table.
        if (!is_name(s, XML_NODE_START, "string")) {
            int rc = read_start(r, s, p, &have_data, ctx);
            if (rc) return rc;
            continue;
        }
        p->name[0] = 0;
        const xml_node_t* v = xml_reader_next(r, ctx);
        if (!v) return reader_failure(r, ARCERR_BAD_FORMAT);
        // A name that is split over nodes, or too long for the field with its terminator, is
        // dropped whole, not truncated. A later name key may then still fill it.
        if (v->kind == XML_NODE_TEXT && v->length <= sizeof p->name - 1 && !v->continued) {
            std::memcpy(p->name, v->text, v->length);
            p->name[v->length] = 0;
        }
        if (is_name(v, XML_NODE_END, "dict")) return ARCERR_OK;
    }
}

// Finds the blkx array: under a "resource-fork" key of the top dict, a
// "blkx" key of a dict inside it, followed at once by the array. *depth: the
// elements open around it.
int find_partition_array(xml_reader_t* r, bool* found, int32_t* depth, host_ctx_t* ctx) {
    *found = false;
    // Depths count from 0, and -1 means not seen. In the usual layout "plist" is at 0, the top
    // dict at 1, the "resource-fork" key and its dict at 2, and the "blkx" key and its array at 3.
    // *depth is then 3: the plist and two dicts remain open around the array.
    int32_t open = 0, dict_level = -1, plist_at = -1, rf_at = -1, blkx_at = -1, key_at = -1;
    uint64_t starts = 0, blkx_starts = 0;
    bool in_key = false;
    while (const xml_node_t* n = xml_reader_next(r, ctx)) {
        if (n->kind == XML_NODE_START) {
            const int32_t d = open++;
            // Equal depth makes the array a sibling of the "blkx" key, and equal start counts mean
            // no other element opened between them. The plist must be the root and carry version
            // 1.0.
            if (is_name(n, XML_NODE_START, "array") && blkx_at >= 0 && d == blkx_at && blkx_at > rf_at &&
                plist_at == 0 && rf_at >= 1 && starts == blkx_starts) {
                *found = true;
                *depth = d;
                return ARCERR_OK;
            }
            // Counted after the test, so the array's own start does not spoil the comparison,
            // while the key's start is already in blkx_starts.
            ++starts;
            if (is_name(n, XML_NODE_START, "plist") && has_version_1(r, n)) plist_at = d;
            if (is_name(n, XML_NODE_START, "dict")) ++dict_level;
            if (is_name(n, XML_NODE_START, "key")) {
                in_key = true;
                key_at = d;
            }
        } else if (n->kind == XML_NODE_END) {
            --open;
            if (is_name(n, XML_NODE_END, "dict")) --dict_level;
            if (is_name(n, XML_NODE_END, "key")) in_key = false;
        } else if (n->kind == XML_NODE_TEXT && in_key) {
            if (dict_level >= 0 && text_is(n, "resource-fork")) rf_at = key_at;
            if (dict_level >= 1 && text_is(n, "blkx")) {
                blkx_at = key_at;
                blkx_starts = starts;
            }
        }
    }
    // Reaching the end without the array is no failure; *found stays false.
    return r->status == 0 ? ARCERR_OK : reader_failure(r, ARCERR_BAD_HEADER);
}

// Keeps the order of the list, on which the master checksum depends. From here on the image owns
// p.
void append(dmg_image_t* image, dmg_partition_t* p) {
    if (image->tail)
        image->tail->next = p;
    else
        image->head = p;
    image->tail = p;
    ++image->partitions;
}

// The rest of the list after the partition array, open elements around it:
// the list must close them within the length the trailer gives it. One that
// ends first was cut short by that length (7zz and dmg2img refuse it), as
// one that ends inside a partition is.
int read_to_the_end(xml_reader_t* r, int32_t open, host_ctx_t* ctx) {
    // Starting from 3, three closing tags finish the list; elements opened on the way raise the
    // count and must close as well.
    while (open > 0) {
        const xml_node_t* n = xml_reader_next(r, ctx);
        if (!n) return reader_failure(r, ARCERR_BAD_FORMAT);
        if (n->kind == XML_NODE_START) ++open;
        if (n->kind == XML_NODE_END) --open;
    }
    return ARCERR_OK;
}

int read_partitions(dmg_image_t* image, xml_reader_t* r, host_ctx_t* ctx) {
    bool found = false;
    int32_t depth = 0;
    int rc = find_partition_array(r, &found, &depth, ctx);
    // Without the array the image has no partitions. dmg_read_image then refuses it, unless the
    // trailer's sector count is 0.
    if (rc || !found) return rc;
    for (;;) {
        const xml_node_t* n = xml_reader_next(r, ctx);
        if (!n) return reader_failure(r, ARCERR_BAD_HEADER);
        if (is_name(n, XML_NODE_END, "array")) break;
        if (!is_name(n, XML_NODE_START, "dict")) return ARCERR_BAD_HEADER;
        auto* p = static_cast<dmg_partition_t*>(host_calloc(1, sizeof(dmg_partition_t), ctx));
        if (!p) return ARCERR_NO_MEMORY;
        rc = read_partition(r, p, ctx);
        if (rc) {
            // Not yet appended, so dmg_image_free would never reach it.
            free_partition(p, ctx);
            return rc;
        }
        append(image, p);
        // Checked after the append, so the partition over the limit is already the image's to
        // free. Exactly DMG_MAX_PARTITIONS are allowed.
        if (image->partitions > DMG_MAX_PARTITIONS) return ARCERR_UNSUPPORTED_TYPE;
    }
    if (r->status != 0) return reader_failure(r, ARCERR_BAD_HEADER);
    return read_to_the_end(r, depth, ctx);
}

// The master checksum sums the tables' checksums; it is compared only when
// it and every one of them are CRC-32s.
bool master_matches(const dmg_image_t* image) {
    // True also means that there is nothing to compare.
    if (!dmg_is_crc32(image->master_checksum_type, image->master_checksum_size) || !image->head) return true;
    uint32_t crc = 0xFFFFFFFFu;
    for (const dmg_partition_t* p = image->head; p; p = p->next) {
        if (!dmg_is_crc32(p->checksum_type, p->checksum_size)) return true;
        // Each checksum goes in as big-endian bytes, the order the table stores: 0x12345678 is
        // summed as 12 34 56 78, whatever the host's byte order.
        const uint8_t be[4] = {static_cast<uint8_t>(p->checksum >> 24), static_cast<uint8_t>(p->checksum >> 16),
                               static_cast<uint8_t>(p->checksum >> 8), static_cast<uint8_t>(p->checksum)};
        crc = crc32_update(crc, be, sizeof be);
    }
    return ~crc == image->master_checksum;
}

// The first test catches a sum that wraps past 64 bits. A range may end exactly at the limit:
// offset 100 with length 28 passes for 128, length 29 does not.
bool range_past(uint64_t off, uint64_t len, uint64_t limit) { return off + len < off || off + len > limit; }

}  // namespace

// Zeroed memory is the empty state that append and dmg_next_partition rely on: null head, tail and
// cursor.
dmg_image_t* dmg_image_create(host_ctx_t* ctx) {
    return static_cast<dmg_image_t*>(host_calloc(1, sizeof(dmg_image_t), ctx));
}

// Gives each partition once, with no rewind; a fresh pass needs the image read anew. The image
// keeps ownership. The cursor is still null after a failed read, so such an image yields none.
dmg_partition_t* dmg_next_partition(dmg_image_t* image) {
    dmg_partition_t* p = image ? image->cursor : nullptr;
    if (p) image->cursor = p->next;
    return p;
}

void dmg_image_free(dmg_image_t* image, host_ctx_t* ctx) {
    if (!image) return;
    for (dmg_partition_t* p = image->head; p;) {
        // Taken before p is freed, as the link lives inside it.
        dmg_partition_t* next = p->next;
        free_partition(p, ctx);
        p = next;
    }
    host_free(image, ctx);
}

// Expects an image fresh from dmg_image_create, since partitions are appended to whatever is
// there. The caller frees the image after a failure too.
int dmg_read_image(dmg_image_t* image, host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    if (size < DMG_TRAILER_SIZE) return ARCERR_READ;
    uint8_t t[DMG_TRAILER_SIZE];
    image->trailer_offset = size - DMG_TRAILER_SIZE;
    if (!arc_read_exact(f, image->trailer_offset, t, sizeof t, ctx) || !dmg_trailer_at(t, sizeof t)) return ARCERR_READ;
    ByteCursor c(t, sizeof t);
    image->signature = c.u32be();
    image->version = c.u32be();
    image->header_size = c.u32be();
    image->flags = c.u32be();
    image->running_data_fork_offset = c.u64be();
    image->data_fork_offset = c.u64be();
    image->data_fork_length = c.u64be();
    image->rsrc_fork_offset = c.u64be();
    image->rsrc_fork_length = c.u64be();
    image->segment_number = c.u32be();
    image->segment_count = c.u32be();
    c.skip(16);  // segment identifier
    image->data_checksum_type = c.u32be();
    image->data_checksum_size = c.u32be();
    image->data_checksum = c.u32be();
    c.seek(216);
    image->xml_offset = c.u64be();
    image->xml_length = c.u64be();
    c.seek(352);
    image->master_checksum_type = c.u32be();
    image->master_checksum_size = c.u32be();
    image->master_checksum = c.u32be();
    c.seek(488);
    image->image_variant = c.u32be();
    image->sector_count = c.u64be();
    if (!c.ok()) return ARCERR_READ;
    const uint64_t end = image->trailer_offset;
    // The forks must end at or before the trailer, while the list may reach one byte into it.
    // fork_sum later reads the data fork relying on this check.
    if (range_past(image->data_fork_offset, image->data_fork_length, end) ||
        range_past(image->rsrc_fork_offset, image->rsrc_fork_length, end) ||
        range_past(image->xml_offset, image->xml_length, end + 1) || image->running_data_fork_offset >= end)
        return ARCERR_BAD_HEADER;
    if (image->version != 4) return ARCERR_UNSUPPORTED_VERSION;
    if (image->header_size != 512 || image->xml_length == 0) return ARCERR_UNSUPPORTED_VERSION;

    xml_reader_t* r = nullptr;
    if (xml_reader_create(&r, 0, ctx) != 0) return ARCERR_NO_MEMORY;
    // The reader pulls from src as nodes are asked for, so src has to outlive it; the reader is
    // freed before this function returns.
    PlistSource src{f, image->xml_offset, image->xml_length, 0};
    int rc = ARCERR_OK;
    if (!xml_reader_parse(r, dmg_plist_read, &src, nullptr, ctx))
        rc = r->status == 1 ? ARCERR_NO_MEMORY : r->status == 17 ? ARCERR_UNSUPPORTED_TYPE : ARCERR_BAD_HEADER;
    if (rc == ARCERR_OK) rc = read_partitions(image, r, ctx);
    // Runs before rc is looked at, so a failed parse releases the reader too.
    xml_reader_finish(r, ctx);
    xml_reader_free(r, ctx);
    if (rc) return rc;
    uint64_t sum = 0;
    for (dmg_partition_t* p = image->head; p; p = p->next) {
        // A wrapped sum could otherwise match the trailer's count by chance.
        if (sum + p->sector_count < sum) return ARCERR_BAD_HEADER;
        sum += p->sector_count;
    }
    // A count of 0 in the trailer is taken as not given and is not compared.
    if (image->sector_count && image->sector_count != sum) return ARCERR_BAD_HEADER;
    // A mismatch does not fail the read: files can still be listed, and dmg_check_sums answers
    // ARCERR_BAD_DATA when one is extracted.
    image->master_bad = !master_matches(image);
    image->cursor = image->head;
    return ARCERR_OK;
}
