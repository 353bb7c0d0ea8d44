// The structure lines of a mail found in its shown text: a small state
// machine over the lines, with the boundaries its headers declare.
#include "cli/mime_lines.h"

#include <string_view>

namespace txview {
namespace {

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\f") == std::string_view::npos; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// The value of a boundary parameter anywhere in a header line (a folded
// Content-Type may carry it on a continuation line), quoted or not.
std::string BoundaryIn(std::string_view line) {
  static constexpr std::string_view kKey = "boundary=";
  for (size_t i = 0; i + kKey.size() <= line.size(); ++i) {
    size_t k = 0;
    while (k < kKey.size() && Lower(line[i + k]) == kKey[k]) ++k;
    if (k < kKey.size()) continue;
    if (i > 0 && line[i - 1] != ';' && line[i - 1] != ' ' && line[i - 1] != '\t') continue;
    std::string_view rest = line.substr(i + kKey.size());
    if (!rest.empty() && rest[0] == '"') {
      rest.remove_prefix(1);
      return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(rest.substr(0, rest.find_first_of("; \t")));
  }
  return {};
}

// 0 when the line is no boundary line, 1 for "--b", 2 for the closing "--b--".
int BoundaryLine(std::string_view line, const std::vector<std::string>& boundaries) {
  if (line.size() < 3 || line.substr(0, 2) != "--") return 0;
  const size_t end = line.find_last_not_of(" \t");
  line = line.substr(2, end - 1);
  for (const std::string& b : boundaries) {
    if (line == b) return 1;
    if (line.size() == b.size() + 2 && line.substr(0, b.size()) == b && line.substr(b.size()) == "--") return 2;
  }
  return 0;
}

enum class State : uint8_t {
  kHeader,      // in the mail header
  kBody,        // in the message or a part's body
  kPreamble,    // after the header of a multipart mail, before its first boundary
  kPartHeader,  // after a boundary line, before the part's blank line
};

}  // namespace

std::vector<LineKind> ClassifyLines(const std::vector<ShownLine>& lines, bool mail) {
  std::vector<LineKind> kinds;
  kinds.reserve(lines.size());
  std::vector<std::string> boundaries;
  State state = mail ? State::kHeader : State::kBody;
  for (const ShownLine& line : lines) {
    LineKind kind = LineKind::kText;
    const int boundary = mail && !line.HoldsObject ? BoundaryLine(line.Text, boundaries) : 0;
    if (boundary != 0) {
      kind = LineKind::kBoundary;
      state = boundary == 1 ? State::kPartHeader : State::kBody;
    } else if (state == State::kHeader || state == State::kPartHeader) {
      if (line.HoldsObject || Blank(line.Text)) {
        // The header ends; a multipart mail's preamble follows its own.
        state = state == State::kHeader && !boundaries.empty() && !line.HoldsObject ? State::kPreamble
                                                                                      : State::kBody;
      } else {
        kind = state == State::kHeader ? LineKind::kHeader : LineKind::kPartHeader;
        if (std::string b = BoundaryIn(line.Text); !b.empty()) boundaries.push_back(std::move(b));
      }
    } else if (state == State::kPreamble) {
      kind = line.HoldsObject ? LineKind::kText : LineKind::kPreamble;
    }
    kinds.push_back(kind);
  }
  return kinds;
}

}  // namespace txview
