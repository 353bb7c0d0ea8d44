// The names txview saves files under: a name taken from a text reduced to a
// plain file name, and the numbered names that stand in for a taken one.
#pragma once

#include <string>

namespace txview {

// The plain file name an untrusted name is saved under: its last path
// component (after the last "/", "\" or ":"), with control characters
// replaced by "_" and a leading "." or "-" replaced by "_"; fallback when
// nothing usable is left (empty, "." or ".."). At most 240 bytes.
std::string SafeFileName(const std::string& name, const std::string& fallback);

// name with "-k" before its extension: photo.jpg, 2 -> photo-2.jpg.
std::string NumberedName(const std::string& name, unsigned k);

// A name for a file that a browser may open from a page beside it: the name
// itself when its extension is one known to be inert (pictures, PDF, plain
// text, archives, office documents, audio and video); otherwise, so that no
// browser opens it as a page or runs it, with one more: the picture's own
// for a picture (picture: its MIME type by its bytes, or null), ".txt" for
// text (a text type, or an extension that names markup or script), else
// ".bin".
std::string InertFileName(const std::string& name, const char* picture, bool text);

}  // namespace txview
