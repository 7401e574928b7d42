#include "mail/mime/mime_headers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"
#include "support/direct_host.h"

namespace {

using ulmtest::bytes_of;

class MimeHeaders : public ulmtest::DirectTest {
protected:
    host_file_t* file(const std::string& s) {
        auto* f = host_.open_memory(bytes_of(s));
        files_.push_back(f);
        return f;
    }
    void TearDown() override {
        for (auto* f : files_) host_.close(f);
        DirectTest::TearDown();
    }
    int detect(const std::string& s) { return mime_detect(file(s), 0, &ctx_) == FileProbeAnswer::Yes ? 1 : 0; }

    struct Parsed {
        uint32_t status = 0;
        MimeParseNotes notes;
        std::string copy;
        mime_header_rec_t rec{};
        int64_t pos = -1;
        std::string value(const mime_value_t& v) const { return v.text ? std::string(v.text, v.length) : "<none>"; }
    };
    Parsed parse(const std::string& s, const char* boundary = nullptr) {
        Parsed p;
        MailInput in(file(s), s.size(), true, &ctx_);
        uint32_t len = 0;
        char* c = mime_parse_headers(&ctx_, &in, &p.rec, &len, &p.status, boundary, &p.notes);
        if (c) p.copy.assign(c, len);
        // Values point into the copy; keep them readable by re-pointing.
        auto fix = [&](mime_value_t& v) {
            if (v.text) v.text = p.copy.data() + (v.text - c);
        };
        for (mime_value_t* v = &p.rec.boundary; v <= &p.rec.mime_version; ++v) fix(*v);
        p.pos = in.tell();
        host_free(c, &ctx_);
        copies_.push_back(p.copy);
        return p;
    }

private:
    std::vector<ulmhost::HostFile*> files_;
    std::vector<std::string> copies_;
};

TEST_F(MimeHeaders, DetectorScoresFieldsAndRejectsLookAlikes) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        // Three weak fields after blank lines: accepted at the end of the third.
        {"\n\r\n  Received: from x\nFrom: a@b\nSubject: hi\nbody\n", 1},
        {"Received: from x\nFrom: a@b\n", 0},  // score 2 only
        {"Content-Type: text/plain\n", 1},
        {"URI: sip:x\nContent-Type: text/plain\n", 0},
        {"Call-ID: 1\nCSeq: 2 INVITE\nFrom: a\nTo: b\nSubject: x\nReceived: y\n", 0},
        {"Call-ID: 1\nContent-Type: application/sdp\nCSeq: 2 INVITE\n", 1},
        {"RCS file: x,v\nContent-Type: text/plain\n", 0},
        {"STRUCTURE,1,2,3\nContent-Type: text/plain\n", 0},
        {"STRUCTURE,a\nContent-Type: text/plain\n", 1},
        // A CRLF blank line before the score passes 2 rejects; LF only does not.
        {"From: a\r\n\r\nSubject: b\r\nDate: c\r\n", 0},
        {"From: a\n\nSubject: b\nDate: c\n", 1},
        // A line of a TAB only is a folded line of nothing, no blank line.
        {"From: a\r\n\t\r\nSubject: b\r\nDate: c\r\n", 1},
        {"Date: a\nDate: b\nDate: c\nDate: d\n", 0},  // counted once
        {"MIME-Version: 1.0\nMessage-Id: <x>\n", 1},
        {"", 0},
        {" \n\t\r\n", 0},
        // Content-language after Content-Type may lower the score; it stops at 0.
        {"Content-language: en\nContent-Type: text/plain\nContent-language: de\nFrom: a\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.text), c.want) << c.text;
}

TEST_F(MimeHeaders, DetectorWindowMovesButNotForever) {
    // A header whose deciding field lies past the first 2 KiB window.
    std::string s = "Received: from a\n";
    while (s.size() < 3000) s += "X-Filler: " + std::string(60, 'x') + "\n";
    EXPECT_EQ(detect(s + "Subject: s\nDate: d\n"), 1);
    // Past 16 KiB nothing is decided when lines of text stood between...
    std::string far = "Received: from a\n";
    while (far.size() < 20000) far += "filler " + std::string(60, 'x') + "\n";
    EXPECT_EQ(detect(far + "Subject: s\nDate: d\n"), 0);
    // ...but a header read on as far as its fields run: a References field
    // folded over 1,000 lines before the fields that decide.
    std::string refs = "References: <0@example.org>\n";
    for (int i = 1; i < 1000; ++i) refs += " <" + std::to_string(i) + "@example.org>\n";
    EXPECT_EQ(detect(refs + "From: a\nTo: b\nSubject: s\n\nbody\n"), 1);
}

TEST_F(MimeHeaders, DetectorSeesFoldedNames) {
    EXPECT_EQ(detect("Content-Type:\n multipart/mixed; boundary=\"b\"\n\n"), 1);
    EXPECT_EQ(detect("Content-Type:\r\n\ttext/plain\r\n\r\n"), 1);
    EXPECT_EQ(detect("Content-Type:\nno fold\n"), 0);
}

TEST_F(MimeHeaders, ParsesTheNineValues) {
    auto p = parse(
        "From: a@b\nTo: c@d\nSubject: s\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed;\n\tboundary=\"xyz\"\n"
        "Content-Location: http://x/y\nX-pmuue: file.bin\n"
        "Content-Disposition: attachment; filename=\"f.txt\"\n\nbody\n");
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.value(p.rec.content_type), "multipart/mixed");
    EXPECT_EQ(p.value(p.rec.boundary), "xyz");  // found on the folded line
    EXPECT_EQ(p.value(p.rec.mime_version), "1.0");
    EXPECT_EQ(p.value(p.rec.content_location), "http://x/y");
    EXPECT_EQ(p.value(p.rec.x_pmuue), "file.bin");
    EXPECT_EQ(p.value(p.rec.content_disposition), "attachment");
    EXPECT_EQ(p.value(p.rec.filename), "f.txt");
    EXPECT_EQ(p.rec.transfer_encoding.text, nullptr);
    EXPECT_EQ(p.pos, static_cast<int64_t>(std::string("From: a@b\nTo: c@d\nSubject: s\nMIME-Version: 1.0\n"
                                                          "Content-Type: multipart/mixed;\n\tboundary=\"xyz\"\n"
                                                          "Content-Location: http://x/y\nX-pmuue: file.bin\n"
                                                          "Content-Disposition: attachment; filename=\"f.txt\"\n\n")
                                                  .size()));
}

TEST_F(MimeHeaders, CommentsQuotesAndDoubledFields) {
    auto p = parse("Content-Type: multipart/mixed; boundary = (a comment) \"b1\"\n\nx\n");
    EXPECT_EQ(p.value(p.rec.boundary), "b1");
    auto q = parse("Content-Type: text/plain\nContent-Transfer-Encoding: base64\n"
                   "Content-Transfer-Encoding: quoted-printable\n\nx\n");
    EXPECT_EQ(q.status, uint32_t(ARCERR_MALFORMED_HEADER));
    EXPECT_EQ(q.notes.twice, MimeTwice::Encoding);
    EXPECT_EQ(q.value(q.rec.transfer_encoding), "base64");
    // A second boundary that does not stand close behind the block leaves
    // the first; the block is told as having given it twice.
    auto b = parse("Content-Type: multipart/mixed; boundary=first; boundary=second\n\nx\n");
    EXPECT_EQ(b.status, uint32_t(ARCERR_MALFORMED_HEADER));
    EXPECT_EQ(b.notes.twice, MimeTwice::Boundary);
    EXPECT_EQ(b.value(b.rec.boundary), "first");
    auto n = parse("Content-Type: text/plain; name=\"a (1).txt\"\n\nx\n");
    EXPECT_EQ(n.value(n.rec.name), "a (1).txt");
    auto u = parse("Content-Type: text/plain; name=a(1).txt\n\nx\n");
    EXPECT_EQ(u.value(u.rec.name), "a.txt");
    auto d = parse("Content-Type: text/plain\nContent-Disposition: attachment; filename=\"b (2).txt\"\n\nx\n");
    EXPECT_EQ(d.value(d.rec.filename), "b (2).txt");
    auto none = parse("no header here\njust text\n");
    EXPECT_TRUE(none.notes.no_block);
    EXPECT_TRUE(none.copy.empty());
}

TEST_F(MimeHeaders, PartHeaderBeforeABoundary) {
    // A part without header fields: no copy, status 0, position unchanged.
    auto p = parse("plain part text\n--b\n", "b");
    EXPECT_EQ(p.status, 0u);
    EXPECT_FALSE(p.notes.no_block);
    EXPECT_TRUE(p.copy.empty());
    EXPECT_EQ(p.pos, 0);
    auto q = parse("Content-Type: text/plain\n\ntext\n--b\n", "b");
    EXPECT_EQ(q.value(q.rec.content_type), "text/plain");
    EXPECT_EQ(q.pos, 26);
}

TEST_F(MimeHeaders, ParamValues) {
    mime_value_t v{};
    const char* t = " = \"quoted; value\" rest";
    EXPECT_EQ(mime_get_param_value(&v, static_cast<uint32_t>(strlen(t)), t), 17u);
    EXPECT_EQ(std::string(v.text, v.length), "quoted; value");
    mime_value_t w{};
    const char* u = ": plain;next";
    EXPECT_EQ(mime_get_param_value(&w, static_cast<uint32_t>(strlen(u)), u), 7u);
    EXPECT_EQ(std::string(w.text, w.length), "plain");
    mime_value_t x{};
    EXPECT_EQ(mime_get_param_value(&x, 5, "nope="), 0u);
    // A slot that holds a value keeps it.
    EXPECT_NE(mime_get_param_value(&w, static_cast<uint32_t>(strlen(u)), ":other"), 0u);
    EXPECT_EQ(std::string(w.text, w.length), "plain");
}

TEST_F(MimeHeaders, EncodedWords) {
    auto decode = [](const std::string& s, std::string* cs) {
        uint8_t out[1024];
        char charset[64] = {};
        const int32_t r = mime_decode_encoded_words(out, 967, charset, sizeof charset,
                                                    reinterpret_cast<const uint8_t*>(s.data()),
                                                    static_cast<uint32_t>(s.size()));
        *cs = charset;
        return r < 0 ? std::to_string(r) : std::string(reinterpret_cast<char*>(out), r);
    };
    const std::string none = std::to_string(MIME_WORDS_NONE), malformed = std::to_string(MIME_WORDS_MALFORMED);
    // As Python's email reads a parameter (its default policy): the blanks
    // between two words vanish, text around them stays, '_' in Q data is a
    // blank; words of several charsets come out in UTF-8, unless one is a
    // charset the host turns (ISO-2022-JP) and all else is ASCII.
    struct {
        const char* text;
        const char* name;
        const char* charset;
    } cases[] = {
        {"=?utf-8?Q?a=20b_c?= =?UTF-8?B?ZMO8?=", "a b cd\xC3\xBC", "utf-8"},
        {"=?utf-8?B?YQ==?=", "a", "utf-8"},
        {"=?UTF-8?B?w6k?=", "\xC3\xA9", "UTF-8"},  // no padding
        {"=?UTF-8*en?Q?a?=", "a", "UTF-8"},         // a language after the charset
        {"=?UTF-8?Q?caf=C3=A9?=.txt", "caf\xC3\xA9.txt", "UTF-8"},
        {"pre =?UTF-8?Q?caf=C3=A9?=  post.txt", "pre caf\xC3\xA9  post.txt", "UTF-8"},
        {"=?UTF-8?Q?a?=.=?UTF-8?Q?b?=", "a.=?UTF-8?Q?b?=", "UTF-8"},  // text before the second word
        {"x=?UTF-8?Q?y?=", none.c_str(), ""},
        {"=?UTF-8?Q?a=ZZb?=", "a=ZZb", "UTF-8"},  // an escape of no hex digits stays
        {"=?utf-8?Q?abc?= =?latin1?Q?d=E9?=", "abcd\xC3\xA9", "UTF-8"},
        {"=?windows-1252?Q?=80?=\t =?utf-8?Q?x?=", "\xE2\x82\xACx", "UTF-8"},
        {"=?utf-16?B?//5hAGIA?=.txt", "ab.txt", "UTF-8"},
        {"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?= =?us-ascii?Q?_x?=", "\x1B$BF|K\\\x1B(B x", "iso-2022-jp"},
        {"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?= =?utf-8?Q?=C3=A9?=", malformed.c_str(), ""},
        {"plain name.txt", none.c_str(), ""},
        {"=?x?Q?a", none.c_str(), ""},
        {"=?utf-8?X?abc?=", none.c_str(), ""},
        {"=?utf-8?B?YWJj", none.c_str(), ""},
        {"=?utf-8?Q?a b?=", none.c_str(), ""},
    };
    for (const auto& c : cases) {
        std::string cs;
        EXPECT_EQ(decode(c.text, &cs), c.name) << c.text;
        if (c.charset[0]) EXPECT_EQ(cs, c.charset) << c.text;
    }
    std::string cs;
    // A long decoded name is cut where the caller keeps the charset.
    std::string longq = "=?utf-8?Q?" + std::string(1000, 'n') + "?=";
    EXPECT_EQ(decode(longq, &cs).size(), 967u);
}

}  // namespace
