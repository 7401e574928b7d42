// One family of readers per fuzz entry: the input is read only as the
// family's types, so that every run reaches a reader instead of failing
// detection. First with detection limited to the family (which runs the
// family's probes), then forced as one of its types through a misbehaving
// host (drive_input.h says how). The stream decompressor is a family of its
// own (drive_stream.h). Shared by the libFuzzer target (ULM_FUZZ_FAMILY
// names the entry) and the test that replays each family's regression
// fixtures.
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

// Answers the module allocations still live afterwards (0 when sound).
inline uint64_t drive_family(ulmhost::TestHost& host, const module_api_t* api, const Family& fam, const uint8_t* data,
                             size_t size, Scratch* scratch = nullptr) {
    std::vector<uint8_t> bytes(data, data + size);
    arc_instance_t* inst = fuzz_instance(host, api);
    if (!inst) return host.live_allocations();
    if (fam.types.size() == 0) {
        const uint64_t live = stream_passes(inst, host, api, data, size);
        api->destroy(inst);
        return live + host.live_allocations();
    }
    arc_type_desc_t* all = nullptr;
    api->get_types(inst, &all);
    arc_type_desc_t* mine = nullptr;
    for (arc_type_desc_t* d = all; d; d = d->next)
        for (uint32_t t : fam.types)
            if (d->type == t) api->add_type(inst, d, &mine);

    // Detected among the family's types, listed (and listed again by the
    // queries) and extracted; then forced as one of its types, picked by the
    // last byte, through a misbehaving host.
    if (mine) clean_pass(host, api, inst, bytes, mine, -1, false, scratch);
    uint64_t live = 0;
    if (size) live += forced_pass(inst, api, bytes, fam.types.begin()[data[size - 1] % fam.types.size()], -1);
    api->free_types(inst, &mine);
    api->destroy(inst);
    return live + host.live_allocations();
}

}  // namespace ulmfuzz
