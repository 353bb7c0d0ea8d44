// The structure lines of a mail found in its shown text: a small state
// machine over the lines, with the boundaries its headers declare.
#include "cli/mime_lines.h"

#include <algorithm>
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

// A text declaring more boundaries than this has its later ones shown as
// text: the list is searched for every line.
constexpr size_t kMaxBoundaries = 64;

}  // namespace

LineClassifier::LineClassifier(bool mail) : mail_(mail), state_(mail ? State::kHeader : State::kBody) {}

LineKind LineClassifier::Next(const ShownLine& line) {
  LineKind kind = LineKind::kText;
  const int boundary = mail_ && !line.HoldsObject ? BoundaryLine(line.Text, boundaries_) : 0;
  if (boundary != 0) {
    kind = LineKind::kBoundary;
    state_ = boundary == 1 ? State::kPartHeader : State::kBody;
  } else if (state_ == State::kHeader || state_ == State::kPartHeader) {
    if (line.HoldsObject || Blank(line.Text)) {
      // The header ends; a multipart mail's preamble follows its own.
      state_ = state_ == State::kHeader && !boundaries_.empty() && !line.HoldsObject ? State::kPreamble
                                                                                       : State::kBody;
    } else {
      kind = state_ == State::kHeader ? LineKind::kHeader : LineKind::kPartHeader;
      if (std::string b = BoundaryIn(line.Text); !b.empty() && boundaries_.size() < kMaxBoundaries &&
                                                   std::find(boundaries_.begin(), boundaries_.end(), b) ==
                                                       boundaries_.end()) {
        boundaries_.push_back(std::move(b));
      }
    }
  } else if (state_ == State::kPreamble) {
    kind = line.HoldsObject ? LineKind::kText : LineKind::kPreamble;
  }
  return kind;
}

std::vector<LineKind> ClassifyLines(const std::vector<ShownLine>& lines, bool mail) {
  std::vector<LineKind> kinds;
  kinds.reserve(lines.size());
  LineClassifier classifier(mail);
  for (const ShownLine& line : lines) kinds.push_back(classifier.Next(line));
  return kinds;
}

}  // namespace txview
