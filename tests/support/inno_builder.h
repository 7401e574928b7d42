// Writes Inno Setup installers from the record layouts, for tests: the setup
// data (version string, two header blocks) and the file data (chunks) are
// built apart from the loader that points at them, so each loader form can
// wrap the same setup data.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "installers/inno/inno_layouts.h"

namespace ulmtest::inno {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}
inline void set32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}
inline void set64(Bytes &b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}
inline void put_string(Bytes &b, const Bytes &s) {
  put32(b, uint32_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
inline Bytes utf16(const std::string &s) {
  Bytes out;
  for (char c : s)
    out.push_back(uint8_t(c)), out.push_back(0);
  return out;
}
inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A header block of the 9-byte form holding `data` stored in sub-blocks.
inline Bytes stored_block(const Bytes &data) {
  Bytes body;
  for (size_t at = 0; at < data.size() || at == 0; at += 4096) {
    put32(body, 0);
    size_t n = std::min<size_t>(4096, data.size() - at);
    body.insert(body.end(), data.begin() + long(at),
                data.begin() + long(at + n));
    if (data.empty())
      break;
  }
  Bytes out;
  put32(out, 0);
  put32(out, uint32_t(body.size()));
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes zlib_of(const Bytes &in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, in.data(), uLong(in.size())), Z_OK);
  out.resize(n);
  return out;
}

// What a loader points at: the setup program (stored in a header block by the
// loader), the setup data and the file data.
struct InnoParts {
  Bytes program;
  Bytes setup_data;
  Bytes file_data;
};

inline Bytes wrap_table_at_0x30(const InnoParts &p);

struct File {
  std::string name;
  Bytes data;
};

struct Builder {
  uint32_t version = 111; // 5.5.7 (u)
  std::string version_text = "Inno Setup Setup Data (5.5.7) (u)";
  std::vector<File> files;
  Bytes compiled_code = text("CODE");
  uint32_t file_count_override = 0xFFFFFFFF;
  bool corrupt_chunk = false;

  Bytes program = text("PROGRAM BYTES");

  InnoParts parts() const {
    uint32_t s, a;
    uint64_t fx;
    EXPECT_EQ(inno_layout_k0(version, &s, &a, &fx), 0);
    // Setup header: strings empty, 8-bit string 3 the compiled code.
    Bytes b1;
    for (uint32_t i = 0; i < s; ++i)
      put32(b1, 0);
    for (uint32_t i = 0; i < a; ++i)
      put_string(b1, i == 3 ? compiled_code : Bytes{});
    Bytes fixed(fx, 0);
    set32(fixed, 28,
          file_count_override != 0xFFFFFFFF ? file_count_override
                                            : uint32_t(files.size()));
    set32(fixed, 32, uint32_t(files.size()));
    fixed[138] = 1; // zlib
    b1.insert(b1.end(), fixed.begin(), fixed.end());
    // File entries.
    EXPECT_EQ(inno_layout_k8(version, &s, &a, &fx), 0);
    for (size_t i = 0; i < files.size(); ++i) {
      for (uint32_t k = 0; k < s + a; ++k)
        put_string(b1, k == 1 ? utf16(files[i].name) : Bytes{});
      Bytes f(fx, 0);
      set32(f, 20, uint32_t(i));
      b1.insert(b1.end(), f.begin(), f.end());
    }
    // Two empty blob lists, then the zlib blob of 5 bytes.
    put32(b1, 0);
    put32(b1, 0);
    put32(b1, 5);
    Bytes blob = text("BLOB!");
    b1.insert(b1.end(), blob.begin(), blob.end());
    // Data locations: one solid zlib chunk holding every file.
    Bytes all;
    for (const File &f : files)
      all.insert(all.end(), f.data.begin(), f.data.end());
    Bytes chunk = zlib_of(all);
    if (corrupt_chunk)
      chunk[0] ^= 0xFF; // a zlib header no decoder takes
    EXPECT_EQ(inno_layout_k9(version, &s, &a, &fx), 0);
    Bytes b2;
    uint64_t at = 0;
    for (const File &f : files) {
      Bytes d(fx, 0);
      set32(d, 8, 0);
      set64(d, 12, at);
      set64(d, 20, f.data.size());
      set64(d, 28, chunk.size());
      d[72] = 0x80; // compressed
      at += f.data.size();
      b2.insert(b2.end(), d.begin(), d.end());
    }
    InnoParts p;
    Bytes vs(64, 0);
    std::memcpy(vs.data(), version_text.data(), version_text.size());
    p.setup_data = vs;
    Bytes h1 = stored_block(b1), h2 = stored_block(b2);
    p.setup_data.insert(p.setup_data.end(), h1.begin(), h1.end());
    p.setup_data.insert(p.setup_data.end(), h2.begin(), h2.end());
    p.file_data = {'z', 'l', 'b', 0x1A};
    p.file_data.insert(p.file_data.end(), chunk.begin(), chunk.end());
    p.program = program;
    return p;
  }

  Bytes build() const { return wrap_table_at_0x30(parts()); }
};

// The old loader form: "Inno" at 0x30, the table offset and its complement,
// then an "rDlPtS07" table, the stored setup program, the setup data and the
// file data in that order.
inline Bytes wrap_table_at_0x30(const InnoParts &p) {
  Bytes out(0x80, 0);
  std::memcpy(out.data() + 0x30, "Inno", 4);
  set32(out, 0x34, 0x40);
  set32(out, 0x38, ~0x40u);
  const uint8_t sig[12] = {'r', 'D', 'l',  'P',  't',  'S',
                           '0', '7', 0x87, 0x65, 0x56, 0x78};
  std::memcpy(out.data() + 0x40, sig, 12);
  Bytes prog_block = stored_block(p.program);
  set32(out, 0x40 + 16, uint32_t(out.size()));
  set32(out, 0x40 + 20, uint32_t(p.program.size()));
  out.insert(out.end(), prog_block.begin(), prog_block.end());
  set32(out, 0x40 + 28, uint32_t(out.size()));
  out.insert(out.end(), p.setup_data.begin(), p.setup_data.end());
  set32(out, 0x40 + 32, uint32_t(out.size()));
  out.insert(out.end(), p.file_data.begin(), p.file_data.end());
  return out;
}

} // namespace ulmtest::inno
