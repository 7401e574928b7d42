// Builds cabinets from parts, for the cases no tool makes: hostile headers,
// odd folder tables, and large LZX folders made of uncompressed LZX blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cabtest {

struct BFile {
    std::string name;
    uint32_t size;
    uint32_t offset;  // in the folder's bytes
    uint16_t folder;
};

struct BBlock {
    std::vector<uint8_t> stored;
    uint16_t size;  // uncompressed bytes
};

struct BFolder {
    uint16_t type;
    std::vector<BBlock> blocks;
    int32_t block_count = -1;  // the count written; -1 for the real one
};

struct BOptions {
    int32_t folder_count = -1;  // the count written in the header; -1 for the real one
    int32_t file_count = -1;
};

std::vector<uint8_t> build_cab(const std::vector<BFolder>& folders, const std::vector<BFile>& files,
                               const BOptions& opt = {});

// A stored folder: blocks of at most 32,768 bytes.
BFolder stored_folder(const std::vector<uint8_t>& data);
// An LZX folder (window 2^21) whose stream is one uncompressed LZX block cut
// into data blocks of 32,768 bytes.
BFolder lzx_raw_folder(const std::vector<uint8_t>& data);

// An MSZIP folder made with zlib: per block "CK" and a raw deflate stream
// that ends with the block, with the previous 32 KiB as its dictionary.
BFolder mszip_folder(const std::vector<uint8_t>& data);

// Files laid end to end over a folder: sizes given, names "f0", "f1", ...
std::vector<BFile> files_over(const std::vector<uint32_t>& sizes, uint16_t folder = 0, uint32_t first_offset = 0);

std::vector<uint8_t> pattern(size_t n, uint32_t seed);

}  // namespace cabtest
