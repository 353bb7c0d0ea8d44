// Lines of text laid out as a text browser lays out a page: paragraphs
// wrapped at a width, list items hanging under their marks, quotations
// behind "> ", preformatted text as it stands, and tables as aligned
// columns (a table too wide for the width falls back to one row a line,
// its cells apart by " | "). HtmlToText drives a TextWriter with what its
// elements mean; what stands in a table is recorded (TableStore) until the
// table ends, as columns need all their cells before the first line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace txview {

// The width HtmlToText lays text out at unless told otherwise.
constexpr size_t kTextWidth = 76;
// The most text HtmlToText writes; the rest is cut with a note.
constexpr size_t kMaxTextBytes = 32u << 20;

// One step of the layout, as a table records it.
struct LayoutOp {
  enum class Kind : uint8_t {
    kFlow,       // text whose blank runs are one blank
    kPre,        // text as it stands, its line ends kept
    kMark,       // a list item's mark at the start of a line; the item's lines hang under its text
    kEndItem,    // the item's lines hang no more
    kBreak,      // Value line ends before what follows (2: a blank line)
    kLineBreak,  // a line ends (br), also one with nothing on it
    kSpace,      // a blank, where the text goes on on the same line
    kQuoteIn,    // a quotation opens: its lines begin with "> "
    kQuoteOut,
    kTable,      // the table numbered Value of the store
  };
  Kind What;
  uint32_t Value;   // kBreak: lines; kTable: the table
  uint32_t Offset;  // kFlow, kPre, kMark: the text in the store's arena
  uint32_t Length;
};

enum class CellAlign : uint8_t { kLeft, kCenter, kRight };

struct LayoutCell {
  std::vector<LayoutOp> Ops;
  uint32_t ColSpan = 1;
  uint32_t RowSpan = 1;
  CellAlign Align = CellAlign::kLeft;
};

struct LayoutTable {
  std::vector<std::vector<LayoutCell>> Rows;
  std::vector<LayoutOp> Caption;
  std::vector<LayoutOp> Outside;  // what stands in the table but in no cell: shown before it
  // Filled when measured (0 columns: not yet).
  size_t MinWidth = 0;
  size_t MaxWidth = 0;
  bool Measured = false;
};

// The tables of one outer table and the text their steps point into.
struct TableStore {
  std::vector<LayoutTable> Tables;
  std::string Arena;

  // A step holding text, its text put in the arena.
  LayoutOp Text(LayoutOp::Kind what, std::string_view text);
  std::string_view TextOf(const LayoutOp& op) const { return std::string_view(Arena).substr(op.Offset, op.Length); }
  void Clear() {
    Tables.clear();
    Arena.clear();
  }
};

class TextWriter {
 public:
  // width 0: lines are never wrapped. Past maxBytes nothing more is written.
  TextWriter(size_t width, size_t maxBytes = kMaxTextBytes) : width_(width == 0 ? kUnbounded : width), maxBytes_(maxBytes) {}

  // Text whose white space runs become one blank (none at a line's start).
  void Flow(std::string_view utf8);
  // Text as it is, its line ends kept.
  void Preformatted(std::string_view utf8);
  // A list item's mark at the start of a line ("1. ", "  • "): the item's
  // later lines are indented as far.
  void Mark(std::string_view mark);
  void EndItem();
  // A break of at least lines line ends (2: a blank line) before what follows.
  void Break(int lines);
  // <br>: a line ends, also one with nothing on it.
  void LineBreak();
  // A blank where the text goes on on the same line.
  void Space();
  void QuoteIn() {
    if (!inline_) ++quote_;
  }
  void QuoteOut() {
    if (!inline_ && quote_ > 0) --quote_;
  }
  // One step as a table recorded it.
  void Apply(const LayoutOp& op, TableStore& store);
  void ApplyAll(const std::vector<LayoutOp>& ops, TableStore& store) {
    for (const LayoutOp& op : ops) Apply(op, store);
  }
  // A table of the store, laid out at the width left after the line's
  // indentation.
  void Table(size_t index, TableStore& store);

  // Whether breaks become blanks and quotations and marks plain text, as
  // within a table's cell.
  void SetInline(bool on) { inline_ = on; }

  // Whether more was given than maxBytes allowed.
  bool Full() const { return full_; }
  // The text: lines ending in "\n"; empty when nothing was written.
  std::string Finish();

 private:
  static constexpr size_t kUnbounded = static_cast<size_t>(-1) / 4;
  // The narrowest a line's text is made, however deep its indentation.
  static constexpr size_t kMinText = 20;

  // Writes the quotation marks of a line at depth.
  void Prefix(int depth);
  // What waits before text: the breaks (none at the very start), the
  // quotation marks of a new line and the item's indentation (none before
  // a mark).
  void Start(bool mark = false);
  // Writes the word being gathered, on a new line when it does not fit.
  void Commit();
  void Put(std::string_view text, size_t width);
  // A laid out line of a table, as it stands.
  void Line(std::string_view text);
  // The width of a line (the writer's, or wider for text indented deep)
  // and what it leaves after the indentation.
  size_t LineWidth() const;
  size_t Available() const;
  size_t LineStartWidth() const;
  void Wrap();

  std::string out_;
  std::string word_;
  size_t wordWidth_ = 0;
  size_t width_;
  size_t maxBytes_;
  size_t lineWidth_ = 0;      // the columns of the line being written
  size_t hang_ = 0;           // the indentation of an item's later lines
  std::vector<size_t> hangs_; // those of the items around it
  int breaks_ = 0;
  int quote_ = 0;            // quotation depth: each line begins with that many "> "
  int written_ = 0;          // the quotation depth of the line being written
  bool line_ = false;        // the line being written holds text
  bool space_ = false;       // a blank waits before the next text
  bool inline_ = false;
  bool full_ = false;

  friend class TableLayout;
};

}  // namespace txview
