// The volume descriptors: the probe, reading the set, and choosing the one
// whose directory tree is walked.
#include <cstring>
#include <initializer_list>

#include "abi.h"
#include "core/input.h"
#include "packages/iso/iso_probe.h"
#include "packages/iso/iso.h"
#include "util/byte_view.h"

namespace {

// Looks at the escape bytes alone, so the caller has to make sure the descriptor is of type 2
// first, as iso_select_trees does.
bool is_joliet(const iso_descriptor_t& d) {
    return d.escapes[0] == 0x25 && d.escapes[1] == 0x2F &&
           (d.escapes[2] == 0x40 || d.escapes[2] == 0x43 || d.escapes[2] == 0x45);
}

// The root lies inside the file with a block size that can hold a record,
// each as its twin says.
bool root_is_sound(const iso_descriptor_t& d, uint64_t file_size) {
    // The product is taken in 64 bits: 2048 * 2097152 is 2^32, which would wrap to 0 in 32 bits
    // and pass as inside the file. Only the root's start is tested here, not its length.
    return d.twins_agree && d.block_size >= ISO_MIN_BLOCK && uint64_t{d.block_size} * d.root_extent < file_size;
}

}  // namespace

const uint8_t iso_standard_id[ISO_STANDARD_ID_LEN] = {'C', 'D', '0', '0', '1'};
const uint8_t iso_cdi_bridge_system[ISO_CDI_SYSTEM_LEN] = {'C', 'D', '-', 'R', 'T', 'O', 'S', ' ', 'C',
                                                           'D', '-', 'B', 'R', 'I', 'D', 'G', 'E'};

// Looks at the identifier only, so a first descriptor of whatever type answers Yes;
// iso_read_descriptors sorts out the types later.
FileProbeAnswer iso_detect(host_file_t* f, uint64_t size, host_ctx_t* ctx) {
    if (!f || !ctx) return FileProbeAnswer::No;
    // The first descriptor, and at least a byte behind it.
    if (size <= ISO_DESCRIPTORS_AT + ISO_DESCRIPTOR_SIZE) return FileProbeAnswer::No;
    uint8_t d[ISO_DESCRIPTOR_SIZE];
    if (!arc_read_exact(f, ISO_DESCRIPTORS_AT, d, sizeof d, ctx)) return FileProbeAnswer::No;
    for (uint32_t i = 0; i < ISO_STANDARD_ID_LEN; ++i) {
        uint8_t c = d[ISO_STANDARD_ID_AT + i];
        // Letters are folded to upper case before comparing, so "cd001" is accepted too.
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != iso_standard_id[i]) return FileProbeAnswer::No;
    }
    return FileProbeAnswer::Yes;
}

FileProbeAnswer iso_cdi_bridge_detect(host_file_t* f, uint64_t size, bool size_known, host_ctx_t* ctx) {
    // The descriptor's sector number, 32768 / 2048 = 16, is the same in a raw image; only the
    // bytes per sector differ, so the position is scaled by ISO_RAW_SECTOR below.
    constexpr uint64_t kFirstSector = ISO_DESCRIPTORS_AT / ISO_DESCRIPTOR_SIZE;
    constexpr uint8_t kPrimary = 1, kVersion = 1;
    // The first descriptor's sector, and at least a byte behind it.
    if (!size_known || size <= (kFirstSector + 1) * ISO_RAW_SECTOR) return FileProbeAnswer::No;
    // Just the bytes up to the end of the compared system identifier; the 2 is the version byte
    // and the unused byte after it.
    uint8_t d[ISO_STANDARD_ID_AT + ISO_STANDARD_ID_LEN + 2 + ISO_CDI_SYSTEM_LEN];
    if (!arc_read_exact(f, kFirstSector * ISO_RAW_SECTOR + ISO_RAW_USER_AT, d, sizeof d, ctx))
        return FileProbeAnswer::No;
    ByteCursor c(d, sizeof d);
    const uint32_t type = c.u8();
    const uint8_t* id = c.view(ISO_STANDARD_ID_LEN);
    const uint32_t version = c.u8(), unused = c.u8();
    const uint8_t* system = c.view(ISO_CDI_SYSTEM_LEN);  // the system identifier's first bytes
    // c.ok() stands first so that the comparisons run only when both views lay inside the buffer.
    return file_probe_answer(c.ok() && type == kPrimary && std::memcmp(id, iso_standard_id, ISO_STANDARD_ID_LEN) == 0 &&
                             version == kVersion && unused == 0 &&
                             std::memcmp(system, iso_cdi_bridge_system, ISO_CDI_SYSTEM_LEN) == 0);
}

// Decodes the same fields whatever the type, so those of a boot or terminator descriptor mean
// nothing until the type is checked. *out is written only on success.
int iso_read_descriptor(iso_descriptor_t* out, uint64_t position, host_file_t* f, host_ctx_t* ctx) {
    uint8_t raw[ISO_DESCRIPTOR_SIZE];
    if (!arc_read_exact(f, position, raw, sizeof raw, ctx)) return ARCERR_READ;
    ByteCursor c(raw, sizeof raw);
    iso_descriptor_t d{};
    d.type = static_cast<uint8_t>(c.u8());
    c.bytes(d.id, sizeof d.id);
    d.version = static_cast<uint8_t>(c.u8());
    c.seek(80);
    d.volume_blocks = c.u32le();
    d.volume_agrees = c.u32be() == d.volume_blocks;
    c.seek(88);
    c.bytes(d.escapes, sizeof d.escapes);
    c.seek(128);
    d.block_size = static_cast<uint16_t>(c.u16le());
    const uint32_t block_size_be = c.u16be();
    // Skips the root record's length and extended-attribute length bytes to reach its extent.
    c.seek(156 + 2);
    d.root_extent = c.u32le();
    const uint32_t extent_be = c.u32be();
    d.root_length = c.u32le();
    const uint32_t length_be = c.u32be();
    // The volume space size is left out: its twin is kept in volume_agrees, so a mismatch there
    // does not make the root unsound.
    d.twins_agree = block_size_be == d.block_size && extent_be == d.root_extent && length_be == d.root_length;
    c.seek(156 + 32);
    d.root_name_len = static_cast<uint8_t>(c.u8());
    c.seek(881);
    d.fs_version = static_cast<uint8_t>(c.u8());
    if (!c.ok()) return ARCERR_READ;
    d.position = position;
    *out = d;
    return ARCERR_OK;
}

int iso_read_descriptors(host_file_t* f, host_ctx_t* ctx, iso_descriptor_list_t** out) {
    // Zeroed and handed out before any read, so after a failure the caller still holds the list to
    // free.
    auto* list = static_cast<iso_descriptor_list_t*>(host_calloc(1, sizeof(iso_descriptor_list_t), ctx));
    *out = list;
    if (!list) return ARCERR_NO_MEMORY;
    uint64_t pos = ISO_DESCRIPTORS_AT;
    while (list->count < ISO_MAX_DESCRIPTORS) {
        iso_descriptor_t& d = list->items[list->count];
        int rc = iso_read_descriptor(&d, pos, f, ctx);
        if (rc) return rc;
        // Counted before the type is looked at, so the terminator or the unknown descriptor is the
        // list's last item.
        ++list->count;
        if (d.type >= 255) return ARCERR_OK;
        // Types 4 to 254 get here, 255 having returned above; the order of the two tests matters.
        if (d.type > 3) {
            list->unknown = 1;
            return ARCERR_OK;
        }
        pos += ISO_DESCRIPTOR_SIZE;
    }
    // Reached when 64 descriptors were read and none of them ended the set.
    return ARCERR_BAD_FORMAT;  // no terminator
}

iso_trees_t iso_select_trees(const iso_descriptor_list_t* list, uint64_t file_size, int* warning) {
    iso_trees_t trees{ISO_NO_TREE, ISO_NO_TREE, 0};
    if (!list) return trees;
    const iso_descriptor_t* candidate = nullptr;
    const iso_descriptor_t* joliet = nullptr;
    // Stops at the first sound Joliet descriptor, so a primary one standing after it is not seen
    // and the second tree stays ISO_NO_TREE.
    for (uint32_t i = 0; i < list->count && !joliet; ++i) {
        const iso_descriptor_t& d = list->items[i];
        if (d.type != 1 && d.type != 2) continue;
        bool sound = root_is_sound(d, file_size);
        if (!sound && warning) *warning = 1;
        // The first sound primary descriptor wins; later ones can still raise the warning.
        if (d.type == 1 && !candidate && sound && d.version == 1 && d.fs_version == 1) candidate = &d;
        if (d.type == 2 && sound && is_joliet(d)) joliet = &d;
    }
    const auto at = [](const iso_descriptor_t* d) { return d ? d->position : uint64_t{ISO_NO_TREE}; };
    // With neither found both positions stay ISO_NO_TREE, which the caller has to check.
    trees.first = at(joliet ? joliet : candidate);
    if (joliet) trees.second = at(candidate);
    // How long the image says it is, by the descriptors whose trees are
    // walked: a file shorter than that was cut (the listing tells it).
    for (const iso_descriptor_t* d : {candidate, joliet}) {
        if (!d) continue;
        if (!d->volume_agrees && warning) *warning = 1;
        // Twins that disagree claim no length: 1000 blocks of 2048 give 2048000 when they match, 0
        // when not.
        const uint64_t end = d->volume_agrees ? uint64_t{d->volume_blocks} * d->block_size : 0;
        if (end > trees.volume_end) trees.volume_end = end;
    }
    return trees;
}
