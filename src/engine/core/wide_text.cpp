/*
 * Converts text both ways without losing bytes that are not UTF-8. Decoding checks one sequence at
 * a time and turns a byte it cannot use into a lone low surrogate; encoding recognises that range
 * and writes the single byte back. The two directions share ESCAPE_BASE, so a change to the escape
 * in one must be matched in the other.
 */
#include "core/wide_text.h"

#include <cstdint>

namespace lumora {
namespace {

constexpr uint32_t ESCAPE_BASE = 0xDC00;  // a lone low surrogate: never produced by valid UTF-8

// Does not check its input: callers pass at most U+10FFFF and no surrogates. Each byte after the
// first carries six bits, so U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Appends one character as a wchar_t: itself with 32-bit units, a surrogate pair past U+FFFF with 16-bit ones.
void append_wide(std::wstring& out, uint32_t code) {
    if (sizeof(wchar_t) == 2 && code >= 0x10000) {
        // The 20 bits left are split in halves: U+1F600 leaves 0xF600, which gives D83D and DE00.
        code -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (code >> 10));
        out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
        out += static_cast<wchar_t>(code);
    }
}

}  // namespace

std::wstring wide_from_utf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t at = 0;
    while (at < size) {
        const unsigned char lead = bytes[at];
        size_t length = 0;
        uint32_t code = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        }
        // A length of 0 marks a byte that cannot start a sequence. The size test comes before the
        // loop so that a sequence cut short is never read past the end.
        bool valid = length != 0 && at + length <= size;
        for (size_t i = 1; valid && i < length; ++i) {
            if ((bytes[at + i] & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (bytes[at + i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8 either.
        if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        // Only the lead byte is escaped and passed over, so the bytes after it are decoded afresh.
        // A final E6 97 becomes DCE6 DC97, while a valid character right after a bad byte is still
        // found.
        if (!valid) {
            out += static_cast<wchar_t>(ESCAPE_BASE + lead);
            ++at;
            continue;
        }
        append_wide(out, code);
        at += length;
    }
    return out;
}

std::string utf8_from_wide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        // wchar_t is unsigned on Windows and signed on Linux; either way the unit's bits are its value.
        uint32_t code = sizeof(wchar_t) == 2 ? static_cast<uint16_t>(text[at]) : static_cast<uint32_t>(text[at]);
        // Pairs are joined before the escape test below because a low half can lie in the escape
        // range: U+10080 is D800 DC80.
        if (sizeof(wchar_t) == 2 && code >= 0xD800 && code < 0xDC00 && at + 1 < text.size()) {
            const auto low = static_cast<uint16_t>(text[at + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++at;
                append_utf8(out, code);
                continue;
            }
        }
        // The range starts at 0x80 because smaller bytes are valid UTF-8 by themselves and are
        // never escaped; a lone DC41 therefore becomes U+FFFD, not the letter A.
        if (code >= ESCAPE_BASE + 0x80 && code <= ESCAPE_BASE + 0xFF) {
            out += static_cast<char>(code - ESCAPE_BASE);
        } else if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, code);
        }
    }
    return out;
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(native_path_text<std::filesystem::path::value_type>(text));
}

}  // namespace lumora
