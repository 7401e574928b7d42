// Writes bit streams most significant bit first, as the LHA-family
// decoders read them; tests build hand-made streams with it.
#pragma once

#include <cstdint>
#include <vector>

namespace ulmtest {

class MsbWriter {
public:
    void put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++n_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = out_;
        if (n_) b.push_back(static_cast<uint8_t>(acc_ << (8 - n_)));
        return b;
    }

private:
    std::vector<uint8_t> out_;
    uint8_t acc_ = 0;
    uint32_t n_ = 0;
};

}  // namespace ulmtest
