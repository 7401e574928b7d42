// Writes Squid cache objects for the tests: the proxy writes them only
// while it serves, so the records are put together here.
#pragma once

#include <cstdint>
#include <string>

#include "support/bytes.h"

namespace ulmtest::squid {

inline void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline void record(Bytes& b, uint8_t type, const Bytes& value) {
    b.push_back(type);
    put_le32(b, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

// A cache object: the key, the URL (NUL-terminated), the object size, then
// the stored reply header and the body.
inline Bytes object(const std::string& url, const std::string& body, bool with_url = true,
                    const std::string& reply = "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 12:00:00 GMT\r\n"
                                               "Content-Type: application/octet-stream\r\n\r\n") {
    Bytes recs;
    record(recs, 3, Bytes(16, 0xAB));
    if (with_url) {
        Bytes u = bytes_of(url);
        u.push_back(0);
        record(recs, 4, u);
    }
    record(recs, 10, Bytes(8, 0));
    Bytes b{3};
    put_le32(b, static_cast<uint32_t>(5 + recs.size()));
    b.insert(b.end(), recs.begin(), recs.end());
    const Bytes r = bytes_of(reply + body);
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

}  // namespace ulmtest::squid
