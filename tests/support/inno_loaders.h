// Wraps the parts of an Inno Setup installer (setup program, setup data, file
// data) in each form of loader: the old offset tables "rDlPtS02" to
// "rDlPtS07", reached through "Inno" at 0x30 and the table offset there, and
// the table held in RT_RCDATA resource 11111 (40 to 63 bytes with 32-bit
// fields, 64 bytes with 64-bit fields). The program images are the stubs of
// tests/fixtures/inno (made by its make.sh) or images the test builds; the
// parts follow the image, where the loader's table points at them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/inno_builder.h"
#include "support/module_env.h"
#include "support/rsrc_builder.h"

namespace ulmtest::inno {

// The signature that starts the table of a resource-held loader.
inline const Bytes kResourceSignature = {'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};

inline void set_at(Bytes& b, size_t at, uint64_t v, int width) {
    if (b.size() < at + width) b.resize(at + width, 0);
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Where the resource table's signature stands in an image (npos: nowhere).
inline size_t resource_table_at(const Bytes& image) {
    auto it = std::search(image.begin(), image.end(), kResourceSignature.begin(), kResourceSignature.end());
    return it == image.end() ? std::string::npos : size_t(it - image.begin());
}

// An old loader table: its 8-character signature ("rDlPtS02", "rDlPtS04",
// "rDlPtS05", "rDlPtS06" or "rDlPtS07"), its length and field positions.
struct OldForm {
    const char* signature;
    size_t length;
    size_t program, unpacked, packed;  // packed: 0 when the form has none
    size_t setup, data;
};

inline const OldForm kOldForms[] = {
    {"rDlPtS02", 44, 16, 24, 20, 36, 40}, {"rDlPtS04", 40, 16, 24, 20, 32, 36},
    {"rDlPtS05", 40, 16, 24, 20, 32, 36}, {"rDlPtS06", 44, 16, 24, 20, 32, 36},
    {"rDlPtS07", 40, 16, 20, 0, 28, 32},
};

inline const OldForm& old_form(const std::string& signature) {
    for (const OldForm& f : kOldForms)
        if (signature == f.signature) return f;
    ADD_FAILURE() << "no old loader form " << signature;
    return kOldForms[4];
}

// The old form: "Inno" at 0x30 (the DOS header's reserved words), the table
// offset and its complement behind it; the table starts the data behind the
// image, then the setup program (in the form InnoParts holds), the setup data
// and the file data.
inline Bytes wrap_old(const InnoParts& p, const OldForm& form, Bytes image = fixture_bytes("inno/plain.exe")) {
    Bytes out = std::move(image);
    if (out.size() < 0x40) out.resize(0x40, 0);
    const size_t table = out.size();
    std::memcpy(out.data() + 0x30, "Inno", 4);
    set_at(out, 0x34, table, 4);
    set_at(out, 0x38, ~uint32_t(table), 4);
    Bytes t(form.length, 0);
    std::memcpy(t.data(), form.signature, 8);
    const uint8_t tail[4] = {0x87, 0x65, 0x56, 0x78};
    std::memcpy(t.data() + 8, tail, 4);
    Bytes program = p.program_block.empty() ? stored_block(p.program) : p.program_block;
    const uint64_t program_at = table + t.size();
    const uint64_t setup_at = program_at + program.size();
    const uint64_t data_at = setup_at + p.setup_data.size();
    set_at(t, form.program, program_at, 4);
    set_at(t, form.unpacked, p.program.size(), 4);
    if (form.packed) set_at(t, form.packed, program.size(), 4);
    set_at(t, form.setup, setup_at, 4);
    set_at(t, form.data, data_at, 4);
    append(out, t);
    append(out, program);
    append(out, p.setup_data);
    append(out, p.file_data);
    return out;
}

// The resource form on an image whose resource 11111 holds a table of
// `length` bytes (64: 64-bit fields). The setup data comes first behind the
// image, where the detector looks for its version string, then the setup
// program and the file data.
inline Bytes wrap_resource(const InnoParts& p, Bytes image, size_t length) {
    Bytes out = std::move(image);
    const size_t t = resource_table_at(out);
    EXPECT_NE(t, std::string::npos) << "no loader table in the image";
    if (t == std::string::npos) return out;
    Bytes program = p.program_block.empty() ? stored_block(p.program) : p.program_block;
    const uint64_t setup_at = out.size();
    const uint64_t program_at = setup_at + p.setup_data.size();
    const uint64_t data_at = program_at + program.size();
    if (length == 64) {
        set_at(out, t + 24, program_at, 8);
        set_at(out, t + 32, p.program.size(), 4);
        set_at(out, t + 40, setup_at, 8);
        set_at(out, t + 48, data_at, 8);
    } else {
        set_at(out, t + 20, program_at, 4);
        set_at(out, t + 24, p.program.size(), 4);
        set_at(out, t + 32, setup_at, 4);
        set_at(out, t + 36, data_at, 4);
    }
    append(out, p.setup_data);
    append(out, program);
    append(out, p.file_data);
    return out;
}

// The committed stubs: 40-byte and 64-byte tables, and 40-byte tables beside
// a resource 11 that names a "SetupLdr_D2009" unit or none.
inline Bytes wrap_rc40(const InnoParts& p) { return wrap_resource(p, fixture_bytes("inno/rc40.exe"), 40); }
inline Bytes wrap_rc64(const InnoParts& p) { return wrap_resource(p, fixture_bytes("inno/rc64.exe"), 64); }
inline Bytes wrap_rc40_d2009(const InnoParts& p) {
    return wrap_resource(p, fixture_bytes("inno/rc40-d2009.exe"), 40);
}
inline Bytes wrap_rc40_ansi(const InnoParts& p) {
    return wrap_resource(p, fixture_bytes("inno/rc40-ansi.exe"), 40);
}

// A loader table of `length` bytes (the signature, then zeros) as RT_RCDATA
// resource 11111 of an image built here, for sizes no loader has; `extra`
// leaves go beside it.
inline Bytes image_with_table(size_t length, std::vector<RsrcLeaf> extra = {}) {
    Bytes table = kResourceSignature;
    table.resize(length, 0);
    extra.insert(extra.begin(), RsrcLeaf{10, 11111, "", table});
    return rsrc_tree(extra).image();
}

}  // namespace ulmtest::inno
