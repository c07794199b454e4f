// Outgoing mail: the MIME text of a composed message and the text helpers the composer uses.
#pragma once

#include <string>
#include <string_view>

namespace plenx::mail {

// Quoted-printable as the composer sends it: "=" and every byte outside printable ASCII as
// "=XX" (tab stays), every line break (CR LF, a lone LF or a lone CR) as one CR LF, a soft break
// "=" CR LF before any unit once a line holds 73 characters, never inside a triple. Encoded
// lines are therefore at most 76 characters, and every line ends with CR LF.
void appendQuotedPrintable(std::string& out, std::string_view text);

// HTML to plain text: line and paragraph breaks and list items kept, markup dropped, five
// entities decoded, at most two line feeds in a row, trimmed.
std::string plainTextFromHtml(std::string_view html);

// Lines longer than maxLen bytes cut after a tag or between words where such a point lies in the
// second half of the window, hard otherwise; never inside a UTF-8 character.
std::string wrapLines(std::string_view text, std::size_t maxLen);

} // namespace plenx::mail
