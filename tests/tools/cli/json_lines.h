// A strict JSON reader for the command line's --json output, so that tests
// check values, not text: objects, arrays, strings (escapes and surrogate
// pairs decoded to UTF-8), numbers, true, false and null. Anything else,
// trailing bytes included, is a parse error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ulmtest::cli {

// Parses JSON text by recursive descent into a tree of values that tests can index. One struct
// stands for every kind of value: kind tells which of the other fields counts, and a default one
// is null. The reader walks the text with a single position that its methods share and advance,
// and the first failure passes up as false through each caller, leaving a message with the
// position. The function at the end cuts output into lines and gives each line a reader of its
// own.
struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool b = false;
    std::string text;  // a string's value, or a number as written
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Also true of what operator[] returns for an absent member; has() tells that from a member
    // written as null.
    bool is_null() const { return kind == kNull; }
    bool has(const std::string& k) const { return members.count(k) != 0; }
    // An absent key gives a shared null value instead of throwing, so lookups can be chained:
    // row["a"]["b"] is null when a is absent. The map is not changed, unlike with std::map's own
    // operator[].
    const Json& operator[](const std::string& k) const {
        static const Json missing;
        auto it = members.find(k);
        return it == members.end() ? missing : it->second;
    }
    // Numbers are kept as text and converted only here, so a large 64-bit count loses no digits by
    // passing through a double. What is not a number gives the largest value, as i64() gives the
    // smallest.
    uint64_t u64() const { return kind == kNumber ? std::stoull(text) : ~0ull; }
    int64_t i64() const { return kind == kNumber ? std::stoll(text) : INT64_MIN; }
};

class JsonReader {
public:
    // Keeps a reference, so the string has to outlive the reader; a temporary would be gone before
    // read() runs.
    explicit JsonReader(const std::string& s) : s_(s) {}
    // The one value of the text; false with `error` set when it is no JSON.
    bool read(Json* out) {
        ws();
        if (!value(out, 0)) return false;
        ws();
        if (at_ != s_.size()) return fail("trailing bytes");
        return true;
    }
    std::string error;

private:
    // Returns false so that callers can report and leave in one statement. A later call replaces
    // the message: a broken escape inside a key is finally reported as "no key".
    bool fail(const char* why) {
        error = std::string(why) + " at " + std::to_string(at_);
        return false;
    }
    void ws() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    // Moves on only when the whole word matches; otherwise the position stays and the caller can
    // try something else. Near the end compare sees a shorter piece, which is unequal, so nothing
    // is read past the text.
    bool word(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (s_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }
    bool value(Json* v, int depth) {
        // Bounds the recursion, so that deeply nested text gives an error and does not exhaust the
        // stack. The outermost value has depth 0, so 65 arrays inside each other pass and a 66th
        // fails.
        if (depth > 64) return fail("too deep");
        if (at_ >= s_.size()) return fail("end of text");
        char c = s_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v->kind = Json::kString;
            return string(&v->text);
        }
        if (word("true")) {
            v->kind = Json::kBool;
            v->b = true;
            return true;
        }
        if (word("false")) {
            v->kind = Json::kBool;
            return true;
        }
        if (word("null")) return true;
        // Whatever matched nothing above ends here, so a stray character, such as the bracket in
        // [1,], is reported as "no value".
        return number(v);
    }
    bool number(Json* v) {
        size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        if (at_ >= s_.size() || !isdigit(s_[at_])) return fail("no value");
        // 0 and 0.5 pass, 01 does not.
        if (s_[at_] == '0' && at_ + 1 < s_.size() && isdigit(s_[at_ + 1])) return fail("leading zero");
        while (at_ < s_.size() && (isdigit(s_[at_]) || s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E' ||
                                   s_[at_] == '+' || (s_[at_] == '-' && at_ > start)))
            ++at_;
        v->kind = Json::kNumber;
        v->text = s_.substr(start, at_ - start);
        return true;
    }
    // Hides the C library's function of that name, which is undefined for negative char values.
    static bool isdigit(char c) { return c >= '0' && c <= '9'; }
    bool hex4(uint32_t* out) {
        if (at_ + 4 > s_.size()) return fail("short \\u");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[at_++];
            // Each digit moves the earlier ones up by four bits: 00e9 goes 0, 0, 0xe, 0xe9.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return fail("bad \\u");
        }
        *out = v;
        return true;
    }
    // Appends one code point in one to four bytes, the lead byte telling the length and each
    // further byte carrying six bits. For example 0xE9 becomes C3 A9.
    static void utf8(std::string& o, uint32_t c) {
        if (c < 0x80) {
            o += static_cast<char>(c);
        } else if (c < 0x800) {
            o += static_cast<char>(0xC0 | c >> 6);
            o += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            o += static_cast<char>(0xE0 | c >> 12);
            o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            o += static_cast<char>(0xF0 | c >> 18);
            o += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    bool string(std::string* out) {
        ++at_;  // the quote
        for (;;) {
            if (at_ >= s_.size()) return fail("open string");
            // Unsigned, because bytes from 0x80 up would be negative in a signed char and be
            // refused as control characters below. They are copied as they stand.
            unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return fail("raw control character");
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size()) return fail("open escape");
            char e = s_[at_++];
            switch (e) {
                case '"': case '\\': case '/': *out += e; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t u = 0;
                    if (!hex4(&u)) return false;
                    if (u >= 0xD800 && u < 0xDC00) {
                        uint32_t lo = 0;
                        if (!word("\\u") || !hex4(&lo) || lo < 0xDC00 || lo >= 0xE000) return fail("lone surrogate");
                        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (u >= 0xDC00 && u < 0xE000) {
                        return fail("lone surrogate");
                    }
                    utf8(*out, u);
                    break;
                }
                default: return fail("bad escape");
            }
        }
    }
    bool array(Json* v, int depth) {
        v->kind = Json::kArray;
        ++at_;
        ws();
        if (word("]")) return true;
        for (;;) {
            Json item;
            ws();
            if (!value(&item, depth + 1)) return false;
            v->items.push_back(std::move(item));
            ws();
            if (word("]")) return true;
            // After a comma the loop demands another value, so a trailing comma is an error.
            if (!word(",")) return fail("no , or ]");
        }
    }
    bool object(Json* v, int depth) {
        v->kind = Json::kObject;
        ++at_;
        ws();
        if (word("}")) return true;
        for (;;) {
            ws();
            std::string key;
            if (at_ >= s_.size() || s_[at_] != '"' || !string(&key)) return fail("no key");
            // Refused because the map holds one value per key, and a second would silently replace
            // the first.
            if (v->members.count(key)) return fail("repeated key");
            ws();
            if (!word(":")) return fail("no :");
            ws();
            Json item;
            if (!value(&item, depth + 1)) return false;
            v->members[key] = std::move(item);
            ws();
            if (word("}")) return true;
            if (!word(",")) return fail("no , or }");
        }
    }

    const std::string& s_;
    size_t at_ = 0;
};

// Every line of JSON Lines output, each parsed strictly; a line that is no
// JSON object fails the test that reads it (the error names the line).
inline std::vector<Json> json_lines(const std::string& out, std::string* error) {
    std::vector<Json> rows;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        // Output cut off in its last line is caught here even if what remains would parse.
        if (nl == std::string::npos) {
            *error = "no newline after the last line";
            return rows;
        }
        std::string line = out.substr(at, nl - at);
        at = nl + 1;
        Json v;
        JsonReader r(line);
        // A value of another kind, such as [1], parses without an error text, and "no object"
        // stands in. Each earlier line added one row, so the row count plus one is the line's
        // number.
        if (!r.read(&v) || v.kind != Json::kObject) {
            *error = "line " + std::to_string(rows.size() + 1) + ": " + (r.error.empty() ? "no object" : r.error) +
                     ": " + line;
            return rows;
        }
        rows.push_back(std::move(v));
    }
    return rows;
}

}  // namespace ulmtest::cli
