// Base64 text as its writers end it (coreutils' base64: a line end after the
// padding; Python's email module: CR LF; base64.b64encode: nothing), with 0, 1
// and 2 pad characters, and blanks after the padding: the stream decompressor,
// `ulm decompress` and the Base64 file reader all take the whole text. A byte
// after the padding that is no line end or blank is no part of the text: the
// stream leaves it unread, decompress fails, the file reader answers damage.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/module_env.h"
#include "support/shell.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Ending {
    const char* what;
    const char* file;    // in stream/: "pad<N>-<file>.b64"
    const char* extra;   // appended to the tool's text
    uint64_t unread;     // bytes of it that belong to no text: 0 for a whole one
    bool padded_only;    // text without padding has no end for a byte to stand behind
};

const Ending kEndings[] = {
    {"LF", "lf", "", 0, false},
    {"CR LF", "crlf", "", 0, false},
    {"none", "none", "", 0, false},
    {"blanks and line ends", "lf", " \t\r\n \n", 0, false},
    {"blanks, no line end", "none", "  ", 0, false},
    {"a letter", "lf", "x", 1, true},
    {"a letter behind blanks", "lf", " \nx\n", 2, true},
    {"another '='", "none", "=", 1, true},
};

// The bytes each pad count stands for: the first 57, 59 and 58 bytes of
// plain.bin (see stream/make.sh).
Bytes plain_for(int pad) {
    const Bytes plain = ulmtest::fixture_bytes("stream/plain.bin");
    const size_t n = pad == 0 ? 57 : pad == 1 ? 59 : 58;
    return Bytes(plain.begin(), plain.begin() + static_cast<long>(n));
}

Bytes text_of(int pad, const Ending& e) {
    Bytes t = ulmtest::fixture_bytes("stream/pad" + std::to_string(pad) + "-" + e.file + ".b64");
    EXPECT_FALSE(t.empty());
    t.insert(t.end(), e.extra, e.extra + std::strlen(e.extra));
    return t;
}

class Base64Endings : public ulmtest::ModuleTest {
protected:
    // Through the stream operations, in_step bytes a call: what came out,
    // how much was taken, and the last answer.
    struct Streamed {
        Bytes out;
        uint64_t taken = 0;
        int rc = 0;
    };
    Streamed stream(const Bytes& in, uint64_t in_step) {
        Streamed r;
        int err = 0;
        strm_t* s = api()->stream_open(inst(), host().core(), host().handle(), 5, &err);
        EXPECT_NE(s, nullptr);
        if (!s) return r;
        uint8_t window[256];
        for (int guard = 0; guard < 100000; ++guard) {
            const uint64_t feed = std::min<uint64_t>(in_step, in.size() - r.taken);
            strm_bufs_t b{in.data() + r.taken, feed, window, sizeof window};
            uint64_t used = 0, made = 0;
            r.rc = api()->stream_process(s, &b, &used, &made, &err);
            r.taken += used;
            r.out.insert(r.out.end(), window, window + made);
            if (r.rc < 0 || (r.rc == 1 && (r.taken == in.size() || used == 0))) break;
            if (r.rc == 2 && r.taken == in.size()) break;
        }
        api()->stream_close(s);
        return r;
    }
};

TEST_F(Base64Endings, ThroughTheStreamTheDecompressCommandAndTheFileReader) {
    const std::string cli = ulmtest::cli_path();
    const std::string dir = ulmtest::temp_dir();
    for (int pad = 0; pad <= 2; ++pad) {
        const Bytes want = plain_for(pad);
        for (const Ending& e : kEndings) {
            if (e.padded_only && pad == 0) continue;
            SCOPED_TRACE(testing::Message() << pad << " pad, " << e.what);
            const Bytes in = text_of(pad, e);
            // The stream takes the text and what closes it, fed whole or a
            // byte at a time, and leaves the stray byte and what follows.
            for (uint64_t step : {~uint64_t{0}, uint64_t{1}}) {
                const Streamed r = stream(in, step);
                EXPECT_EQ(r.rc, 1) << step << " a call";
                EXPECT_TRUE(r.out == want) << step << " a call";
                EXPECT_EQ(r.taken, in.size() - e.unread) << step << " a call";
            }

            int err = 0;
            arc_handle_t* h = open_bytes(in, ARCTYPE_BASE64, &err, "in.b64");
            ASSERT_NE(h, nullptr) << err;
            auto all = extract_all(h);
            close(h);
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].rc, e.unread ? ARCERR_BAD_DATA : ARCERR_OK);
            EXPECT_TRUE(all[0].bytes == want);

            if (cli.empty()) continue;
            ulmtest::write_file(dir + "/in.b64", in);
            std::remove((dir + "/out").c_str());
            const int st = std::system((cli + " decompress base64 '" + dir + "/in.b64' '" + dir + "/out' 2>/dev/null").c_str());
            EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, e.unread ? 1 : 0);
            if (!e.unread) EXPECT_TRUE(ulmtest::read_file(dir + "/out") == want);
        }
    }
}

}  // namespace
