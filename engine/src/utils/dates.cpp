/*
 * Converts between protocol date text, the dashed ISO form and separate number fields. The two
 * readers differ in strictness: isoFromTelvoDate slices fixed byte positions and hands unfit text
 * back unchanged, while readTelvoDateParts first strips separators and then falls back field by
 * field. No field is checked against the calendar, so a month of 13 passes through.
 */
#include "utils/dates.h"

#include "exports.gen.h"

#include <optional>

namespace plenx {

std::string isoFromTelvoDate(std::string_view date) {
    if (date.empty()) {
        return {};
    }
    if (date.size() <= 14 || date.find('T') == std::string_view::npos ||
        date.find('-') != std::string_view::npos) {
        return std::string(date);
    }
    for (std::size_t i = 0; i < 15; ++i) {
        if (static_cast<unsigned char>(date[i]) >= 0x80) {
            return std::string(date); // slicing would cut characters apart
        }
    }
    // Byte 8 is skipped and a new T written in its place. Bytes past the fifteenth are dropped, so
    // "20260118T201547Z" gives "2026-01-18T20:15:47".
    std::string out;
    out.reserve(19);
    out.append(date.substr(0, 4));
    out += '-';
    out.append(date.substr(4, 2));
    out += '-';
    out.append(date.substr(6, 2));
    out += 'T';
    out.append(date.substr(9, 2));
    out += ':';
    out.append(date.substr(11, 2));
    out += ':';
    out.append(date.substr(13, 2));
    return out;
}

namespace {

// Has no overflow check, as the callers pass four characters at most. A T inside the slice gives
// nullopt, which the caller turns into the field's default.
std::optional<std::uint32_t> digitsValue(std::string_view s) {
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
}

} // namespace

DateParts readTelvoDateParts(std::string_view date) {
    DateParts parts;
    if (date.empty()) {
        return parts;
    }
    std::string c;
    c.reserve(date.size());
    // Keeping only digits and T turns "2026-01-18T20:15:47" into "20260118T201547", so the fixed
    // positions below serve both forms.
    for (char ch : date) {
        if ((ch >= '0' && ch <= '9') || ch == 'T') {
            c += ch;
        }
    }
    const std::size_t n = c.size();
    const std::string_view cv(c);
    // The length tests keep substr within the text, and a field that is not reached keeps its
    // default: "202603" gives year 2026, month 3, day 1.
    if (n >= 4) {
        parts.year = digitsValue(cv.substr(0, 4)).value_or(2000);
    }
    if (n >= 6) {
        parts.month = digitsValue(cv.substr(4, 2)).value_or(1);
    }
    if (n >= 8) {
        parts.day = digitsValue(cv.substr(6, 2)).value_or(1);
        // Zero means no time was found. In "20260118T201547" the time starts at 9, just past the
        // T; in fourteen plain digits it starts at 8.
        std::size_t at = 0;
        if (cv.find('T') != std::string_view::npos && n >= 15) {
            at = 9;
        } else if (n >= 14) {
            at = 8;
        }
        if (at != 0) {
            parts.hour = digitsValue(cv.substr(at, 2)).value_or(0);
            parts.min = digitsValue(cv.substr(at + 2, 2)).value_or(0);
            parts.sec = digitsValue(cv.substr(at + 4, 2)).value_or(0);
        }
    }
    return parts;
}

std::string writeDateParts(const DateParts& p) {
    std::string out = "{\"year\":";
    out += std::to_string(p.year);
    out += ",\"month\":";
    out += std::to_string(p.month);
    out += ",\"day\":";
    out += std::to_string(p.day);
    out += ",\"hour\":";
    out += std::to_string(p.hour);
    out += ",\"min\":";
    out += std::to_string(p.min);
    out += ",\"sec\":";
    out += std::to_string(p.sec);
    out += '}';
    return out;
}

namespace {

// Pads but never cuts: with width 4, 12026 keeps its five digits.
void appendPadded(std::string& out, std::uint64_t value, std::size_t width) {
    const std::string digits = std::to_string(value);
    if (digits.size() < width) {
        out.append(width - digits.size(), '0');
    }
    out += digits;
}

} // namespace

std::string formatTelvoDate(std::int32_t year, std::uint32_t month, std::uint32_t day,
                            std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    std::string out;
    if (year < 0) {
        out += '-';
        // Widened to 64 bits before negating, because the smallest int32 has no positive
        // counterpart. Width 3 leaves room for the minus sign: year -5 gives "-005".
        appendPadded(out, static_cast<std::uint64_t>(-static_cast<std::int64_t>(year)), 3);
    } else {
        appendPadded(out, static_cast<std::uint64_t>(year), 4);
    }
    appendPadded(out, month, 2);
    appendPadded(out, day, 2);
    out += 'T';
    appendPadded(out, hour, 2);
    appendPadded(out, minute, 2);
    appendPadded(out, second, 2);
    return out;
}

} // namespace plenx

namespace plenx::exports {

std::string parseDate(std::string_view date) {
    return isoFromTelvoDate(date);
}

std::string parseTELVODate(std::string_view date) {
    return writeDateParts(readTelvoDateParts(date));
}

std::string formatTELVODate(std::int32_t year, std::uint32_t month, std::uint32_t day,
                            std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    return formatTelvoDate(year, month, day, hour, minute, second);
}

} // namespace plenx::exports
