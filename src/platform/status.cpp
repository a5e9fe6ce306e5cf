/*
 * Turns byte strings that may not be valid UTF-8 into text fit for a message. Both converters step
 * through the input by the length one shared check reports; a length of 0 makes them consume a
 * single byte, so the loop still advances and resumes at the next valid character. In a failure's
 * text only the path is escaped.
 */
#include "platform/status.h"

#include <cstdint>
#include <cstring>
#include <system_error>

namespace zent {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no
// surrogates, nothing past U+10FFFF), 0 when there is none.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return uint8_t(s[k]); };
    const uint8_t c = at(i);
    size_t n;
    // These bound the second byte only: E0 80 80 fails on lo (overlong), ED A0 80 on hi (a
    // surrogate).
    uint8_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below: a sequence cut off by the end of the string counts as
    // malformed.
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

void Hex(std::string& out, uint8_t b) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
}

}  // namespace

std::string ShownPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const uint8_t c = uint8_t(path[i]);
        const size_t n = Utf8Length(path, i);
        if (n == 0) {
            Hex(out, c);
            ++i;
            continue;
        }
        if (n == 1) {
            // Doubled, so a backslash in the name can't be taken for the start of an escape.
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else if (c < 0x20 || c == 0x7F) Hex(out, c);
            else out += char(c);
        } else if (n == 2 && c == 0xC2 && uint8_t(path[i + 1]) < 0xA0) {
            // U+0085 is C2 85 and shows as \xc2\x85; from C2 A0 on, characters pass unchanged.
            Hex(out, c);  // a C1 control character
            Hex(out, uint8_t(path[i + 1]));
        } else {
            out.append(path, i, n);
        }
        i += n;
    }
    return out;
}

std::string ValidUtf8(const std::string& text, bool* replaced) {
    std::string out;
    out.reserve(text.size());
    bool any = false;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8Length(text, i);
        if (n == 0) {
            // One replacement per bad byte: a trailing E3 81 gives two, and the output can outgrow
            // the reserve.
            out += "\xEF\xBF\xBD";
            any = true;
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    if (replaced) *replaced = any;
    return out;
}

std::string Status::Text() const {
    std::string t = m_path.empty() ? m_what : ShownPath(m_path) + ": " + m_what;
    // The system's text for the error; unlike strerror, safe on any thread.
    if (m_err) t += " (" + std::generic_category().message(m_err) + ")";
    return t;
}

}  // namespace zent
