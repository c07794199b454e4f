/*
 * Builds outgoing multipart mail text and converts HTML bodies for it. buildMimeMessage reads a
 * JSON record, writes the headers and appends a plain and an HTML part, both quoted-printable;
 * without a given plain body it derives one through plainTextFromHtml. extractInlineImages works
 * on its own, swapping embedded images for content ids and returning their data in a list. The
 * remaining exports are thin wrappers over the helpers in plenx::mail. Nothing is kept between
 * calls.
 */
#include "email/mime.h"

#include "email/text.h"
#include "exports.gen.h"
#include "utils/host.h"
#include "utils/json.h"
#include "utils/json_record.h"
#include "utils/utf8.h"

#include <cmath>
#include <optional>

namespace plenx::mail {

namespace {

// Highest column at which a soft break becomes due. A line at column 72 may still take a
// three-character escape, which makes 75, and the "=" of the soft break brings it to 76, the limit
// quoted-printable sets.
constexpr std::size_t kSoftBreakAt = 73;

struct ComposeMessage {
    std::string to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::string subject;
    std::string htmlBody;
    std::optional<std::string> textBody;
};

std::optional<ComposeMessage> readComposeMessage(const json::Value& value) {
    json::RecordReader in(value, {"to", "cc", "bcc", "subject", "htmlBody", "textBody"});
    ComposeMessage m;
    if (in.text("to", m.to) && in.optionalText("cc", m.cc) && in.optionalText("bcc", m.bcc) &&
        in.text("subject", m.subject) && in.text("htmlBody", m.htmlBody) &&
        in.optionalText("textBody", m.textBody)) {
        return m;
    }
    return std::nullopt;
}

void header(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    // Values come from received messages too (a reply's subject, a sender's name): a line break
    // in one must not start a header of its own.
    out += oneLine(value);
    out += "\r\n";
}

// Writes the delimiter line, the part's headers, a blank line and the encoded body. The closing CR
// LF puts the next delimiter at the start of a line, where readers look for it.
void textPart(std::string& out, std::string_view boundary, std::string_view subtype,
              std::string_view body) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Type: text/";
    out += subtype;
    out += "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    appendQuotedPrintable(out, body);
    out += "\r\n";
}

// `i` must not exceed s.size(), or the unsigned subtraction would wrap round.
bool startsWithAt(std::string_view s, std::size_t i, std::string_view pattern) {
    return s.size() - i >= pattern.size() && equalsNoCase(s.substr(i, pattern.size()), pattern);
}

// `from` must not be empty: the search would then hit the same place for ever. Inserted text is
// not searched again.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = s.find(from, at);
        if (hit == std::string_view::npos) {
            out.append(s.substr(at));
            return out;
        }
        out.append(s.substr(at, hit - at));
        out += to;
        at = hit + from.size();
    }
}

} // namespace

void appendQuotedPrintable(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t line = 0;
    bool afterCarriageReturn = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A hard line break in quoted-printable is CR LF whatever the text used: receiving
        // servers refuse a message with bare line feeds.
        if (c == '\n' || c == '\r') {
            // The LF of a CR LF pair was already covered by its CR, so "\r\n" gives one break
            // while "\n\n" and "\r\r" give two.
            if (!(c == '\n' && afterCarriageReturn)) {
                out += "\r\n";
            }
            afterCarriageReturn = c == '\r';
            line = 0;
            continue;
        }
        afterCarriageReturn = false;
        const bool literal = c == '\t' || (c >= 32 && c <= 126 && c != '=');
        // The check comes before the character is written, so an escape such as "=3D" is never
        // split and a text never ends in a soft break.
        if (line >= kSoftBreakAt) {
            out += "=\r\n";
            line = 0;
        }
        if (literal) {
            out += ch;
            line += 1;
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            line += 3;
        }
    }
}

// Runs in a fixed order: tags that stand for a break become text, the other tags are stripped,
// entities are decoded, and long runs of line feeds are cut. Break tags have to go first, since
// stripping would remove them without a trace. They match regardless of case but only in the exact
// spellings listed.
std::string plainTextFromHtml(std::string_view html) {
    struct Break {
        std::string_view tag;
        std::string_view text;
    };
    static constexpr Break kBreaks[] = {
        {"<br>", "\n"},   {"<br/>", "\n"}, {"<br />", "\n"},         {"</p>", "\n\n"},
        {"</div>", "\n"}, {"</li>", "\n"}, {"<li>", "\xE2\x80\xA2 "}};
    std::string broken;
    broken.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        bool matched = false;
        if (html[i] == '<') {
            for (const Break& b : kBreaks) {
                if (startsWithAt(html, i, b.tag)) {
                    broken += b.text;
                    i += b.tag.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            broken += html[i++];
        }
    }

    std::string bare;
    bare.reserve(broken.size());
    bool inTag = false;
    for (char c : broken) {
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            bare += c;
        }
    }

    // Decoding waits until the tags are gone, so an escaped "&lt;b&gt;" survives as the visible
    // text "<b>" and isn't stripped as a tag.
    std::string text = replaceAll(bare, "&nbsp;", " ");
    text = replaceAll(text, "&amp;", "&");
    text = replaceAll(text, "&lt;", "<");
    text = replaceAll(text, "&gt;", ">");
    text = replaceAll(text, "&quot;", "\"");

    std::string collapsed;
    collapsed.reserve(text.size());
    std::size_t feeds = 0;
    for (char c : text) {
        if (c == '\n') {
            // Keeps at most two feeds in a row, that is one blank line. Any other character, a
            // space included, restarts the count.
            if (++feeds > 2) {
                continue;
            }
        } else {
            feeds = 0;
        }
        collapsed += c;
    }
    return std::string(trim(collapsed));
}

// Breaks lines longer than `maxLen` bytes and keeps the existing feeds. With a limit of 10, "hello
// world foo" has the window "hello worl"; its blank at index 5 is not below half (5), so the
// result is "hello " and "world foo". The blank stays on the first line.
std::string wrapLines(std::string_view text, std::size_t maxLen) {
    std::string out;
    // The + 1 in the divisor also keeps a limit of 0 from dividing by zero.
    out.reserve(text.size() + text.size() / (maxLen + 1) + 1);
    const std::size_t half = maxLen / 2;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        std::string_view rest = text.substr(
            start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        while (rest.size() > maxLen) {
            const std::string_view window = utf8::prefixAtBoundary(rest, maxLen);
            // Preference runs from after a ">" to after a blank to the full window. Break points
            // in the first half are ignored, which avoids very short lines.
            std::size_t cut = window.size();
            if (window.empty()) {
                cut = firstCharacterLength(rest); // a character wider than the limit
            } else if (const std::size_t tag = window.rfind('>');
                       tag != std::string_view::npos && tag >= half) {
                cut = tag + 1;
            } else if (const std::size_t blank = window.rfind(' ');
                       blank != std::string_view::npos && blank >= half) {
                cut = blank + 1;
            }
            out.append(rest.substr(0, cut));
            out += '\n';
            rest.remove_prefix(cut);
        }
        out.append(rest);
        if (feed == std::string_view::npos) {
            return out;
        }
        out += '\n';
        start = feed + 1;
    }
}

} // namespace plenx::mail

namespace plenx::exports {

// Returns an empty string when the record can't be read.
std::string buildMimeMessage(std::string_view messageJson, std::string_view boundary) {
    const json::Parsed parsed = json::parse(messageJson);
    const std::optional<mail::ComposeMessage> m = mail::readComposeMessage(parsed.value);
    if (!m) {
        return {};
    }
    std::string out;
    out.reserve(m->htmlBody.size() * 2 + 512);
    mail::header(out, "To", m->to);
    if (m->cc) {
        mail::header(out, "Cc", *m->cc);
    }
    if (m->bcc) {
        mail::header(out, "Bcc", *m->bcc);
    }
    mail::header(out, "Subject", m->subject);
    out += "MIME-Version: 1.0\r\nX-Mailer: Lumitrex Velm\r\n";
    out += "Content-Type: multipart/alternative; boundary=\"";
    out += boundary;
    out += "\"\r\n\r\n";
    // A text body that is present but empty is used as it is; only an absent one is derived from
    // the HTML.
    const std::string plain = m->textBody ? *m->textBody : mail::plainTextFromHtml(m->htmlBody);
    // The plain part must come first: in multipart/alternative the last form a reader can show is
    // the preferred one.
    mail::textPart(out, boundary, "plain", plain);
    mail::textPart(out, boundary, "html", m->htmlBody);
    out += "--";
    out += boundary;
    out += "--\r\n";
    return out;
}

std::string encodeQuotedPrintable(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    mail::appendQuotedPrintable(out, s);
    return out;
}

std::string wrapLongLines(std::string_view html, std::int32_t maxLen) {
    // A limit below one byte still makes progress: every character on a line of its own.
    return mail::wrapLines(html, maxLen < 0 ? 0 : static_cast<std::size_t>(maxLen));
}

// For src="data:image/png;base64,AAAA" the list gets mimeType "image/png" and data "AAAA", and the
// attribute becomes a "cid:" reference to the new content id. All images of one call share the
// time stamp; the counter tells them apart.
std::string extractInlineImages(std::string_view html) {
    static constexpr std::string_view kStart = "src=\"data:image/";
    static constexpr std::string_view kBase64 = ";base64,";
    const double now = host::nowMillis();
    // A non-finite time is replaced by 0 because converting it to an integer is undefined.
    const std::string stamp =
        std::to_string(static_cast<long long>(std::isfinite(now) ? std::floor(now) : 0.0));
    std::string rewritten;
    rewritten.reserve(html.size());
    std::string images;
    json::Writer list(images);
    list.beginArray();
    std::size_t count = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = html.find(kStart, at);
        if (hit == std::string_view::npos) {
            rewritten.append(html.substr(at));
            break;
        }
        rewritten.append(html.substr(at, hit - at));
        const std::size_t data = hit + 5; // "data:"
        // The data URL ends at the attribute's closing quote; ";base64," must lie inside it, or
        // the HTML between this image and a later one would vanish into one bogus image.
        const std::size_t close = html.find('"', data);
        // The substring starts at 0, so the position found in it is also valid in `html`.
        const std::size_t marker = close == std::string_view::npos
                                       ? std::string_view::npos
                                       : html.substr(0, close).find(kBase64, data);
        if (marker == std::string_view::npos) {
            // Not a base64 image: the matched start is copied unchanged and the search goes on
            // right behind it.
            rewritten.append(kStart);
            at = hit + kStart.size();
            continue;
        }
        const std::string contentId =
            "inline-image-" + stamp + "-" + std::to_string(++count) + "@lumitrex";
        const std::size_t payload = marker + kBase64.size();
        list.beginObject();
        list.key("contentId").string(contentId);
        list.key("data").string(html.substr(payload, close - payload));
        list.key("mimeType").string(html.substr(data + 5, marker - data - 5));
        list.endObject();
        rewritten += "src=\"cid:";
        rewritten += contentId;
        rewritten += '"';
        at = close + 1;
    }
    list.endArray();
    std::string out;
    json::Writer w(out);
    w.beginObject();
    w.key("html").string(rewritten);
    // Copies the finished array in as it stands, so endArray must have run before this.
    w.key("images").raw(images);
    w.endObject();
    if (!(w.ok() && list.ok())) {
        return "{\"html\":\"\",\"images\":[]}";
    }
    return out;
}

std::string htmlToText(std::string_view html) {
    return mail::plainTextFromHtml(html);
}

} // namespace plenx::exports
