// The scanner's mailbox tests (mbox_probe.h): a separator line, and the form
// of its sender that tells which separator mailbox a file is. The rules of
// the lines themselves are mbox_lines.cpp's.
#include "mail/mbox/mbox_probe.h"

#include <cstring>

#include "mail/mail_text.h"

namespace {

constexpr char kEudoraSender[] = "???@???";
constexpr char kHtmlHead[] = "<html>";

enum class Sender { None, Other, Eudora, Netscape, Imap };

// The first bytes of the line, zero-padded, for the tests at fixed places.
struct Head {
    uint8_t b[16] = {};
    Head(const uint8_t* p, uint64_t rem) { std::memcpy(b, p, rem < sizeof b ? rem : sizeof b); }
};

// The separator line behind the leading breaks at p, as its head; null when
// there is none.
const uint8_t* separator_at(const uint8_t* p, uint64_t rem, Head* h, const uint8_t** line, uint64_t* left) {
    uint64_t j = 0;
    while (j < MBOX_LEADING_BREAKS && j < rem && mail_is_break(p[j])) ++j;
    *line = p + j;
    *left = rem - j;
    *h = Head(*line, *left);
    const bool from = h->b[0] == 'F' && h->b[MBOX_SENDER_AT - 1] == ' ' && mbox_is_from_line(*line, *left) == 1;
    return from ? h->b + MBOX_SENDER_AT : nullptr;
}

}  // namespace

ProbeAnswer mbox_probe_at(const uint8_t* p, uint64_t rem) {
    if (!p || rem == 0) return ProbeAnswer::NeedMore;
    Head h(p, 0);
    const uint8_t* line;
    uint64_t left;
    if (separator_at(p, rem, &h, &line, &left)) return ProbeAnswer::Yes;
    return probe_answer(rem >= sizeof kHtmlHead && std::memcmp(p, kHtmlHead, sizeof kHtmlHead - 1) == 0 &&
                        mbox_detect_html(line, left) != 0);
}

namespace {

Sender sender_at(const uint8_t* p, uint64_t rem) {
    Head h(p, 0);
    const uint8_t* line;
    uint64_t left;
    const uint8_t* sender = separator_at(p, rem, &h, &line, &left);
    if (!sender) return Sender::None;
    if (std::memcmp(sender, kEudoraSender, sizeof kEudoraSender - 1) == 0) return Sender::Eudora;
    if (sender[0] == '-') return Sender::Netscape;
    if (sender[0] == '\n' || (sender[0] == '\r' && sender[1] == '\n')) return Sender::Imap;
    return Sender::Other;
}

}  // namespace

ProbeAnswer mbox_eudora_probe_at(const uint8_t* p, uint64_t rem) { return probe_answer(sender_at(p, rem) == Sender::Eudora); }

ProbeAnswer mbox_netscape_probe_at(const uint8_t* p, uint64_t rem) {
    return probe_answer(sender_at(p, rem) == Sender::Netscape);
}

ProbeAnswer mbox_imap_probe_at(const uint8_t* p, uint64_t rem) { return probe_answer(sender_at(p, rem) == Sender::Imap); }
