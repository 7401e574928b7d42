// A small compound-file writer for tests: builds version 3 (512-byte
// sectors) or version 4 (4096-byte sectors) files from a list of directory
// entries given field by field, so tests can make files no tool writes
// (bad links, shared children, cycles, odd names, long DIFAT chains) by
// setting or patching the fields afterwards.
//
// Layout: header, FAT sectors, DIFAT sectors, directory, mini-FAT,
// mini-stream, then each FAT-stored stream. Streams of the root's children
// below 4096 bytes go to the mini-stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ulmtest {

// Builds a complete compound-file image in memory from a flat list of directory entries. Callers
// append entries, link them by index through left, right and child, and then build() turns stream
// bytes into sector chains and writes the header, tables and directory. The build stores each
// stream's start and size back into its entry and records where the directory begins, so offsets
// into the directory hold only after it. Links are written as given, without checks, which lets a
// test describe a broken tree.
struct CfbEntry {
    std::vector<uint16_t> units;  // the name, without its terminator
    uint8_t type = 2;             // 1 storage, 2 stream, 5 root
    // Indexes into the writer's entry list; -1 means no link and is written as 0xFFFFFFFF.
    int32_t left = -1, right = -1, child = -1;
    std::vector<uint8_t> data;    // stream bytes
    uint8_t clsid[16] = {};
    // Filled by the writer; tests may patch the image afterwards.
    uint32_t start = 0, size = 0;

    static CfbEntry stream(const std::string& name, std::vector<uint8_t> bytes) {
        CfbEntry e;
        e.units.assign(name.begin(), name.end());
        e.type = 2;
        e.data = std::move(bytes);
        return e;
    }
    static CfbEntry storage(const std::string& name, int32_t child) {
        CfbEntry e;
        e.units.assign(name.begin(), name.end());
        e.type = 1;
        e.child = child;
        return e;
    }
};

inline const uint8_t kMsiPackageClsid[16] = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

class CfbWriter {
public:
    // The shift sets the sector size: 9 gives 512 bytes, 12 gives 4096. Only 12 makes build()
    // write a version 4 header.
    explicit CfbWriter(uint32_t shift = 9) : shift_(shift), ss_(1u << shift) {
        CfbEntry root;
        root.units = {'R', 'o', 'o', 't', ' ', 'E', 'n', 't', 'r', 'y'};
        root.type = 5;
        std::memcpy(root.clsid, kMsiPackageClsid, 16);
        entries.push_back(root);
    }

    std::vector<CfbEntry> entries;  // entries[0] is the root

    // The returned index is the number that left, right and child links take.
    int32_t add(CfbEntry e) {
        entries.push_back(std::move(e));
        return static_cast<int32_t>(entries.size() - 1);
    }

    // Links entries 1..n-1 (those named) as a right-leaning chain under the
    // root: root.child = first, each right = the next.
    void chain_under_root(const std::vector<int32_t>& dids) {
        // An empty list leaves the root's child as it was.
        if (dids.empty()) return;
        entries[0].child = dids[0];
        for (size_t i = 0; i + 1 < dids.size(); ++i) entries[dids[i]].right = dids[i + 1];
    }

    // Counts all sectors before assigning any, because the FAT comes first in the file yet its
    // length depends on everything behind it.
    std::vector<uint8_t> build() {
        const uint32_t per = ss_ / 4;
        // The mini-stream and the FAT-stored streams.
        std::vector<uint8_t> mini;
        std::vector<int32_t> minifat;
        std::vector<size_t> big;
        for (size_t i = 1; i < entries.size(); ++i) {
            CfbEntry& e = entries[i];
            if (e.type != 2) continue;
            e.size = static_cast<uint32_t>(e.data.size());
            // An empty stream takes no sector, so its start is the end-of-chain mark.
            if (e.data.empty()) {
                e.start = 0xFFFFFFFEu;
            } else if (e.data.size() < 4096) {
                // The padding below keeps the mini-stream a multiple of 64, so this division is
                // exact. With 64 bytes already there, a 100-byte stream gets first = 1 and n = 2,
                // and adds the links 2 and -2.
                uint32_t first = static_cast<uint32_t>(mini.size() / 64);
                uint32_t n = static_cast<uint32_t>((e.data.size() + 63) / 64);
                for (uint32_t k = 0; k < n; ++k) minifat.push_back(k + 1 < n ? int32_t(first + k + 1) : -2);
                mini.insert(mini.end(), e.data.begin(), e.data.end());
                mini.resize((first + n) * 64, 0);
                e.start = first;
            } else {
                // Its start must wait until the tables, directory and mini-stream have taken their
                // sectors.
                big.push_back(i);
            }
        }
        const uint32_t dir_sectors = static_cast<uint32_t>((entries.size() * 128 + ss_ - 1) / ss_);
        const uint32_t minifat_sectors = static_cast<uint32_t>((minifat.size() * 4 + ss_ - 1) / ss_);
        const uint32_t mini_sectors = static_cast<uint32_t>((mini.size() + ss_ - 1) / ss_);
        uint64_t content = dir_sectors + minifat_sectors + mini_sectors;
        for (size_t i : big) content += (entries[i].data.size() + ss_ - 1) / ss_;
        uint32_t nfat = 1, ndifat = 0;
        // The FAT also maps its own and the DIFAT's sectors, so its size is raised until it fits.
        // With 128 links per sector and 128 content sectors, one FAT sector makes 129 in total and
        // needs two; two make 130, which still fit. The count only grows.
        for (;;) {
            // The header lists 109 FAT sectors; each DIFAT sector adds per - 1, rounded up. With
            // per = 128, 110 FAT sectors need one DIFAT sector and 237 need two.
            ndifat = nfat > 109 ? (nfat - 109 + per - 2) / (per - 1) : 0;
            uint64_t total = content + nfat + ndifat;
            uint32_t need = static_cast<uint32_t>((total + per - 1) / per);
            if (need <= nfat) break;
            nfat = need;
        }
        std::vector<int32_t> fat;
        // Appends a chain of n consecutive sectors and returns its first number: with one link in
        // the FAT, run(3) returns 1 and adds 2, 3 and -2. Later copies rely on the sectors being
        // consecutive.
        auto run = [&](uint32_t n) {
            uint32_t first = static_cast<uint32_t>(fat.size());
            for (uint32_t k = 0; k < n; ++k) fat.push_back(k + 1 < n ? int32_t(first + k + 1) : -2);
            return first;
        };
        std::vector<uint32_t> fat_secs, difat_secs;
        for (uint32_t k = 0; k < nfat; ++k) {
            fat_secs.push_back(static_cast<uint32_t>(fat.size()));
            // FAT and DIFAT sectors are marked with -3 and -4 instead of being chained.
            fat.push_back(-3);
        }
        for (uint32_t k = 0; k < ndifat; ++k) {
            difat_secs.push_back(static_cast<uint32_t>(fat.size()));
            fat.push_back(-4);
        }
        dir_start = run(dir_sectors);
        // run(0) would return the number of the next chain's first sector, so an absent part gets
        // the end-of-chain mark instead.
        uint32_t minifat_start = minifat_sectors ? run(minifat_sectors) : 0xFFFFFFFEu;
        uint32_t mini_start = mini_sectors ? run(mini_sectors) : 0xFFFFFFFEu;
        // The root entry's start and size describe the mini-stream.
        entries[0].start = mini_start;
        entries[0].size = static_cast<uint32_t>(mini.size());
        for (size_t i : big) {
            entries[i].start = run(static_cast<uint32_t>((entries[i].data.size() + ss_ - 1) / ss_));
        }
        // Taken before the padding, since the free links added next have no sectors in the image.
        const uint32_t sectors = static_cast<uint32_t>(fat.size());
        fat.resize(uint64_t(nfat) * per, -1);

        // The extra sector is the header's, which fills a whole sector even at 4096 bytes.
        std::vector<uint8_t> img(uint64_t(sectors + 1) * ss_, 0);
        uint8_t* h = img.data();
        const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(h, sig, 8);
        put16(h + 24, 0x3E);
        put16(h + 26, shift_ == 12 ? 4 : 3);
        put16(h + 28, 0xFFFE);
        put16(h + 30, static_cast<uint16_t>(shift_));
        put16(h + 32, 6);
        // Version 3 leaves the directory sector count at zero.
        put32(h + 40, shift_ == 12 ? dir_sectors : 0);
        put32(h + 44, nfat);
        put32(h + 48, dir_start);
        put32(h + 56, 4096);
        put32(h + 60, minifat_start);
        put32(h + 64, minifat_sectors);
        put32(h + 68, ndifat ? difat_secs[0] : 0xFFFFFFFEu);
        put32(h + 72, ndifat);
        for (uint32_t k = 0; k < 109; ++k) put32(h + 76 + 4 * k, k < nfat ? fat_secs[k] : 0xFFFFFFFFu);
        // DIFAT sectors: per - 1 entries each and the link to the next.
        for (uint32_t d = 0; d < ndifat; ++d) {
            uint8_t* p = sector(img, difat_secs[d]);
            for (uint32_t k = 0; k < per - 1; ++k) {
                uint32_t idx = 109 + d * (per - 1) + k;
                put32(p + 4 * k, idx < nfat ? fat_secs[idx] : 0xFFFFFFFFu);
            }
            put32(p + 4 * (per - 1), d + 1 < ndifat ? difat_secs[d + 1] : 0xFFFFFFFEu);
        }
        for (uint32_t k = 0; k < nfat; ++k) {
            uint8_t* p = sector(img, fat_secs[k]);
            for (uint32_t j = 0; j < per; ++j) put32(p + 4 * j, static_cast<uint32_t>(fat[k * per + j]));
        }
        for (size_t i = 0; i < entries.size(); ++i) write_entry(img.data() + entry_offset(i), entries[i]);
        // Byte offset k * 4 picks the sector and the place in it: with 512-byte sectors, link 130
        // is at byte 520, so sector 1, offset 8.
        for (size_t k = 0; k < minifat.size(); ++k)
            put32(sector(img, minifat_start + static_cast<uint32_t>(k * 4 / ss_)) + (k * 4) % ss_,
                  static_cast<uint32_t>(minifat[k]));
        // Without a mini-stream, mini_start is the end-of-chain mark and would point far outside
        // the image.
        if (mini_sectors) std::memcpy(sector(img, mini_start), mini.data(), mini.size());
        for (size_t i : big) std::memcpy(sector(img, entries[i].start), entries[i].data.data(), entries[i].data.size());
        return img;
    }

    // Where entry i lies in the image (the directory is contiguous).
    uint64_t entry_offset(size_t i) const { return uint64_t(dir_start + 1) * ss_ + 128 * i; }
    // Sector 0 follows the header, hence the + 1.
    uint64_t sector_offset(uint32_t s) const { return uint64_t(s + 1) * ss_; }
    uint32_t dir_start = 0;

    static void put16(uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    uint8_t* sector(std::vector<uint8_t>& img, uint32_t s) const { return img.data() + uint64_t(s + 1) * ss_; }

    static void write_entry(uint8_t* p, const CfbEntry& e) {
        // The name field holds 64 bytes: at most 31 units and a zero terminator. Longer names are
        // cut.
        size_t n = e.units.size() < 31 ? e.units.size() : 31;
        for (size_t i = 0; i < n; ++i) put16(p + 2 * i, e.units[i]);
        // The length is in bytes and counts the terminator, so ten units give 22 and an empty name
        // gives 2.
        put16(p + 64, static_cast<uint16_t>((n + 1) * 2));
        p[66] = e.type;
        p[67] = 1;
        put32(p + 68, static_cast<uint32_t>(e.left));
        put32(p + 72, static_cast<uint32_t>(e.right));
        put32(p + 76, static_cast<uint32_t>(e.child));
        std::memcpy(p + 80, e.clsid, 16);
        put32(p + 116, e.start);
        put32(p + 120, e.size);
    }

    uint32_t shift_, ss_;
};

}  // namespace ulmtest
