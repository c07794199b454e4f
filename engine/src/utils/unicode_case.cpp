/*
 * Lower-cases UTF-8 text one character at a time: appendLowerAt decodes the character at a byte
 * position, appends its mapping and returns the position after it. toLower and appendLower loop
 * over that step, while compareLower draws the same bytes through two LowerBytes readers, so
 * comparing agrees with lower-casing first. Capital sigma is settled by looking at its neighbours
 * in the source text; other non-ASCII characters try the table of longer mappings first and the
 * run table second. Both tables, and the ranges behind isCased and isCaseIgnorable, are read by
 * binary search.
 */
#include "utils/unicode_case.h"

#include "utils/unicode_case_tables.h"
#include "utils/utf8.h"

#include <algorithm>

namespace plenx::unicode {

namespace {

constexpr std::uint32_t kCapitalSigma = 0x03A3;
constexpr std::uint32_t kSmallSigma = 0x03C3;
constexpr std::uint32_t kFinalSigma = 0x03C2;

bool inRanges(const tables::Range* ranges, std::size_t count, std::uint32_t cp) {
    const tables::Range* end = ranges + count;
    // Finds the first range that starts after cp, so only the one before it can hold cp. With
    // ranges 10-20 and 30-40, cp 25 stops at 30-40 and then fails 25 <= 20. When cp lies below the
    // first range there is no range before it, hence the `it != ranges` test.
    const tables::Range* it = std::upper_bound(
        ranges, end, cp, [](std::uint32_t c, const tables::Range& r) { return c < r.first; });
    return it != ranges && cp <= (it - 1)->last;
}

// The simple (one code point) mapping; cp itself when it has none.
std::uint32_t lowerSingle(std::uint32_t cp) {
    if (cp < 0x80) {
        return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    }
    const tables::LowerRun* begin = tables::kLowerRuns;
    const tables::LowerRun* end = begin + tables::kLowerRunCount;
    const tables::LowerRun* it = std::upper_bound(
        begin, end, cp, [](std::uint32_t c, const tables::LowerRun& r) { return c < r.first; });
    if (it == begin) {
        return cp;
    }
    const tables::LowerRun& run = *(it - 1);
    // A run with a stride above 1 skips code points in between: from 0x100 with stride 2, 0x101
    // leaves remainder 1 and maps to itself.
    if (cp > run.last || (cp - run.first) % run.stride != 0) {
        return cp;
    }
    // The delta may be negative, so the sum is taken in signed 64-bit: 0x1E9E with delta -7615
    // gives 0xDF.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

const tables::LowerFull* lowerFull(std::uint32_t cp) {
    const tables::LowerFull* begin = tables::kLowerFull;
    const tables::LowerFull* end = begin + tables::kLowerFullCount;
    const tables::LowerFull* it = std::lower_bound(
        begin, end, cp, [](const tables::LowerFull& f, std::uint32_t c) { return f.cp < c; });
    return it != end && it->cp == cp ? it : nullptr;
}

// Does not check cp, so callers must pass a code point up to 0x10FFFF that is no surrogate. U+03C2
// gives the bytes CF 82.
void appendUtf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point ending just before byte `pos`, and where it starts; false at the start of the
// text or before a byte that does not end a well-formed sequence.
bool previousCodePoint(std::string_view s, std::size_t pos, std::uint32_t& cp, std::size_t& start) {
    if (pos == 0) {
        return false;
    }
    std::size_t i = pos - 1;
    std::size_t back = 0;
    // A sequence has at most three continuation bytes, so the walk back stops after three steps.
    while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    // Bounding the sequence at `pos` and requiring it to end exactly there rejects a stray
    // continuation byte: for "a" followed by 0x80 the walk reaches "a", whose length 1 falls short
    // of 2.
    const std::size_t n = utf8::sequenceLength(s.data() + i, s.data() + pos);
    if (n == 0 || i + n != pos) {
        return false;
    }
    cp = utf8::decode(s.data() + i, n);
    start = i;
    return true;
}

// Final_Sigma: a cased letter before the sigma and none after it, case-ignorable characters
// skipped on both sides.
bool endsWord(std::string_view s, std::size_t sigmaStart, std::size_t sigmaEnd) {
    bool casedBefore = false;
    std::size_t pos = sigmaStart;
    std::uint32_t cp = 0;
    std::size_t start = 0;
    // Cased is tested before case-ignorable, so a character in both tables counts as a letter. A
    // malformed byte ends the search just as a space does.
    while (previousCodePoint(s, pos, cp, start)) {
        if (isCased(cp)) {
            casedBefore = true;
            break;
        }
        if (!isCaseIgnorable(cp)) {
            break;
        }
        pos = start;
    }
    // A sigma with no letter before it, such as one standing alone, takes the ordinary small form.
    if (!casedBefore) {
        return false;
    }
    // Looks past ignorable characters such as a full stop: in "ΑΣ.Β" the Β makes the sigma an
    // ordinary one, while in "ΑΣ." the end of the text is reached and it is final.
    const char* p = s.data() + sigmaEnd;
    const char* end = s.data() + s.size();
    while (p < end) {
        const std::size_t n = utf8::sequenceLength(p, end);
        if (n == 0) {
            break;
        }
        const std::uint32_t next = utf8::decode(p, n);
        if (isCased(next)) {
            return false;
        }
        if (!isCaseIgnorable(next)) {
            break;
        }
        p += n;
    }
    return true;
}

// Appends the lower-case form of the character at `pos` (or the single byte there when it is not
// well-formed UTF-8) and returns the position after it.
std::size_t appendLowerAt(std::string_view s, std::size_t pos, std::string& out) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        return pos + 1;
    }
    const std::size_t n = utf8::sequenceLength(s.data() + pos, s.data() + s.size());
    // Only one byte is consumed, so a well-formed character right after the bad byte is still
    // recognised by the next call.
    if (n == 0) {
        out += static_cast<char>(b);
        return pos + 1;
    }
    const std::uint32_t cp = utf8::decode(s.data() + pos, n);
    if (cp == kCapitalSigma) {
        appendUtf8(endsWord(s, pos, pos + n) ? kFinalSigma : kSmallSigma, out);
    } else if (const tables::LowerFull* full = lowerFull(cp)) {
        for (std::uint32_t i = 0; i < full->length; ++i) {
            appendUtf8(full->to[i], out);
        }
    } else {
        appendUtf8(lowerSingle(cp), out);
    }
    return pos + n;
}

// Yields the bytes of the lower-case form one by one, a character at a time.
class LowerBytes {
public:
    explicit LowerBytes(std::string_view s) : s_(s) {}
    // The next byte as 0..255, or -1 at the end.
    int next() {
        if (bufPos_ == buf_.size()) {
            if (pos_ >= s_.size()) {
                return -1;
            }
            buf_.clear();
            bufPos_ = 0;
            pos_ = appendLowerAt(s_, pos_, buf_);
        }
        // The cast keeps bytes from 0x80 up from turning negative, where 0xFF would look like the
        // end mark -1.
        return static_cast<unsigned char>(buf_[bufPos_++]);
    }

private:
    std::string_view s_;
    // Counts source bytes, while bufPos_ counts bytes of the lowered character in buf_. The two
    // advance differently: U+0130 is two bytes in and three out.
    std::size_t pos_ = 0;
    std::string buf_; // short enough for the small-string buffer: at most 12 bytes
    std::size_t bufPos_ = 0;
};

} // namespace

bool isCased(std::uint32_t cp) {
    return inRanges(tables::kCased, tables::kCasedCount, cp);
}

bool isCaseIgnorable(std::uint32_t cp) {
    return inRanges(tables::kCaseIgnorable, tables::kCaseIgnorableCount, cp);
}

void appendLower(std::string_view text, std::string& out) {
    // A first estimate only, since some mappings are longer than their source.
    out.reserve(out.size() + text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        pos = appendLowerAt(text, pos, out);
    }
}

std::string toLower(std::string_view text) {
    std::string out;
    appendLower(text, out);
    return out;
}

int compareLower(std::string_view a, std::string_view b) {
    LowerBytes x(a);
    LowerBytes y(b);
    for (;;) {
        const int cx = x.next();
        const int cy = y.next();
        // The end mark -1 sorts below every byte, which puts "ab" before "abc"; equal negative
        // values mean both texts ended together.
        if (cx != cy) {
            return cx < cy ? -1 : 1;
        }
        if (cx < 0) {
            return 0;
        }
    }
}

std::string lowerCodePoint(std::uint32_t cp) {
    std::string out;
    // Surrogates and values past the last code point have no UTF-8 form, so the result is empty.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return out;
    }
    if (const tables::LowerFull* full = lowerFull(cp)) {
        for (std::uint32_t i = 0; i < full->length; ++i) {
            appendUtf8(full->to[i], out);
        }
        return out;
    }
    appendUtf8(lowerSingle(cp), out);
    return out;
}

} // namespace plenx::unicode
