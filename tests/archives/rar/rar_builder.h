// Test-side RAR writers: format 1.5-4.x archives around given packed bytes,
// format 5.0 headers, and a RAR 2.0 bit-stream writer (LZ and audio blocks)
// for data no sample holds. Each writer keeps the plain bytes its stream
// decodes to, so a test can compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rartest {

using Bytes = std::vector<uint8_t>;

uint32_t crc32_of(const Bytes& b);

struct Rar3Entry {
    std::string name;
    Bytes packed;
    uint64_t unpacked = 0;
    uint32_t crc = 0;
    uint8_t unpack_version = 20;
    uint8_t method = '0';
    uint16_t flags = 0x8000;  // long block
    uint8_t type = 0x74;      // file header
};

// "Rar!" 1A 07 00, a main header with main_flags, the entries, an end block.
Bytes rar3_archive(const std::vector<Rar3Entry>& entries, uint16_t main_flags = 0, bool end_block = true);
// One file header (with its packed bytes behind).
Bytes rar3_entry(const Rar3Entry& e);
// A stored entry of the given bytes.
Rar3Entry rar3_stored(const std::string& name, const Bytes& data);

// Format 5.0 pieces: the marker and main header, one header from its body
// (type and flags first), the end header.
Bytes rar5_vint(uint64_t v);
Bytes rar5_header(const Bytes& body);
Bytes rar5_start(uint64_t archive_flags = 0);
Bytes rar5_end();

// Writes a RAR 2.0 stream. Codes: 9 bits for literals, 8 for the other
// symbols of the literal alphabet, 6 for distances, 5 for repeat lengths, 9
// for audio deltas.
class Rar20Writer {
public:
    void lz_tables();
    void audio_tables(uint32_t channels);
    // A table change (symbol 269 in LZ, 256 in audio); the caller writes the
    // new tables next.
    void table_change();
    void literal(uint8_t b);
    void match(uint32_t length, uint32_t distance);     // symbols 270-297
    void short_match(uint32_t distance);               // symbols 261-268, length 2
    void repeat_last();                                // symbol 256
    void old_distance(uint32_t k, uint32_t length);    // symbols 257-260, k = 1..4
    void audio_byte(uint8_t b);
    // The stream so far, padded to whole bytes with `pad` zero bytes more.
    Bytes finish(uint32_t pad = 0);
    const Bytes& plain() const { return plain_; }
    // The next entry of a solid run: its plain bytes start empty, the window
    // and the predictors go on.
    void next_entry();
    // Bits of an arbitrary code (for damaged data).
    void raw_bits(uint32_t v, uint32_t n) { put(v, n); }

private:
    void put(uint32_t v, uint32_t n);
    void code(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& lens, uint32_t sym);
    void copy(uint32_t length, uint32_t distance);
    void record(uint32_t length, uint32_t distance);

    Bytes out_;
    uint32_t acc_ = 0, nacc_ = 0;
    Bytes plain_;
    Bytes history_;  // everything decoded in the run
    bool audio_ = false;
    uint32_t channels_ = 1, channel_ = 0;
    std::vector<uint8_t> lit_len_, dist_len_, rep_len_, audio_len_;
    std::vector<uint32_t> lit_code_, dist_code_, rep_code_, audio_code_;
    uint32_t old_[4] = {}, old_index_ = 0, last_len_ = 0, last_dist_ = 0;
    struct Predictor {
        int32_t w[5] = {}, d[4] = {}, last_delta = 0, err[11] = {}, count = 0, last_byte = 0;
    } pred_[4];
    int32_t channel_delta_ = 0;
};

}  // namespace rartest
