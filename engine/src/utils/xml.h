// XML writing and escaping of protocol elements.
//
// writeXmlElement writes an element as the task and calendar editors send it back to the server:
// no declaration and no white space added; attributes in ascending byte order of their names, only
// those whose value is a JSON string; "&", the double quote and "<" escaped in attribute values,
// "&", "<" and ">" in text; a self-closing tag when there is neither text nor a child.
// Characters that XML 1.0 does not allow anywhere in a document (the C0 controls other than tab,
// line feed and carriage return, and U+FFFE, U+FFFF) are left out of attribute values and text,
// since no escape can carry them and one of them would make the whole request unreadable.
#pragma once

#include "utils/telvo_element.h"

#include <string>
#include <string_view>

namespace plenx {

void writeXmlElement(const TelvoElement& element, std::string& out);
std::string writeXmlElement(const TelvoElement& element);

// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;", '"' → "&quot;", "'" → "&apos;". An existing entity
// is escaped again (its ampersand becomes "&amp;").
std::string escapeXmlText(std::string_view text);
void appendEscapedXmlText(std::string& out, std::string_view text);

// The escaping of contact cards: "&" → "&amp;", "<" → "&lt;", ">" → "&gt;", '"' → "&quot;"; the
// apostrophe stays as it is. Characters XML 1.0 forbids are left out, as above.
void appendCardEscaped(std::string& out, std::string_view text);

// Depth-first, pre-order: the element itself first, then each child with its whole subtree.
const TelvoElement* findElement(const TelvoElement& root, std::string_view tagName);

} // namespace plenx
