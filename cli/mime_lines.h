// Which shown lines of a mail are its structure rather than its message: the
// header, the preamble before the first boundary, the boundary lines and the
// header of each part. The filter shows all of them as text; they are known
// here again from the text alone, for styling only, so a line taken wrongly
// is merely shown in another colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace txview {

enum class LineKind : uint8_t {
  kText,        // the message
  kHeader,      // the mail header, up to its blank line
  kPreamble,    // between the header and the first boundary of a multipart mail
  kBoundary,    // "--" boundary, or the closing "--" boundary "--"
  kPartHeader,  // the header of a part, after its boundary line
};

struct ShownLine {
  std::string Text;      // the line's characters, UTF-8, without its line end
  bool HoldsObject;      // an object stands in the line
};

// The kind of each line as the lines come, one after the other. A mail (a
// text whose header reported fields) has a header up to its first blank
// line; boundaries are those that a header names with a boundary parameter.
class LineClassifier {
 public:
  explicit LineClassifier(bool mail);
  LineKind Next(const ShownLine& line);

 private:
  enum class State : uint8_t {
    kHeader,      // in the mail header
    kBody,        // in the message or a part's body
    kPreamble,    // after the header of a multipart mail, before its first boundary
    kPartHeader,  // after a boundary line, before the part's blank line
  };
  bool mail_;
  State state_;
  std::vector<std::string> boundaries_;  // each once, the first ones a text declares
};

// The kind of each line of a whole text.
std::vector<LineKind> ClassifyLines(const std::vector<ShownLine>& lines, bool mail);

}  // namespace txview
