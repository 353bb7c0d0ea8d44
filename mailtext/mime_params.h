// The values of Content-Type and Content-Disposition: the type, and the
// parameters quoted or not, with comments, quoted pairs and the extended
// form of RFC 2231 (a charset and language, percent-encoded bytes, values
// continued over numbered sections); and a part's file name from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext/mail_charset.h"

namespace txview {

// Sections of one continued parameter that are taken; one numbered higher
// is passed over.
constexpr unsigned kMaxParameterSections = 1000;

struct MimeParameter {
  std::string Name;      // lowered, without a section number or star
  std::string Value;     // its bytes: unquoted; in the extended form percent-decoded and the sections joined
  std::string Charset;   // the extended form's charset, as written; empty when it names none
  std::string Language;  // the extended form's language, as written
  bool Extended = false; // written in the extended form (name*=..., name*0*=...)
};

struct MimeValue {
  // The value before the parameters, lowered, without comments and blanks:
  // "text/plain", "multipart/mixed", "attachment". Empty when there is none.
  std::string Type;
  // One a name, in the order of their first appearance. Where a name is
  // written both plainly and in the extended form, the extended form is
  // taken (it is the one that can hold the name's characters); where a name
  // is written twice in the same form, the first.
  std::vector<MimeParameter> Params;

  const MimeParameter* Find(std::string_view name) const;  // name lowered
};

// A Content-Type or Content-Disposition value, unfolded. Nothing fails:
// what cannot be read is passed over. A value without quotes runs to the
// next ";" (blanks inside it and comments around it are not part of it).
MimeValue ParseMimeValue(std::string_view value);

// A parameter's text in UTF-8. The extended form is converted from its
// charset; a plain value has its encoded words decoded (mailers write them
// into quoted names). Bytes of no known charset are taken as UTF-8 when they
// are valid UTF-8, else in fallback (Windows-1252 when empty), as header
// text is (header_words.h).
std::string ParameterText(const MimeParameter& parameter, Charsets& charsets, std::string_view fallback = {});

// A part's file name: the "filename" parameter of its Content-Disposition,
// else the "name" parameter of its Content-Type, as text without blanks at
// its ends (either value may be null). Empty when the parameter is there
// but empty; nothing when neither is there.
std::optional<std::string> PartFileName(const MimeValue* disposition, const MimeValue* contentType, Charsets& charsets,
                                        std::string_view fallback = {});

// A Content-Type's type when it is one ("type/subtype", each part
// non-empty), else the default "text/plain"; for a missing value, the
// default too.
std::string ContentTypeOf(const MimeValue* contentType, std::string_view fallbackType = "text/plain");

}  // namespace txview
