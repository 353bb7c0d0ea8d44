// The encodings txview html puts text and bytes through: HTML escaping of
// text and attribute values, base64 for data: URIs, percent-encoding of file
// names it made itself, and the picture formats known by their first bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace txview {

// text with & < > " ' as character references, fit for element content and
// for a quoted attribute value alike.
std::string EscapeHtml(std::string_view text);
// The same, appended to out.
void AppendEscapedHtml(std::string_view text, std::string& out);

// Standard base64 with padding, no line breaks.
std::string Base64(std::string_view bytes);

// A relative URL naming a file of the page's folder: every byte other than
// A-Z a-z 0-9 - . _ ~ as %XX, so that the name can be neither a scheme, a
// query, a fragment nor a path.
std::string PercentEncodeName(std::string_view name);

// The MIME type of a PNG, JPEG or GIF picture by its first bytes; nullptr
// for anything else.
const char* PictureType(std::string_view head);
constexpr size_t kPictureHead = 8;  // bytes PictureType needs at most

}  // namespace txview
