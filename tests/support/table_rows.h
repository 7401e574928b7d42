// The rows of a table a fixture script wrote (make.sh): a row a line, its
// fields parted by single spaces; empty lines are passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulmtest {

inline std::vector<std::vector<std::string>> table_rows(const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::vector<std::string>> rows;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.empty()) continue;
        std::vector<std::string> fields;
        for (size_t k = 0; k <= line.size();) {
            size_t sp = line.find(' ', k);
            if (sp == std::string::npos) sp = line.size();
            fields.push_back(line.substr(k, sp - k));
            k = sp + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

}  // namespace ulmtest
