// Subject normalisation: the key by which messages join a conversation.
//
//   normalizeSubject("Re: AW: Fwd:  Quarterly Report ") == "quarterly report"
//
// Reply and forward prefixes of several languages ("re:", "fwd:", "fw:", "aw:", "wg:",
// "antwort:", "sv:", "vs:", "ref:", "rif:", "tr:", "trs:") are cut from the front, in any letter
// case and stacked, with the white space around them; what is left is lower-cased in full
// Unicode. Only the exact prefixes count: "Re[2]:", "Re :" and unknown words stay.
#pragma once

#include <string>
#include <string_view>

namespace plenx::mail {

std::string normalizeSubject(std::string_view subject);

// The text without white space (Unicode White_Space) at either end.
std::string_view trimWhiteSpace(std::string_view s);

} // namespace plenx::mail
