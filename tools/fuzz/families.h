// One family of readers per fuzz entry: the input is read only as the
// family's types, so that every run reaches a reader instead of failing
// detection. First with detection limited to the family (which runs the
// family's probes), then forced as one of its types. The stream
// decompressor is a family of its own: the first input byte picks the
// method, the second how much input each call is fed. Shared by the
// libFuzzer target (ULM_FUZZ_FAMILY names the entry) and the test that
// replays each family's regression fixtures.
#pragma once

#include <cstring>
#include <initializer_list>

#include "fuzz/drive_input.h"

namespace ulmfuzz {

struct Family {
    const char* name;
    std::initializer_list<uint32_t> types;  // empty: the stream decompressor
};

// The seeds, input size and dictionary of each family are in run.sh and
// tools/fuzz/dict/NAME.dict.
inline constexpr Family kFamilies[] = {
    {"zip", {ARCTYPE_ZIP, ARCTYPE_ZIP_SFX, ARCTYPE_JAR, ARCTYPE_CRX}},
    {"rar", {ARCTYPE_RAR, ARCTYPE_RAR_SFX}},
    {"7z", {ARCTYPE_7Z, ARCTYPE_7Z_SFX}},
    {"old", {ARCTYPE_ACE, ARCTYPE_ACE_SFX, ARCTYPE_ARJ, ARCTYPE_ARJ_SFX, ARCTYPE_LZH, ARCTYPE_LZH_SFX, ARCTYPE_ZOO}},
    {"compressed", {ARCTYPE_XZ, ARCTYPE_GZ, ARCTYPE_BZ2, ARCTYPE_MSCOMPRESS}},
    {"unix", {ARCTYPE_TAR, ARCTYPE_CPIO, ARCTYPE_DEB, ARCTYPE_RPM, ARCTYPE_SAPCAR}},
    {"cab", {ARCTYPE_CAB, ARCTYPE_CAB_SFX, ARCTYPE_CHM, ARCTYPE_WIM}},
    {"disk", {ARCTYPE_ISO9660, ARCTYPE_HFS, ARCTYPE_DMG}},
    {"xar", {ARCTYPE_XAR}},
    {"nsis", {ARCTYPE_NSIS}},
    {"inno", {ARCTYPE_INNO}},
    {"msi", {ARCTYPE_MSI}},
    {"scripts",
     {ARCTYPE_AUTOIT, ARCTYPE_AUTOHOTKEY, ARCTYPE_PYTHON_INSTALLER, ARCTYPE_SETUP_FACTORY, ARCTYPE_SMART_INSTALL}},
    {"mail",
     {ARCTYPE_MIME, ARCTYPE_MBOX, ARCTYPE_MBOX_NETSCAPE, ARCTYPE_MBOX_EUDORA, ARCTYPE_MBOX_IMAP, ARCTYPE_PEGASUS,
      ARCTYPE_SQUID, ARCTYPE_UUE, ARCTYPE_BASE64, ARCTYPE_BINHEX, ARCTYPE_MACBINARY, ARCTYPE_TNEF, ARCTYPE_PGP}},
    {"outlook", {ARCTYPE_PST, ARCTYPE_OST}},
    {"pdf", {ARCTYPE_PDF}},
    {"xml", {ARCTYPE_XDP, ARCTYPE_OFFICE_XML}},
    {"stream", {}},
};

inline const Family* find_family(const char* name) {
    if (!name) return nullptr;
    for (const Family& f : kFamilies)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// The stream decompressor over one input: a window of 4 KiB, at most
// kSizeLimit bytes out, then a reset and the whole input once more.
inline void drive_stream(arc_instance_t* inst, ulmhost::TestHost& host, const module_api_t* api, const uint8_t* data,
                         size_t size) {
    if (size < 2) return;
    const uint32_t method = data[0] % 7 + 1;
    uint64_t step = data[1] ? data[1] : ~0ull;
    data += 2;
    size -= 2;
    int err = 0;
    strm_t* s = api->stream_open(inst, host.core(), host.handle(), method, &err);
    if (!s) return;
    std::vector<uint8_t> window(4096);
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t pos = 0, out = 0;
        for (int guard = 0; guard < 100000 && out < kSizeLimit; ++guard) {
            const uint64_t feed = size - pos < step ? size - pos : step;
            strm_bufs_t b{data + pos, feed, window.data(), window.size()};
            uint64_t used = 0, made = 0;
            const int rc = api->stream_process(s, &b, &used, &made, &err);
            pos += used;
            out += made;
            if (rc < 0 || (rc == 1 && (pos == size || used == 0)) || (rc == 2 && pos == size)) break;
        }
        if (api->stream_reset(s, &err) != 0) break;
        step = ~0ull;
    }
    api->stream_close(s);
}

// Answers the module allocations still live afterwards (0 when sound).
inline uint64_t drive_family(ulmhost::TestHost& host, const module_api_t* api, const Family& fam, const uint8_t* data,
                             size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    arc_instance_t* inst = fuzz_instance(host, api);
    if (!inst) return host.live_allocations();
    if (fam.types.size() == 0) {
        drive_stream(inst, host, api, data, size);
        api->destroy(inst);
        return host.live_allocations();
    }
    arc_type_desc_t* all = nullptr;
    api->get_types(inst, &all);
    arc_type_desc_t* mine = nullptr;
    for (arc_type_desc_t* d = all; d; d = d->next)
        for (uint32_t t : fam.types)
            if (d->type == t) api->add_type(inst, d, &mine);

    // Detected among the family's types, listed (and listed again by the
    // queries) and extracted.
    int err = 0;
    ulmhost::HostFile* f = host.open_memory(bytes);
    arc_open_opts_t opts = open_opts(-1);
    uint32_t found = 0;
    arc_handle_t* h = mine ? api->open_file(inst, host.core(), host.handle(), f, "input", mine, &err, &found, &opts)
                           : nullptr;
    if (h) {
        list_and_extract(host, api, h);
        api->close(h);
    } else {
        found = 0;
    }
    // Forced: one of the family's types, picked by the last byte, unless
    // detection answered it.
    if (size) {
        uint32_t type = fam.types.begin()[data[size - 1] % fam.types.size()];
        if (type != found) {
            h = api->open_file(inst, host.core(), host.handle(), f, "input", nullptr, &err, &type, &opts);
            if (h) {
                list_and_extract(host, api, h);
                api->close(h);
            }
        }
    }
    host.close(f);
    api->free_types(inst, &mine);
    api->destroy(inst);
    return host.live_allocations();
}

}  // namespace ulmfuzz
