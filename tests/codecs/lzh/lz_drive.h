// Runs an LHA-family decoder over input handed in pieces, collecting what it
// writes, as a reader would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codecs/lzh/lz_frame.h"

namespace ulmtest {

// Input goes in pieces of `piece` bytes; answers the decoder's last status.
template <class D, class Step>
PumpStatus drive(D* d, Step step, const std::vector<uint8_t>& input, std::vector<uint8_t>* out,
                 size_t piece = SIZE_MAX) {
    std::vector<uint8_t> held;
    size_t fed = 0;
    lz_input_t in{nullptr, nullptr, 0};
    auto refill = [&] {
        held.assign(in.next ? in.next : held.data(), in.next ? in.end : held.data());
        size_t n = std::min(piece, input.size() - fed);
        held.insert(held.end(), input.begin() + fed, input.begin() + fed + n);
        fed += n;
        in = {held.data(), held.data() + held.size(), static_cast<uint8_t>(fed == input.size())};
    };
    refill();
    for (int guard = 0; guard < 1000000; ++guard) {
        PumpStatus st = step(d, &in);
        if (st == PumpStatus::NeedsInput) {
            if (in.final) return PumpStatus::Truncated;
            refill();
            continue;
        }
        out->insert(out->end(), lz_output_data(&d->out), lz_output_data(&d->out) + lz_output_ready(&d->out));
        lz_output_drained(&d->out);
        if (st != PumpStatus::NeedsOutput) return st;
    }
    return PumpStatus::BadData;
}

}  // namespace ulmtest
