// zlib's inflater, libbz2's decompressor, the LZMA SDK's decoders and
// libbrotlidec are driven from their adapters in src/codecs/ only
// (zlib_pump, bzip2_pump, lzma_sdk, lzma_sdk_ppmd, brotli_pump): a reader that calls a library itself grows its
// own needs-input/needs-output loop and its own reading of the library's
// codes. So no other file may see a library at all: not through a header of
// its own, not through an adapter's header (they declare their own records
// and statuses only), not through any header further down; and no other
// file names a library's calls, types or codes, which is what a file that
// declared them itself would have to do.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/source_tree.h"

namespace {

struct Library {
    const char* name;
    bool (*header)(const std::string& include);
    // The files that may see it: the adapter's sources and private headers.
    std::set<std::string> adapter;
    // The stems its names start with, a quick sieve before `names` (a
    // regular expression per identifier of the tree is slow under the
    // sanitizers).
    std::vector<std::string> stems;
    // Its calls (as "name(") and its types and codes, matched against whole
    // identifiers (SourceFile::names).
    std::regex names;

    bool named_by(const std::string& id) const {
        for (const std::string& stem : stems)
            if (id.compare(0, stem.size(), stem) == 0) return std::regex_match(id, names);
        return false;
    }
};

bool zlib_header(const std::string& h) { return h == "zlib.h" || h == "zconf.h"; }
bool bzip2_header(const std::string& h) { return h == "bzlib.h"; }
bool brotli_header(const std::string& h) { return h.compare(0, 7, "brotli/") == 0; }
// The SDK's headers are found on the include path, quoted or not.
bool sdk_header(const std::string& h) {
    static const std::regex names(R"((7z\w*|Lzma\w*|Ppmd\w*|Bra\w*|CpuArch|Compiler|Precomp)\.h)");
    return std::regex_match(h, names);
}

const std::vector<Library>& libraries() {
    static const std::vector<Library> libs = {
        {"zlib", zlib_header, {"codecs/zlib_pump.cpp"},
         {"inflate", "deflate", "zlibVersion", "zError", "compress", "uncompress", "crc32", "adler32", "gz",
          "z_stream", "Bytef", "uInt", "uLong", "voidpf", "Z_", "ZLIB_"},
         std::regex(R"((inflate([A-Z]\w*)?|deflate([A-Z]\w*)?|zlibVersion|zError|compress2?|uncompress2?|)"
                    R"(crc32(_combine\w*)?|adler32(_combine\w*)?|gz(open|dopen|read|write|close|gets|puts|getc|)"
                    R"(ungetc|printf|flush|seek|tell|rewind|eof|error|clearerr|buffer|direct|fread|fwrite))\()"
                    R"(|z_stream|z_streamp|gz_header|gz_headerp|gzFile|Bytef|uInt|uLong|uLongf|voidpf|)"
                    R"(Z_[A-Z][A-Z0-9_]*|ZLIB_VERSION|ZLIB_VERNUM)")},
        {"libbz2", bzip2_header, {"codecs/bzip2_pump.cpp", "codecs/bzip2_alloc.cpp", "codecs/bzip2_alloc.h"},
         {"BZ2_", "bz_stream", "BZFILE", "BZ_"},
         std::regex(R"(BZ2_\w+|bz_stream|BZFILE|BZ_[A-Z][A-Z0-9_]*)")},
        {"the LZMA SDK", sdk_header, {"codecs/lzma_sdk.cpp", "codecs/lzma_sdk_ppmd.cpp", "codecs/lzma_sdk_alloc.h"},
         {"Lzma", "Ppmd", "CPpmd", "CLzma", "ELzma", "ISzAlloc", "IByte", "ISeqInStream", "SRes", "SizeT", "Byte",
          "UInt", "Int", "BoolInt", "SZ_", "LZMA", "z7_", "x86_", "ARM", "PPC", "SPARC", "IA64"},
         std::regex(R"(Lzma2?(Dec|Enc)_\w+|LzmaProps_\w+|Ppmd[0-9]\w*|CPpmd\w*|CLzma\w*|ELzma\w*|ISzAlloc\w*|)"
                    R"(IByteIn\w*|IByteOut\w*|ISeqInStream\w*|SRes|SizeT|Byte|UInt(16|32|64)|Int(16|32|64)|BoolInt|)"
                    R"(SZ_[A-Z0-9_]+|LZMA_[A-Z0-9_]+|LZMA2_\w+|z7_\w+|)"
                    R"((x86|ARM|ARMT|ARM64|PPC|SPARC|IA64)_Convert\w*)")},
        {"libbrotlidec", brotli_header, {"codecs/brotli_pump.cpp"},
         {"BrotliDecoder", "BrotliEncoder", "BrotliShared", "BrotliGet", "BROTLI_", "brotli_"},
         std::regex(R"(Brotli(Decoder|Encoder|Shared|Get)\w*|BROTLI_[A-Z0-9_]+|brotli_(alloc|free)_func)")},
    };
    return libs;
}

TEST(LibraryGlue, OnlyTheAdaptersSeeTheLibraries) {
    ASSERT_FALSE(ulmtest::source_tree().empty()) << ulmtest::source_root();
    for (const auto& [rel, file] : ulmtest::source_tree()) {
        const std::set<std::string> reached = ulmtest::include_closure(rel);
        for (const Library& lib : libraries()) {
            if (lib.adapter.count(rel)) continue;
            const std::vector<std::string> seen = ulmtest::external_includes(reached, lib.header);
            EXPECT_TRUE(seen.empty()) << rel << " sees " << lib.name << " through " << testing::PrintToString(seen);
        }
    }
}

TEST(LibraryGlue, NoOtherFileNamesALibrarysCallsTypesOrCodes) {
    // Each identifier once, with the files that use it.
    std::map<std::string, std::vector<std::string>> users;
    for (const auto& [rel, file] : ulmtest::source_tree())
        for (const std::string& name : file.names) users[name].push_back(rel);
    for (const Library& lib : libraries())
        for (const auto& [name, files] : users) {
            if (!lib.named_by(name)) continue;
            for (const std::string& rel : files)
                EXPECT_TRUE(lib.adapter.count(rel)) << rel << " names " << lib.name << "'s " << name;
        }
}

// The names catch a library's codes and calls, and spare the module's own
// names that share a stem with them.
TEST(LibraryGlue, TheNamesCatchTheLibrariesAndSpareOurOwn) {
    auto caught = [](const Library& lib, std::initializer_list<const char*> names) {
        std::vector<std::string> hits;
        for (const char* n : names)
            if (lib.named_by(n)) hits.push_back(n);
        return hits;
    };
    const Library& zlib = libraries()[0];
    const Library& sdk = libraries()[2];
    EXPECT_EQ(caught(zlib, {"Z_BUF_ERROR", "inflateReset2(", "inflate(", "z_stream", "inflate", "inflate_create(",
                            "crc32_update(", "ZLIB_FRAMING_RAW", "gzr_read("}),
              (std::vector<std::string>{"Z_BUF_ERROR", "inflateReset2(", "inflate(", "z_stream"}));
    EXPECT_EQ(caught(sdk, {"Ppmd7a_DecodeSymbol", "SRes", "SZ_OK", "CLzmaDec", "PpmdH", "ByteCursor", "LzmaPump",
                           "LzmaProps", "NSIS_LZMA_DICT_CAP"}),
              (std::vector<std::string>{"Ppmd7a_DecodeSymbol", "SRes", "SZ_OK", "CLzmaDec"}));
    EXPECT_TRUE(sdk_header("LzmaDec.h") && sdk_header("7zTypes.h") && !sdk_header("lzma_sdk.h"));
    const Library& brotli = libraries()[3];
    EXPECT_EQ(caught(brotli, {"BrotliDecoderDecompressStream", "BROTLI_DECODER_RESULT_ERROR", "brotli_alloc_func",
                              "BrotliPump", "brotli_pump_run", "strm_brotli_init"}),
              (std::vector<std::string>{"BrotliDecoderDecompressStream", "BROTLI_DECODER_RESULT_ERROR",
                                        "brotli_alloc_func"}));
    EXPECT_TRUE(brotli_header("brotli/decode.h") && !brotli_header("codecs/brotli_pump.h"));
}

}  // namespace
