/*
 * Turns the bytes of an HTTP body into UTF-8 text. decode_body picks the encoding from a byte
 * order mark, else from the charset in the content type, else takes UTF-8; the charset is looked
 * up in a fixed label table that leads to constant Encoding records. The record's kind then
 * chooses between a UTF-8 repair loop, conversion through GLib and two small built-in rules. Bytes
 * that cannot be decoded become replacement characters, so decoding gives text rather than an
 * error. is_valid_utf8 stands apart and checks without changing anything.
 */
#include "commands/text_decode.hpp"

#include <algorithm>
#include <glib.h>

namespace plenx::text {

// Selects the path in decode. The UTF-16 kinds share the converter with Converted but advance by
// two bytes after an error, and Windows1252 is separate because it treats refused bytes
// differently.
enum class Kind { Utf8, Utf16LE, Utf16BE, Windows1252, Converted, Replacement, UserDefined };

// Describes one encoding. name is what encoding_name reports and may differ from the converter's
// name; converter_name is null for the kinds that decode handles without GLib.
struct Encoding {
    std::string_view name;
    Kind kind;
    // The name GLib's converter (the C library's iconv) knows the encoding by.
    const char* converter_name;
};

namespace {

constexpr Encoding utf8{"UTF-8", Kind::Utf8, nullptr};
constexpr Encoding utf16le{"UTF-16LE", Kind::Utf16LE, "UTF-16LE"};
constexpr Encoding utf16be{"UTF-16BE", Kind::Utf16BE, "UTF-16BE"};
// Also the target of labels such as "iso-8859-1", "latin1" and "ascii", so bytes 0x80 to 0x9F in
// such text are read as windows-1252 characters.
constexpr Encoding windows1252{"windows-1252", Kind::Windows1252, "CP1252"};
constexpr Encoding replacement{"replacement", Kind::Replacement, nullptr};
constexpr Encoding user_defined{"x-user-defined", Kind::UserDefined, nullptr};
constexpr Encoding ibm866{"IBM866", Kind::Converted, "IBM866"};
constexpr Encoding iso8859_2{"ISO-8859-2", Kind::Converted, "ISO-8859-2"};
constexpr Encoding iso8859_3{"ISO-8859-3", Kind::Converted, "ISO-8859-3"};
constexpr Encoding iso8859_4{"ISO-8859-4", Kind::Converted, "ISO-8859-4"};
constexpr Encoding iso8859_5{"ISO-8859-5", Kind::Converted, "ISO-8859-5"};
constexpr Encoding iso8859_6{"ISO-8859-6", Kind::Converted, "ISO-8859-6"};
constexpr Encoding iso8859_7{"ISO-8859-7", Kind::Converted, "ISO-8859-7"};
constexpr Encoding iso8859_8{"ISO-8859-8", Kind::Converted, "ISO-8859-8"};
// Uses the same byte table as ISO-8859-8; the two differ in name, which tells logical from visual
// order of Hebrew text, and not in the characters produced.
constexpr Encoding iso8859_8i{"ISO-8859-8-I", Kind::Converted, "ISO-8859-8"};
constexpr Encoding iso8859_10{"ISO-8859-10", Kind::Converted, "ISO-8859-10"};
constexpr Encoding iso8859_13{"ISO-8859-13", Kind::Converted, "ISO-8859-13"};
constexpr Encoding iso8859_14{"ISO-8859-14", Kind::Converted, "ISO-8859-14"};
constexpr Encoding iso8859_15{"ISO-8859-15", Kind::Converted, "ISO-8859-15"};
constexpr Encoding iso8859_16{"ISO-8859-16", Kind::Converted, "ISO-8859-16"};
constexpr Encoding koi8r{"KOI8-R", Kind::Converted, "KOI8-R"};
constexpr Encoding koi8u{"KOI8-U", Kind::Converted, "KOI8-U"};
constexpr Encoding macintosh{"macintosh", Kind::Converted, "MACINTOSH"};
constexpr Encoding windows874{"windows-874", Kind::Converted, "WINDOWS-874"};
constexpr Encoding windows1250{"windows-1250", Kind::Converted, "CP1250"};
constexpr Encoding windows1251{"windows-1251", Kind::Converted, "CP1251"};
constexpr Encoding windows1253{"windows-1253", Kind::Converted, "CP1253"};
constexpr Encoding windows1254{"windows-1254", Kind::Converted, "CP1254"};
constexpr Encoding windows1255{"windows-1255", Kind::Converted, "CP1255"};
constexpr Encoding windows1256{"windows-1256", Kind::Converted, "CP1256"};
constexpr Encoding windows1257{"windows-1257", Kind::Converted, "CP1257"};
constexpr Encoding windows1258{"windows-1258", Kind::Converted, "CP1258"};
constexpr Encoding mac_cyrillic{"x-mac-cyrillic", Kind::Converted, "MAC-CYRILLIC"};
constexpr Encoding gbk{"GBK", Kind::Converted, "GBK"};
constexpr Encoding gb18030{"gb18030", Kind::Converted, "GB18030"};
constexpr Encoding big5{"Big5", Kind::Converted, "BIG5-HKSCS"};
constexpr Encoding euc_jp{"EUC-JP", Kind::Converted, "EUC-JP"};
constexpr Encoding iso2022jp{"ISO-2022-JP", Kind::Converted, "ISO-2022-JP"};
// The converter is asked for the Windows variant, which adds vendor characters to plain Shift_JIS.
// In the same way EUC-KR below uses CP949, which extends it.
constexpr Encoding shift_jis{"Shift_JIS", Kind::Converted, "WINDOWS-31J"};
constexpr Encoding euc_kr{"EUC-KR", Kind::Converted, "CP949"};

// Labels must be written in lower case, because the lookup lowers the given label and then
// compares exactly. The pointers lead to constants of static duration, so a found encoding stays
// valid for the whole run.
struct Label {
    std::string_view label;
    const Encoding* encoding;
};

// The label table of the WHATWG Encoding Standard.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", &utf8},
    {"unicode11utf8", &utf8},
    {"unicode20utf8", &utf8},
    {"utf-8", &utf8},
    {"utf8", &utf8},
    {"x-unicode20utf8", &utf8},
    {"866", &ibm866},
    {"cp866", &ibm866},
    {"csibm866", &ibm866},
    {"ibm866", &ibm866},
    {"csisolatin2", &iso8859_2},
    {"iso-8859-2", &iso8859_2},
    {"iso-ir-101", &iso8859_2},
    {"iso8859-2", &iso8859_2},
    {"iso88592", &iso8859_2},
    {"iso_8859-2", &iso8859_2},
    {"iso_8859-2:1987", &iso8859_2},
    {"l2", &iso8859_2},
    {"latin2", &iso8859_2},
    {"csisolatin3", &iso8859_3},
    {"iso-8859-3", &iso8859_3},
    {"iso-ir-109", &iso8859_3},
    {"iso8859-3", &iso8859_3},
    {"iso88593", &iso8859_3},
    {"iso_8859-3", &iso8859_3},
    {"iso_8859-3:1988", &iso8859_3},
    {"l3", &iso8859_3},
    {"latin3", &iso8859_3},
    {"csisolatin4", &iso8859_4},
    {"iso-8859-4", &iso8859_4},
    {"iso-ir-110", &iso8859_4},
    {"iso8859-4", &iso8859_4},
    {"iso88594", &iso8859_4},
    {"iso_8859-4", &iso8859_4},
    {"iso_8859-4:1988", &iso8859_4},
    {"l4", &iso8859_4},
    {"latin4", &iso8859_4},
    {"csisolatincyrillic", &iso8859_5},
    {"cyrillic", &iso8859_5},
    {"iso-8859-5", &iso8859_5},
    {"iso-ir-144", &iso8859_5},
    {"iso8859-5", &iso8859_5},
    {"iso88595", &iso8859_5},
    {"iso_8859-5", &iso8859_5},
    {"iso_8859-5:1988", &iso8859_5},
    {"arabic", &iso8859_6},
    {"asmo-708", &iso8859_6},
    {"csiso88596e", &iso8859_6},
    {"csiso88596i", &iso8859_6},
    {"csisolatinarabic", &iso8859_6},
    {"ecma-114", &iso8859_6},
    {"iso-8859-6", &iso8859_6},
    {"iso-8859-6-e", &iso8859_6},
    {"iso-8859-6-i", &iso8859_6},
    {"iso-ir-127", &iso8859_6},
    {"iso8859-6", &iso8859_6},
    {"iso88596", &iso8859_6},
    {"iso_8859-6", &iso8859_6},
    {"iso_8859-6:1987", &iso8859_6},
    {"csisolatingreek", &iso8859_7},
    {"ecma-118", &iso8859_7},
    {"elot_928", &iso8859_7},
    {"greek", &iso8859_7},
    {"greek8", &iso8859_7},
    {"iso-8859-7", &iso8859_7},
    {"iso-ir-126", &iso8859_7},
    {"iso8859-7", &iso8859_7},
    {"iso88597", &iso8859_7},
    {"iso_8859-7", &iso8859_7},
    {"iso_8859-7:1987", &iso8859_7},
    {"sun_eu_greek", &iso8859_7},
    {"csiso88598e", &iso8859_8},
    {"csisolatinhebrew", &iso8859_8},
    {"hebrew", &iso8859_8},
    {"iso-8859-8", &iso8859_8},
    {"iso-8859-8-e", &iso8859_8},
    {"iso-ir-138", &iso8859_8},
    {"iso8859-8", &iso8859_8},
    {"iso88598", &iso8859_8},
    {"iso_8859-8", &iso8859_8},
    {"iso_8859-8:1988", &iso8859_8},
    {"visual", &iso8859_8},
    {"csiso88598i", &iso8859_8i},
    {"iso-8859-8-i", &iso8859_8i},
    {"logical", &iso8859_8i},
    {"csisolatin6", &iso8859_10},
    {"iso-8859-10", &iso8859_10},
    {"iso-ir-157", &iso8859_10},
    {"iso8859-10", &iso8859_10},
    {"iso885910", &iso8859_10},
    {"l6", &iso8859_10},
    {"latin6", &iso8859_10},
    {"iso-8859-13", &iso8859_13},
    {"iso8859-13", &iso8859_13},
    {"iso885913", &iso8859_13},
    {"iso-8859-14", &iso8859_14},
    {"iso8859-14", &iso8859_14},
    {"iso885914", &iso8859_14},
    {"csisolatin9", &iso8859_15},
    {"iso-8859-15", &iso8859_15},
    {"iso8859-15", &iso8859_15},
    {"iso885915", &iso8859_15},
    {"iso_8859-15", &iso8859_15},
    {"l9", &iso8859_15},
    {"iso-8859-16", &iso8859_16},
    {"cskoi8r", &koi8r},
    {"koi", &koi8r},
    {"koi8", &koi8r},
    {"koi8-r", &koi8r},
    {"koi8_r", &koi8r},
    {"koi8-ru", &koi8u},
    {"koi8-u", &koi8u},
    {"csmacintosh", &macintosh},
    {"mac", &macintosh},
    {"macintosh", &macintosh},
    {"x-mac-roman", &macintosh},
    {"dos-874", &windows874},
    {"iso-8859-11", &windows874},
    {"iso8859-11", &windows874},
    {"iso885911", &windows874},
    {"tis-620", &windows874},
    {"windows-874", &windows874},
    {"cp1250", &windows1250},
    {"windows-1250", &windows1250},
    {"x-cp1250", &windows1250},
    {"cp1251", &windows1251},
    {"windows-1251", &windows1251},
    {"x-cp1251", &windows1251},
    {"ansi_x3.4-1968", &windows1252},
    {"ascii", &windows1252},
    {"cp1252", &windows1252},
    {"cp819", &windows1252},
    {"csisolatin1", &windows1252},
    {"ibm819", &windows1252},
    {"iso-8859-1", &windows1252},
    {"iso-ir-100", &windows1252},
    {"iso8859-1", &windows1252},
    {"iso88591", &windows1252},
    {"iso_8859-1", &windows1252},
    {"iso_8859-1:1987", &windows1252},
    {"l1", &windows1252},
    {"latin1", &windows1252},
    {"us-ascii", &windows1252},
    {"windows-1252", &windows1252},
    {"x-cp1252", &windows1252},
    {"cp1253", &windows1253},
    {"windows-1253", &windows1253},
    {"x-cp1253", &windows1253},
    {"cp1254", &windows1254},
    {"csisolatin5", &windows1254},
    {"iso-8859-9", &windows1254},
    {"iso-ir-148", &windows1254},
    {"iso8859-9", &windows1254},
    {"iso88599", &windows1254},
    {"iso_8859-9", &windows1254},
    {"iso_8859-9:1989", &windows1254},
    {"l5", &windows1254},
    {"latin5", &windows1254},
    {"windows-1254", &windows1254},
    {"x-cp1254", &windows1254},
    {"cp1255", &windows1255},
    {"windows-1255", &windows1255},
    {"x-cp1255", &windows1255},
    {"cp1256", &windows1256},
    {"windows-1256", &windows1256},
    {"x-cp1256", &windows1256},
    {"cp1257", &windows1257},
    {"windows-1257", &windows1257},
    {"x-cp1257", &windows1257},
    {"cp1258", &windows1258},
    {"windows-1258", &windows1258},
    {"x-cp1258", &windows1258},
    {"x-mac-cyrillic", &mac_cyrillic},
    {"x-mac-ukrainian", &mac_cyrillic},
    {"chinese", &gbk},
    {"csgb2312", &gbk},
    {"csiso58gb231280", &gbk},
    {"gb2312", &gbk},
    {"gb_2312", &gbk},
    {"gb_2312-80", &gbk},
    {"gbk", &gbk},
    {"iso-ir-58", &gbk},
    {"x-gbk", &gbk},
    {"gb18030", &gb18030},
    {"big5", &big5},
    {"big5-hkscs", &big5},
    {"cn-big5", &big5},
    {"csbig5", &big5},
    {"x-x-big5", &big5},
    {"cseucpkdfmtjapanese", &euc_jp},
    {"euc-jp", &euc_jp},
    {"x-euc-jp", &euc_jp},
    {"csiso2022jp", &iso2022jp},
    {"iso-2022-jp", &iso2022jp},
    {"csshiftjis", &shift_jis},
    {"ms932", &shift_jis},
    {"ms_kanji", &shift_jis},
    {"shift-jis", &shift_jis},
    {"shift_jis", &shift_jis},
    {"sjis", &shift_jis},
    {"windows-31j", &shift_jis},
    {"x-sjis", &shift_jis},
    {"cseuckr", &euc_kr},
    {"csksc56011987", &euc_kr},
    {"euc-kr", &euc_kr},
    {"iso-ir-149", &euc_kr},
    {"korean", &euc_kr},
    {"ks_c_5601-1987", &euc_kr},
    {"ks_c_5601-1989", &euc_kr},
    {"ksc5601", &euc_kr},
    {"ksc_5601", &euc_kr},
    {"windows-949", &euc_kr},
    {"csiso2022kr", &replacement},
    {"hz-gb-2312", &replacement},
    {"iso-2022-cn", &replacement},
    {"iso-2022-cn-ext", &replacement},
    {"iso-2022-kr", &replacement},
    {"replacement", &replacement},
    {"unicodefffe", &utf16be},
    {"utf-16be", &utf16be},
    {"csunicode", &utf16le},
    {"iso-10646-ucs-2", &utf16le},
    {"ucs-2", &utf16le},
    {"unicode", &utf16le},
    {"unicodefeff", &utf16le},
    {"utf-16", &utf16le},
    {"utf-16le", &utf16le},
    {"x-user-defined", &user_defined},
};

constexpr gunichar replacement_char = 0xFFFD;

// A fixed set of ASCII blanks, independent of the locale, unlike isspace; a vertical tab is not
// among them.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Changes A to Z alone, so the result does not depend on the locale and bytes of non-ASCII
// characters stay as they are: 'U' (85) becomes 'u' (117).
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return out;
}

void append_char(std::string& out, gunichar c) {
    // GLib writes up to six bytes and no terminating NUL, so the returned count sets the length.
    // U+FFFD takes three bytes.
    char buffer[6];
    out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
}

// How many bytes at the start of `rest` (which does not begin a well-formed sequence) one
// replacement character stands for: the longest start of a well-formed sequence, at least one
// byte, as the Encoding Standard's decoder counts them. GLib's own repair replaces every byte
// instead, so this rule stays ours.
size_t ill_formed_length(std::string_view rest) {
    // rest must not be empty. The result is at least 1, which guarantees that the caller's loop
    // advances.
    auto b0 = static_cast<unsigned char>(rest[0]);
    // The number of continuation bytes the lead byte calls for. Stray continuation bytes (0x80 to
    // 0xBF), 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence and get 0, so each of them
    // counts alone.
    size_t needed = b0 >= 0xC2 && b0 <= 0xDF   ? 1
                    : b0 >= 0xE0 && b0 <= 0xEF ? 2
                    : b0 >= 0xF0 && b0 <= 0xF4 ? 3
                                               : 0;
    // Some lead bytes narrow the range of the second byte: after 0xE0 and 0xF0 this excludes
    // overlong forms, after 0xED surrogates, and after 0xF4 values above U+10FFFF.
    unsigned lower = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
    unsigned upper = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
    size_t length = 1;
    // With E2 82 41, needed is 2, 82 fits and 41 does not, so the length is 2 and the "A"
    // survives. With ED A0 80, A0 is above 0x9F and the length is 1; A0 and 80 then count alone,
    // giving three replacement characters in all.
    while (length <= needed && length < rest.size()) {
        auto b = static_cast<unsigned char>(rest[length]);
        if (b < lower || b > upper) {
            break;
        }
        // The narrowed range holds for the second byte only; later ones may be anything from 0x80
        // to 0xBF.
        lower = 0x80;
        upper = 0xBF;
        ++length;
    }
    return length;
}

// Copies well-formed stretches unchanged and repairs what lies between them. For "a", FF, "b" it
// appends "a", then U+FFFD for the one bad byte, then "b". The reserved size is just a first
// estimate, as a single bad byte grows to three.
std::string decode_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const gchar* end = nullptr;
        // The result is ignored because end tells enough: it points behind the last valid
        // character, or to the end of the input when all of it is valid.
        g_utf8_validate_len(bytes.data(), bytes.size(), &end);
        auto valid = static_cast<size_t>(end - bytes.data());
        out.append(bytes.data(), valid);
        bytes.remove_prefix(valid);
        if (bytes.empty()) {
            break;
        }
        // GLib stops at a NUL byte, which is well-formed text all the same.
        if (bytes[0] == '\0') {
            out.push_back('\0');
            bytes.remove_prefix(1);
            continue;
        }
        append_char(out, replacement_char);
        bytes.remove_prefix(ill_formed_length(bytes));
    }
    return out;
}

// Converts with GLib; each sequence the converter refuses becomes one replacement character and
// conversion goes on `unit` bytes later (a code unit of the encoding). In windows-1252 the five
// bytes that the converter's table leaves undefined stand for the C1 controls of the same value,
// as browsers read them.
std::string decode_with_glib(std::string_view bytes, const Encoding& encoding) {
    // The step after a refused sequence. For UTF-16 a step of one byte would shift the pairing of
    // all bytes that follow.
    const size_t unit = encoding.kind == Kind::Utf16LE || encoding.kind == Kind::Utf16BE ? 2 : 1;
    std::string out;
    out.reserve(bytes.size());
    // Appends the converted text to out and answers whether the conversion succeeded. The length
    // comes from written, since the text may contain NUL bytes, and GLib's buffer is released
    // here.
    auto convert = [&](std::string_view part, gsize* read, GError** error) {
        gsize written = 0;
        gchar* text = g_convert(part.data(), static_cast<gssize>(part.size()), "UTF-8",
                                encoding.converter_name, read, &written, error);
        if (text != nullptr) {
            out.append(text, written);
            g_free(text);
        }
        return text != nullptr;
    };
    while (!bytes.empty()) {
        gsize read = 0;
        GError* error = nullptr;
        if (convert(bytes, &read, &error)) {
            // Success with bytes left over means that the input ends inside a character. The
            // UTF-16LE bytes 41 00 42 give read = 2 of 3, so the result is "A" and one U+FFFD.
            if (read < bytes.size()) {
                append_char(out, replacement_char); // cut off at the end
            }
            break;
        }
        // Read from the error before it is freed. An illegal sequence is the one error that
        // skipping bytes can overcome; for any other a further attempt on the rest would not help.
        bool refused = error->code == G_CONVERT_ERROR_ILLEGAL_SEQUENCE;
        g_error_free(error);
        if (!refused) {
            return decode_utf8(bytes); // the C library lacks the table: read it as UTF-8
        }
        // A failed g_convert returns no text even for the good part, so the bytes before the
        // refused sequence are converted once more on their own. Without this step they would be
        // missing from the output.
        if (read > 0) {
            convert(bytes.substr(0, read), nullptr, nullptr);
        }
        bytes.remove_prefix(read);
        // read is the offset of the refused sequence, so its first byte is now at the front. In
        // windows-1252 the bytes 41 81 42 give "A", then U+0081 from the byte value itself, then
        // "B" in the next round; other encodings get U+FFFD in that place.
        auto first = static_cast<unsigned char>(bytes[0]);
        append_char(out, encoding.kind == Kind::Windows1252 ? first : replacement_char);
        // The minimum matters when a single byte is left of a two-byte unit: removing more than
        // the view holds would be undefined.
        bytes.remove_prefix(std::min(unit, bytes.size()));
    }
    return out;
}

} // namespace

// Finds an encoding by label, ignoring letter case and surrounding blanks: " Latin1 " leads to
// windows-1252. Null means that the label is not in the table, which is also the answer for an
// empty one.
const Encoding* encoding_for_label(std::string_view label) {
    while (!label.empty() && is_blank(label.front())) {
        label.remove_prefix(1);
    }
    while (!label.empty() && is_blank(label.back())) {
        label.remove_suffix(1);
    }
    std::string lowered = lower_ascii(label);
    for (const Label& l : labels) {
        if (l.label == lowered) {
            return l.encoding;
        }
    }
    return nullptr;
}

// The view refers to a string literal, so it outlives the call. An encoding found by "sjis"
// answers "Shift_JIS".
std::string_view encoding_name(const Encoding& encoding) {
    return encoding.name;
}

// Reads the value of the first charset parameter and returns an empty string if there is none.
// Whatever precedes the first ";" is the media type and is skipped; the parameter's name may have
// any letter case and blanks around it.
std::string charset_parameter(std::string_view content_type) {
    size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        size_t next = rest.find(';');
        // When no further ";" follows, next is npos and substr takes all of the rest.
        std::string_view parameter = rest.substr(0, next);
        size_t eq = parameter.find('=');
        if (eq != std::string_view::npos) {
            std::string_view name = parameter.substr(0, eq);
            std::string_view value = parameter.substr(eq + 1);
            while (!name.empty() && is_blank(name.front())) {
                name.remove_prefix(1);
            }
            while (!name.empty() && is_blank(name.back())) {
                name.remove_suffix(1);
            }
            while (!value.empty() && is_blank(value.front())) {
                value.remove_prefix(1);
            }
            if (lower_ascii(name) == "charset") {
                // For text/html; charset="utf-8" the value begins with a quote, and the result is
                // utf-8 without the quotes. Blanks inside the quotes are kept here;
                // encoding_for_label trims them later.
                if (!value.empty() && value.front() == '"') {
                    // A quoted value may hold ";", so it is read from the whole rest.
                    std::string_view quoted =
                        rest.substr(static_cast<size_t>(value.data() - rest.data()) + 1);
                    // value points into the same buffer as rest, so the difference of the pointers
                    // is its offset, and 1 more skips the opening quote. If the closing quote is
                    // missing, find gives npos and the whole remainder is taken.
                    return std::string(quoted.substr(0, quoted.find('"')));
                }
                while (!value.empty() && is_blank(value.back())) {
                    value.remove_suffix(1);
                }
                return std::string(value);
            }
        }
        // next counts from the start of rest, which is at + 1. In "a;b=1;charset=x" at is 1 and
        // next is 3, so the new position is 5, the second ";". At the last parameter at becomes
        // npos and the loop ends.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return {};
}

// Expects bytes without a byte order mark, which decode_body removes beforehand. The answer is
// UTF-8 whatever the encoding.
std::string decode(std::string_view bytes, const Encoding& encoding) {
    switch (encoding.kind) {
    case Kind::Utf8:
        return decode_utf8(bytes);
    case Kind::UserDefined: {
        std::string out;
        for (unsigned char b : bytes) {
            // ASCII stays as it is; the upper half moves into the private use area, 0x80 to U+F780
            // and 0xFF to U+F7FF, so the page can recover each original byte. The loop variable is
            // unsigned because a signed char would make the upper half negative.
            append_char(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
        }
        return out;
    }
    // Content under these labels is not decoded at all: a body of any length becomes a single
    // U+FFFD, and an empty one stays empty.
    case Kind::Replacement: {
        std::string out;
        if (!bytes.empty()) {
            append_char(out, replacement_char);
        }
        return out;
    }
    case Kind::Utf16LE:
    case Kind::Utf16BE:
    case Kind::Windows1252:
    case Kind::Converted:
        return decode_with_glib(bytes, encoding);
    }
    // The switch covers each enumerator, so this is reached only by a value outside the
    // enumeration; it gives the function a result on that path too.
    return decode_utf8(bytes);
}

// A byte order mark outranks the declared charset and is not part of the text: FF FE 41 00 gives
// "A" even when the header says latin1. Bodies shorter than a mark are no problem, since substr
// shortens its result to what is there.
std::string decode_body(std::string_view bytes, std::string_view content_type) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return decode_utf8(bytes.substr(3));
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return decode(bytes.substr(2), utf16be);
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return decode(bytes.substr(2), utf16le);
    }
    // A missing charset and an unknown one are treated alike: both give null here and fall back to
    // UTF-8.
    const Encoding* encoding = encoding_for_label(charset_parameter(content_type));
    return decode(bytes, encoding != nullptr ? *encoding : utf8);
}

// Answers true for empty input. It shares GLib's check with decode_utf8 but stops at the first
// ill-formed byte instead of repairing it.
bool is_valid_utf8(std::string_view bytes) {
    // GLib's check also stops at NUL bytes, which are well-formed.
    while (!bytes.empty()) {
        const gchar* end = nullptr;
        if (g_utf8_validate_len(bytes.data(), bytes.size(), &end)) {
            return true;
        }
        // The check failed, so end points at a byte inside the input: a NUL is stepped over,
        // anything else is ill-formed.
        if (*end != '\0') {
            return false;
        }
        // For "a", NUL, "b" end is at offset 1, so two bytes are removed and the check goes on
        // with "b". A NUL as the last byte leaves nothing, and the loop ends with true.
        bytes.remove_prefix(static_cast<size_t>(end - bytes.data()) + 1);
    }
    return true;
}

} // namespace plenx::text
