// The frame's height: text lines by HtmlToText, pictures by their sizes.
#include "mailtext/frame_height.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mailtext/html_parse.h"
#include "mailtext/html_sanitize.h"
#include "mailtext/transfer_decode.h"

namespace txview {
namespace {

// A browser's defaults: 16 px text, its line 1.2 times the font's size, a
// character about half of it wide; the frame's body has margins of 8 px.
constexpr double kFontPx = 16;
constexpr double kLineEm = 1.2;
constexpr double kCharEm = 0.54;
constexpr double kBoldWidth = 1.1;
constexpr double kBodyMarginPx = 8;
constexpr double kUnknownPx = 150;  // a picture of no known size
constexpr size_t kMaxPx = kMaxFrameHeight;  // past this the frame scrolls
constexpr size_t kMinPx = 48;
// The bytes of a data: URI read for a picture's size: enough for a JPEG's
// frame header behind its metadata.
constexpr size_t kSizeBytes = 96 * 1024;

uint32_t Big16(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trim(std::string_view v) {
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
  return v;
}

// A CSS length or an HTML size ("120", "120px", "9pt", "1.5em", "50%") in
// pixels; em: the font size it is relative to; whole: what 100% is (0: no
// percentages). Negative when it is none of these.
double Length(std::string_view v, double em, double whole) {
  v = Trim(v);
  double n = 0, scale = 1;
  size_t i = 0;
  bool digits = false;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 1e6; ++i, digits = true) n = n * 10 + (v[i] - '0');
  if (i < v.size() && v[i] == '.') {
    for (++i; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, digits = true) n += (v[i] - '0') * (scale /= 10);
  }
  if (!digits) return -1;
  const std::string_view unit = Trim(v.substr(i));
  if (unit.empty() || unit == "px") return n;
  if (unit == "pt") return n * 4 / 3;
  if (unit == "cm") return n * 96 / 2.54;
  if (unit == "mm") return n * 96 / 25.4;
  if (unit == "in") return n * 96;
  if (unit == "em" || unit == "rem") return n * em;
  if (unit == "%" && whole > 0) return n * whole / 100;
  return -1;
}

// The value of a property in declarations as the sanitizer writes them
// ("width: 120px; height: 40px"): the last one given.
std::string_view StyleValue(std::string_view style, std::string_view name) {
  std::string_view value;
  size_t at = 0;
  while (at < style.size()) {
    const size_t end = std::min(style.find(';', at), style.size());
    std::string_view d = Trim(style.substr(at, end - at));
    const size_t colon = d.find(':');
    if (colon != std::string_view::npos && Trim(d.substr(0, colon)) == name) value = Trim(d.substr(colon + 1));
    at = end + 1;
  }
  return value;
}

// The rules of the mail's style sheets whose selector is an element, a
// class or both ("p", ".x", "p.MsoNormal"); others are not read.
struct Rule {
  std::string Element;  // empty for any
  std::string Class;    // empty for any
  std::string Declarations;
};

std::vector<Rule> RulesOf(std::string_view sheet) {
  std::vector<Rule> rules;
  size_t at = 0;
  while (at < sheet.size()) {
    const size_t open = sheet.find('{', at);
    if (open == std::string_view::npos) break;
    const size_t close = sheet.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view selectors = sheet.substr(at, open - at);
    const std::string_view body = sheet.substr(open + 1, close - open - 1);
    at = close + 1;
    if (selectors.find('@') != std::string_view::npos || body.find('{') != std::string_view::npos) {
      // An @media block: its rules are not read, nor is its end.
      const size_t end = sheet.find('}', at);
      at = end == std::string_view::npos ? sheet.size() : end + 1;
      continue;
    }
    size_t from = 0;
    while (from <= selectors.size() && rules.size() < 4096) {
      const size_t comma = std::min(selectors.find(',', from), selectors.size());
      const std::string_view one = Trim(selectors.substr(from, comma - from));
      from = comma + 1;
      if (one.empty() || one.find_first_of(" >+~:[#*") != std::string_view::npos) continue;
      const size_t dot = one.find('.');
      Rule r;
      r.Element = std::string(one.substr(0, dot));
      for (char& c : r.Element) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
      if (dot != std::string_view::npos) r.Class = std::string(one.substr(dot + 1));
      if (r.Class.find('.') != std::string::npos) continue;
      r.Declarations = std::string(body);
      rules.push_back(std::move(r));
    }
  }
  return rules;
}

bool HasClass(std::string_view classes, std::string_view cls) {
  size_t at = 0;
  while (at < classes.size()) {
    const size_t end = std::min(classes.find(' ', at), classes.size());
    if (classes.substr(at, end - at) == cls) return true;
    at = end + 1;
  }
  return false;
}

// The top and bottom of a margin or padding shorthand ("8px", "8px 0",
// "1px 2px 3px", "1px 2px 3px 4px"), in pixels; false where it is none.
bool Vertical(std::string_view v, double em, double* top, double* bottom) {
  std::string_view tokens[4];
  size_t n = 0;
  v = Trim(v);
  while (!v.empty() && n < 4) {
    const size_t end = std::min(v.find(' '), v.size());
    tokens[n++] = v.substr(0, end);
    v = Trim(v.substr(end));
  }
  if (n == 0) return false;
  const double t = Length(tokens[0], em, 0);
  const double b = Length(tokens[n >= 3 ? 2 : 0], em, 0);
  if (t < 0 || b < 0) return false;
  *top = t;
  *bottom = b;
  return true;
}

std::string_view Attribute(const HtmlAttribute* attributes, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i) {
    if (attributes[i].Name == name) return attributes[i].Value;
  }
  return {};
}

// The margins, in em, above and below each block element, and its indent
// in pixels, as a browser's own style sheet gives them.
struct BlockStyle {
  std::string_view Name;
  double Margin;  // em, above and below
  double Indent;  // px, taken from the width
  double FontEm;  // its font size, in em of its parent's
};

constexpr std::array<BlockStyle, 36> kBlocks = {{
    {"address", 0, 0, 1},    {"article", 0, 0, 1},     {"aside", 0, 0, 1},     {"blockquote", 1, 80, 1},
    {"caption", 0, 0, 1},    {"center", 0, 0, 1},      {"dd", 0, 40, 1},       {"details", 0, 0, 1},
    {"div", 0, 0, 1},        {"dl", 1, 0, 1},          {"dt", 0, 0, 1},        {"figcaption", 0, 0, 1},
    {"figure", 1, 80, 1},    {"footer", 0, 0, 1},      {"h1", 0.67, 0, 2},     {"h2", 0.83, 0, 1.5},
    {"h3", 1, 0, 1.17},      {"h4", 1.33, 0, 1},       {"h5", 1.67, 0, 0.83},  {"h6", 2.33, 0, 0.67},
    {"header", 0, 0, 1},     {"hr", 0.5, 0, 1},        {"li", 0, 0, 1},        {"main", 0, 0, 1},
    {"nav", 0, 0, 1},        {"ol", 1, 40, 1},         {"p", 1, 0, 1},         {"pre", 1, 0, 0.8125},
    {"section", 0, 0, 1},    {"summary", 0, 0, 1},     {"table", 0, 0, 1},     {"tbody", 0, 0, 1},
    {"tfoot", 0, 0, 1},      {"thead", 0, 0, 1},       {"tr", 0, 0, 1},        {"ul", 1, 40, 1},
}};

const BlockStyle* BlockOf(std::string_view name) {
  for (const BlockStyle& b : kBlocks) {
    if (b.Name == name) return &b;
  }
  return nullptr;
}

double InlineFontEm(std::string_view name) {
  if (name == "small" || name == "sub" || name == "sup") return 0.83;
  if (name == "big") return 1.2;
  if (name == "code" || name == "tt" || name == "kbd" || name == "samp") return 0.8125;
  return 1;
}

// The cells of each row of each table, counted ahead of the layout (a
// cell's width depends on how many share its row).
class Rows final : public HtmlEvents {
 public:
  std::vector<std::vector<double>> Cells;  // by table, in the order they open: by row
  std::string Sheet;  // the style sheets

  void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) override {
    if (name == "table") {
      open_.push_back(Cells.size());
      Cells.emplace_back();
    } else if (name == "tr" && !open_.empty()) {
      Cells[open_.back()].push_back(0);
    } else if ((name == "td" || name == "th") && !open_.empty() && !Cells[open_.back()].empty()) {
      const double span = Length(Attribute(attributes, count, "colspan"), 0, 0);
      Cells[open_.back()].back() += span >= 1 ? std::min(span, 100.0) : 1;
    }
  }
  void Close(std::string_view name) override {
    if (name == "table" && !open_.empty()) open_.pop_back();
  }
  void Text(std::string_view) override {}
  void RawText(std::string_view utf8) override {
    if (Sheet.size() < (1u << 20)) Sheet += utf8;
  }

 private:
  std::vector<size_t> open_;
};

// The layout, element by element: a box for each block (its content's
// height, the margin it holds, the line of text and pictures in hand), a
// row as tall as its tallest cell.
class Layout final : public HtmlEvents {
 public:
  Layout(double width, const Rows& rows) : rows_(rows), rules_(RulesOf(rows.Sheet)) {
    boxes_.push_back({});
    boxes_.back().Width = width;
  }

  double Height() {
    Box& root = boxes_.front();
    EndLine(root, false);
    return root.Height + 2 * kBodyMarginPx;
  }

  // Whether what was laid out already passes the most a frame is given.
  bool Full() const {
    double height = 0;
    for (const Box& b : boxes_) height += b.Height + b.Run / std::max(b.Width, 1.0) * b.TextLine;
    return height > static_cast<double>(kMaxPx);
  }

  void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) override {
    Element e;
    const Element* parent = elements_.empty() ? nullptr : &elements_.back();
    e.Font = parent != nullptr ? parent->Font : kFontPx;
    e.Line = parent != nullptr ? parent->Line : kFontPx * kLineEm;
    e.Hidden = parent != nullptr && parent->Hidden;
    e.Pre = parent != nullptr && parent->Pre;
    e.Bold = (parent != nullptr && parent->Bold) || name == "b" || name == "strong" || name == "th" ||
             (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') ||
             StyleValue(Attribute(attributes, count, "style"), "font-weight") == "bold";
    // The rules of the style sheets that name it, then its own style.
    style_.clear();
    const std::string_view classes = Attribute(attributes, count, "class");
    for (const Rule& r : rules_) {
      if ((r.Element.empty() || r.Element == name) && (r.Class.empty() || HasClass(classes, r.Class))) {
        style_ += r.Declarations;
        style_ += ';';
      }
    }
    style_ += Attribute(attributes, count, "style");
    const std::string_view style = style_;
    if (StyleValue(style, "display") == "none") e.Hidden = true;
    const BlockStyle* block = BlockOf(name);
    const double fontEm = block != nullptr ? block->FontEm : InlineFontEm(name);
    double font = e.Font * fontEm;
    if (name == "font") {
      const std::string_view size = Attribute(attributes, count, "size");
      static constexpr std::array<double, 7> kSizes = {10, 13, 16, 18, 24, 32, 48};
      const double n = Length(size, 0, 0);
      if (n >= 1 && n <= 7 && size.find_first_of("+-") == std::string_view::npos) font = kSizes[static_cast<size_t>(n) - 1];
    }
    if (const double f = Length(StyleValue(style, "font-size"), e.Font, e.Font); f > 0) font = f;
    if (font != e.Font) {
      e.Line = font * kLineEm;
      e.Font = font;
    }
    if (const std::string_view lh = StyleValue(style, "line-height"); !lh.empty()) {
      const double number = Length(lh, 0, 0);
      const bool unitless = lh.find_first_not_of("0123456789.") == std::string_view::npos;
      const double px = Length(lh, e.Font, e.Font);
      if (unitless && number > 0) e.Line = number * e.Font;
      else if (px > 0) e.Line = px;
    }
    if (name == "pre") e.Pre = true;
    elements_.push_back(e);
    if (e.Hidden) return;
    if (name == "img" || (name == "span" && classes == kRemotePictureClass)) {
      Picture(attributes, count, style);
    } else if (name == "br") {
      Box& box = boxes_.back();
      if (!box.Any) box.TextLine = std::max(box.TextLine, e.Line);
      EndLine(box, true);
    } else if (name == "td" || name == "th") {
      OpenCell(attributes, count, style);
    } else if (block != nullptr) {
      OpenBlock(name, *block, attributes, count, style);
    }
  }

  void Close(std::string_view name) override {
    if (elements_.empty()) return;
    const Element e = elements_.back();
    elements_.pop_back();
    if (e.Hidden || e.Box == 0 || boxes_.size() <= 1 || boxes_.size() - 1 != e.Box) return;
    (void)name;
    CloseBox();
  }

  void Text(std::string_view utf8) override {
    if (elements_.empty() || elements_.back().Hidden) return;
    const Element& e = elements_.back();
    Box& box = boxes_.back();
    const double charPx = e.Font * kCharEm * (e.Bold ? kBoldWidth : 1);
    double chars = 0;
    for (const char c : utf8) {
      if (e.Pre && c == '\n') {
        box.Run += chars * charPx;
        chars = 0;
        box.TextLine = std::max(box.TextLine, e.Line);
        EndLine(box, true);
        continue;
      }
      const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (blank && !e.Pre) {
        if (box.Any && !box.Blank) chars += 1;
        box.Blank = true;
        continue;
      }
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // within a character
      chars += 1;
      box.Any = true;
      box.Blank = false;
    }
    if (chars > 0) {
      box.Run += chars * charPx;
      box.TextLine = std::max(box.TextLine, e.Line);
    }
  }

  void RawText(std::string_view) override {}

 private:
  struct Box {
    double Width = 0;
    double Height = 0;
    double Margin = 0;       // below what it holds, still to collapse with what follows
    double Top = 0, Bottom = 0;  // its own margins
    double Padding = 0;      // above and below (a cell's)
    bool Cell = false;       // a cell: its row takes its height
    bool Row = false;        // a row: as tall as its tallest cell
    double Spacing = 0;      // a table's cell spacing, between its rows
    size_t Table = SIZE_MAX; // a table's index in Rows
    size_t RowIndex = 0;     // a table's rows so far; a row's index
    // The line in hand.
    double Run = 0;          // pixels of text and pictures
    double TextLine = 0;     // its text's line height
    double Tallest = 0;      // its tallest picture
    bool Any = false;        // something stands in it
    bool Blank = false;      // a blank came last
  };
  struct Element {
    double Font = kFontPx;
    double Line = kFontPx * kLineEm;
    bool Hidden = false;
    bool Pre = false;
    bool Bold = false;
    size_t Box = 0;  // the box it opened, or 0
  };

  // The line in hand ends: its lines, wrapped at the width.
  void EndLine(Box& box, bool forced) {
    if (!box.Any && !forced) return;
    if (box.Any || box.Tallest > 0 || box.TextLine > 0) {
      const double lines = std::max(1.0, std::ceil(box.Run / std::max(box.Width, 1.0)));
      const double text = box.TextLine > 0 ? box.TextLine : kFontPx * kLineEm;
      Content(box, (lines - 1) * text + std::max(text, box.Tallest));
    }
    box.Run = box.TextLine = box.Tallest = 0;
    box.Any = box.Blank = false;
  }

  void Content(Box& box, double height) {
    box.Height += box.Margin + height;
    box.Margin = 0;
  }

  Box& Push(double width) {
    EndLine(boxes_.back(), false);
    boxes_.push_back({});
    boxes_.back().Width = std::max(width, 1.0);
    elements_.back().Box = boxes_.size() - 1;
    return boxes_.back();
  }

  // The width an element's attribute and style give, of whole for a
  // percentage; otherwise fallback.
  double Width(std::string_view attr, std::string_view style, double em, double whole, double fallback) {
    double w = Length(attr, em, whole);
    if (const double s = Length(StyleValue(style, "width"), em, whole); s > 0) w = s;
    if (const double m = Length(StyleValue(style, "max-width"), em, whole); m > 0 && (w <= 0 || m < w)) {
      w = std::min(m, fallback);
    }
    // (A width in pixels holds even where the frame is narrower: the frame
    // scrolls sideways.)
    return w > 0 ? w : fallback;
  }

  void OpenBlock(std::string_view name, const BlockStyle& block, const HtmlAttribute* attributes, size_t count,
                 std::string_view style) {
    const Box& parent = boxes_.back();
    const double em = elements_.back().Font;
    double width = Width(name == "table" ? Attribute(attributes, count, "width") : std::string_view(), style, em,
                         parent.Width, parent.Width) - block.Indent;
    Box& box = Push(width);
    box.Top = box.Bottom = block.Margin * em;
    Vertical(StyleValue(style, "margin"), em, &box.Top, &box.Bottom);
    if (const double m = Length(StyleValue(style, "margin-top"), em, 0); m >= 0) box.Top = m;
    if (const double m = Length(StyleValue(style, "margin-bottom"), em, 0); m >= 0) box.Bottom = m;
    double top = 0, bottom = 0;
    if (Vertical(StyleValue(style, "padding"), em, &top, &bottom)) box.Padding = (top + bottom) / 2;
    if (name == "hr") box.Height = 2;
    if (name == "table") {
      box.Table = table_++;
      const double spacing = Length(Attribute(attributes, count, "cellspacing"), 0, 0);
      box.Spacing = spacing >= 0 ? spacing : 2;
      box.Padding += box.Spacing / 2;
      padding_.push_back(Length(Attribute(attributes, count, "cellpadding"), 0, 0));
      tables_.push_back(boxes_.size() - 1);
    } else if (name == "tr") {
      box.Row = true;
      if (!tables_.empty()) box.RowIndex = boxes_[tables_.back()].RowIndex++;
    }
  }

  void OpenCell(const HtmlAttribute* attributes, size_t count, std::string_view style) {
    const Box& row = boxes_.back();
    double width = row.Width;  // a cell's share of its row
    if (row.Row && !tables_.empty()) {
      const Box& table = boxes_[tables_.back()];
      const std::vector<double>& cells = table.Table < rows_.Cells.size() ? rows_.Cells[table.Table] : kNoRows;
      const double n = row.RowIndex < cells.size() ? std::max(cells[row.RowIndex], 1.0) : 1;
      const double span = Length(Attribute(attributes, count, "colspan"), 0, 0);
      width = row.Width / n * (span >= 1 ? std::min(span, n) : 1);
    }
    width = Width(Attribute(attributes, count, "width"), style, elements_.back().Font, row.Width, width);
    const double cellPadding = padding_.empty() || padding_.back() < 0 ? 1 : padding_.back();
    double padding = cellPadding, top = 0, bottom = 0;
    if (Vertical(StyleValue(style, "padding"), elements_.back().Font, &top, &bottom)) padding = (top + bottom) / 2;
    Box& box = Push(width - 2 * padding);
    box.Cell = true;
    box.Padding = padding;
  }

  void CloseBox() {
    Box box = boxes_.back();
    EndLine(box, false);
    boxes_.pop_back();
    Box& parent = boxes_.back();
    if (box.Table != SIZE_MAX) {
      if (!tables_.empty()) tables_.pop_back();
      if (!padding_.empty()) padding_.pop_back();
    }
    double height = box.Height + 2 * box.Padding;
    if (box.Cell) {
      if (parent.Row) {
        parent.Height = std::max(parent.Height, height);
      } else {
        Content(parent, height);
      }
      return;
    }
    if (box.Row) {
      const double spacing = tables_.empty() ? 0 : boxes_[tables_.back()].Spacing;
      Content(parent, height + spacing);
      return;
    }
    // Margins collapse: with the one held above, and with the box's own
    // where it holds nothing.
    height += box.Padding > 0 ? box.Margin : 0;
    if (height <= 0) {
      parent.Margin = std::max({parent.Margin, box.Top, box.Bottom});
      return;
    }
    parent.Margin = std::max(parent.Margin, box.Top);
    Content(parent, height);
    parent.Margin = std::max(box.Bottom, box.Padding > 0 ? 0 : box.Margin);
  }

  void Picture(const HtmlAttribute* attributes, size_t count, std::string_view style) {
    Box& box = boxes_.back();
    const double em = elements_.back().Font;
    double w = Length(Attribute(attributes, count, "width"), em, box.Width);
    double h = Length(Attribute(attributes, count, "height"), em, 0);
    if (const double sw = Length(StyleValue(style, "width"), em, box.Width); sw > 0) w = sw;
    if (const double sh = Length(StyleValue(style, "height"), em, 0); sh > 0) h = sh;
    if (h <= 0 || w <= 0) {
      size_t ow = 0, oh = 0;
      if (OwnSize(Attribute(attributes, count, "src"), &ow, &oh) && ow > 0 && oh > 0) {
        if (h <= 0 && w <= 0) {
          w = static_cast<double>(ow);
          h = static_cast<double>(oh);
        } else if (h <= 0) {
          h = static_cast<double>(oh) * w / static_cast<double>(ow);
        } else {
          w = static_cast<double>(ow) * h / static_cast<double>(oh);
        }
      }
    }
    if (h <= 0) h = kUnknownPx;
    if (w <= 0) w = h;
    if (box.Run + w > box.Width && box.Any) EndLine(box, false);
    box.Run += w;
    box.Tallest = std::max(box.Tallest, h);
    box.Any = true;
    box.Blank = false;
  }

  static bool OwnSize(std::string_view src, size_t* w, size_t* h) {
    const size_t comma = src.find(',');
    if (src.substr(0, 5) != "data:" || comma == std::string_view::npos) return false;
    std::string bytes;
    const std::string_view text = src.substr(comma + 1, kSizeBytes / 3 * 4);
    DecodeBase64(text.substr(0, text.size() / 4 * 4), bytes);
    return PictureSize(bytes, w, h);
  }

  static inline const std::vector<double> kNoRows;
  const Rows& rows_;
  std::vector<Rule> rules_;
  std::string style_;  // the declarations of the element opening
  std::vector<Box> boxes_;  // the open boxes, the document's first
  std::vector<Element> elements_;
  std::vector<size_t> tables_;   // the open tables' boxes
  std::vector<double> padding_;  // their cell padding (negative: none given)
  size_t table_ = 0;             // tables opened
};

}  // namespace

bool PictureSize(std::string_view b, size_t* width, size_t* height) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR") {
    *width = (Big16(b, 16) << 16) | Big16(b, 18);
    *height = (Big16(b, 20) << 16) | Big16(b, 22);
    return true;
  }
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    *width = static_cast<unsigned char>(b[6]) | (static_cast<size_t>(static_cast<unsigned char>(b[7])) << 8);
    *height = static_cast<unsigned char>(b[8]) | (static_cast<size_t>(static_cast<unsigned char>(b[9])) << 8);
    return true;
  }
  if (b.size() < 4 || b.substr(0, 2) != "\xFF\xD8") return false;
  // A JPEG's segments up to its frame header (SOF0 to SOF15 but DHT, JPG
  // and DAC).
  size_t at = 2;
  while (at + 9 < b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return false;
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      *height = Big16(b, at + 5);
      *width = Big16(b, at + 7);
      return true;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    at += 2 + Big16(b, at + 2);
  }
  return false;
}

namespace {

// The layouts for several widths, from one reading of the HTML, which ends
// once every one of them passes the most a frame is given.
class Layouts final : public HtmlEvents {
 public:
  explicit Layouts(std::vector<Layout>& layouts) : layouts_(layouts) {}

  void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) override {
    for (Layout& l : layouts_) l.Open(name, attributes, count);
  }
  void Close(std::string_view name) override {
    Each([&](Layout& l) { l.Close(name); });
  }
  void Text(std::string_view utf8) override {
    Each([&](Layout& l) { l.Text(utf8); });
  }
  void RawText(std::string_view) override {}

 private:
  // An event to each layout; the reading stops once all are full.
  template <typename Event>
  void Each(const Event& event) {
    bool full = true;
    for (Layout& l : layouts_) {
      event(l);
      full = full && l.Full();
    }
    Stop = full;
  }

  std::vector<Layout>& layouts_;
};

}  // namespace

void EstimateFrameHeights(const std::string& fragment, const size_t* widths, size_t* heights, size_t count) {
  HtmlCuts cuts;
  Rows rows;
  ParseHtml(fragment, rows, cuts);
  std::vector<Layout> layouts;
  layouts.reserve(count);
  for (size_t i = 0; i < count; ++i) layouts.emplace_back(static_cast<double>(widths[i]) - 2 * kBodyMarginPx, rows);
  Layouts all(layouts);
  ParseHtml(fragment, all, cuts);
  for (size_t i = 0; i < count; ++i) {
    const double height = std::ceil(layouts[i].Height());
    heights[i] = std::clamp(static_cast<size_t>(std::max(height, 0.0)), kMinPx, kMaxPx);
  }
}

size_t EstimateFrameHeight(const std::string& fragment, size_t widthPx) {
  size_t height = 0;
  EstimateFrameHeights(fragment, &widthPx, &height, 1);
  return height;
}

}  // namespace txview
