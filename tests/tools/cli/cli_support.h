// Shared by the command-line tests: small TAR archives built in the test,
// with any name bytes, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest::cli {

// A command-line test: skipped without the built command line, with a
// fresh folder of its own in dir_.
class CliInFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (cli_path().empty()) GTEST_SKIP() << "ulm-cli is not built";
        dir_ = temp_dir();
    }
    std::string dir_;
};

struct TarMember {
    std::string name;  // raw bytes, at most 100
    std::string data;
    char type = '0';   // '5' a folder, '2' a symbolic link
    std::string link;  // the link's target
};

// A ustar archive: one 512-byte header per member, its data padded to 512,
// and the two zero blocks of the end.
inline std::vector<uint8_t> make_tar(const std::vector<TarMember>& members) {
    std::vector<uint8_t> out;
    for (const TarMember& m : members) {
        uint8_t h[512] = {};
        auto put = [&h](size_t at, const std::string& s) {
            for (size_t k = 0; k < s.size(); ++k) h[at + k] = static_cast<uint8_t>(s[k]);
        };
        auto octal = [&put](size_t at, size_t width, uint64_t v) {
            char b[24];
            std::snprintf(b, sizeof b, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
            put(at, b);
        };
        put(0, m.name.substr(0, 100));
        octal(100, 8, 0644);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, m.data.size());
        octal(136, 12, 1700000000);
        h[156] = static_cast<uint8_t>(m.type);
        put(157, m.link.substr(0, 100));
        put(257, std::string("ustar\0" "00", 8));
        for (size_t k = 148; k < 156; ++k) h[k] = ' ';
        unsigned sum = 0;
        for (uint8_t b : h) sum += b;
        char c[8];
        std::snprintf(c, sizeof c, "%06o", sum);
        put(148, std::string(c, 6) + std::string("\0 ", 2));
        out.insert(out.end(), h, h + 512);
        out.insert(out.end(), m.data.begin(), m.data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    out.resize(out.size() + 1024, 0);
    return out;
}

inline std::string write_tar(const std::string& dir, const std::string& file, const std::vector<TarMember>& m) {
    std::string path = dir + "/" + file;
    write_file(path, make_tar(m));
    return path;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline bool is_folder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::string text_of(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

inline int64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The files below dir, as relative paths, sorted (find's view).
inline std::string files_below(const std::string& dir) {
    std::vector<uint8_t> b = tool_output("cd '" + dir + "' && find . -type f | LC_ALL=C sort");
    return std::string(b.begin(), b.end());
}

}  // namespace ulmtest::cli
