// The line writer (words gathered and wrapped, breaks waiting for text,
// quotation marks and item indentation at each line's start) and the table
// layout: each cell measured once (its longest word and its longest line),
// columns sized as browsers size them without a width (at their widest when
// all fit, else at their narrowest plus a share of what is left), each cell
// written by a writer of its own at its column's width, and the rows put
// together line by line.
#include "mailtext/text_layout.h"

#include <algorithm>

#include "mailtext/ascii.h"
#include "mailtext/text_width.h"

namespace txview {
namespace {

// Zero-width characters that mail templates pad with: U+00AD, U+034F,
// U+200B, U+200C, U+2060, U+FEFF.
bool Invisible(std::string_view ch) {
  return ch == "\xC2\xAD" || ch == "\xCD\x8F" || ch == "\xE2\x80\x8B" || ch == "\xE2\x80\x8C" ||
         ch == "\xE2\x81\xA0" || ch == "\xEF\xBB\xBF";
}

// Blanks of other widths (U+00A0, U+2000 to U+200A, U+202F, U+205F).
bool SpaceLike(std::string_view ch) {
  if (ch == "\xC2\xA0" || ch == "\xE2\x80\xAF" || ch == "\xE2\x81\x9F") return true;
  return ch.size() == 3 && ch[0] == '\xE2' && ch[1] == '\x80' && static_cast<unsigned char>(ch[2]) <= 0x8A;
}

size_t SequenceLength(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// Calls word(text, width) for each run of text between blanks and blank()
// for each blank run, as Flow reads them.
template <typename Word, typename Blank>
void Words(std::string_view utf8, Word word, Blank blank) {
  size_t start = 0, width = 0;
  auto end = [&](size_t at) {
    if (at > start) word(utf8.substr(start, at - start), width);
    width = 0;
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (IsSpace(static_cast<char>(c)) || c == '\f') {
        end(i);
        blank();
        start = i + 1;
      } else {
        width += c >= 0x20 && c != 0x7F ? 1 : 0;
      }
      ++i;
      continue;
    }
    const size_t n = std::min(SequenceLength(c), utf8.size() - i);
    const std::string_view ch = utf8.substr(i, n);
    if (Invisible(ch)) {
      end(i);
      start = i + n;
    } else if (SpaceLike(ch)) {
      end(i);
      blank();
      start = i + n;
    } else {
      size_t len = 0;
      width += static_cast<size_t>(CodePointWidth(DecodeAt(utf8, i, &len)));
    }
    i += n;
  }
  end(utf8.size());
}

// The bullet or number of a mark without its indentation and blank.
std::string_view MarkText(std::string_view mark) {
  while (!mark.empty() && mark.front() == ' ') mark.remove_prefix(1);
  while (!mark.empty() && mark.back() == ' ') mark.remove_suffix(1);
  return mark;
}

constexpr size_t kColumnGap = 2;    // blanks between two columns
constexpr size_t kMaxColumns = 64;  // a table with more is written a row a line
constexpr size_t kMaxTableWidth = 1024;

struct Measure {
  size_t Min = 0;  // the longest word (or preformatted line, or inner table at its narrowest)
  size_t Max = 0;  // the longest line
  bool Content = false;
  bool Table = false;  // it holds a table
};

struct Placed {
  const LayoutCell* Cell;
  size_t Row;
  size_t Col;   // the first column, among those kept
  size_t Span;  // columns, among those kept
  Measure Size;
};

struct Plan {
  std::vector<Placed> Cells;  // by row, then column; only cells with content
  std::vector<size_t> Rows;   // the rows with content, in order
  std::vector<size_t> Min;    // per column kept
  std::vector<size_t> Max;
  bool TooManyColumns = false;
};

}  // namespace

class TableLayout {
 public:
  explicit TableLayout(TableStore& store) : store_(store) {}

  void Write(size_t index, TextWriter& w) {
    LayoutTable& t = store_.Tables[index];
    w.ApplyAll(t.Outside, store_);
    if (!t.Caption.empty()) {
      w.Break(1);
      w.ApplyAll(t.Caption, store_);
      w.Break(1);
    }
    const Plan plan = PlanOf(t);
    const size_t columns = plan.Min.size();
    if (columns <= 1 && !plan.TooManyColumns) {
      // A table for layout, one column: its cells as the blocks they hold.
      for (const Placed& p : plan.Cells) {
        w.Break(1);
        w.ApplyAll(p.Cell->Ops, store_);
        w.Break(1);
      }
      return;
    }
    const size_t width = std::min(w.Available(), kMaxTableWidth);
    std::vector<size_t> widths;
    if (plan.TooManyColumns || !Widths(plan, width, widths)) {
      RowALine(plan, w);
      return;
    }
    std::vector<size_t> starts(columns, 0);
    for (size_t c = 1; c < columns; ++c) starts[c] = starts[c - 1] + widths[c - 1] + kColumnGap;
    w.Break(1);
    size_t at = 0;
    for (size_t row : plan.Rows) {
      // The cells of the row, each written at its columns' width.
      std::vector<std::pair<const Placed*, std::vector<std::string>>> cells;
      size_t height = 0;
      for (; at < plan.Cells.size() && plan.Cells[at].Row == row; ++at) {
        const Placed& p = plan.Cells[at];
        const size_t cellWidth = starts[p.Col + p.Span - 1] + widths[p.Col + p.Span - 1] - starts[p.Col];
        TextWriter cw(cellWidth, w.maxBytes_);
        // The blocks of a cell run on (as Outlook puts each cell's text in
        // a paragraph of its own), unless the cell is one of a page's
        // columns: its text wider than the column, or a table within it.
        cw.SetInline(p.Size.Max <= cellWidth && !p.Size.Table);
        cw.ApplyAll(p.Cell->Ops, store_);
        cells.emplace_back(&p, Lines(cw.Finish()));
        height = std::max(height, cells.back().second.size());
      }
      for (size_t i = 0; i < height && !w.Full(); ++i) {
        std::string line;
        size_t used = 0;
        for (const auto& [p, lines] : cells) {
          if (i >= lines.size()) continue;
          const size_t cellWidth = starts[p->Col + p->Span - 1] + widths[p->Col + p->Span - 1] - starts[p->Col];
          const size_t textWidth = TextWidth(lines[i]);
          // One blank at least, should a line come out wider than its cell.
          size_t pad = used + 1 > starts[p->Col] && used > 0 ? 1 : starts[p->Col] - used;
          if (textWidth < cellWidth && p->Cell->Align == CellAlign::kRight) pad += cellWidth - textWidth;
          if (textWidth < cellWidth && p->Cell->Align == CellAlign::kCenter) pad += (cellWidth - textWidth) / 2;
          line.append(pad, ' ');
          line += lines[i];
          used += pad + textWidth;
        }
        w.Line(line);
      }
    }
    w.Break(1);
  }

  // The narrowest and widest a table is laid out, for the cell that holds it.
  void MeasureTable(LayoutTable& t) {
    if (t.Measured) return;
    t.Measured = true;
    const Plan plan = PlanOf(t);
    if (plan.Min.size() <= 1 || plan.TooManyColumns) {
      for (const Placed& p : plan.Cells) {
        t.MinWidth = std::max(t.MinWidth, p.Size.Min);
        t.MaxWidth = std::max(t.MaxWidth, p.Size.Max);
      }
      return;
    }
    const size_t gaps = kColumnGap * (plan.Min.size() - 1);
    for (size_t c = 0; c < plan.Min.size(); ++c) {
      t.MinWidth += plan.Min[c];
      t.MaxWidth += plan.Max[c];
    }
    t.MinWidth += gaps;
    t.MaxWidth += gaps;
  }

 private:
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(std::move(line));
      at = end + 1;
    }
    return lines;
  }

  // The widths of a cell's text, read as a writer in a cell would write it.
  Measure MeasureOps(const std::vector<LayoutOp>& ops) {
    Measure m;
    size_t line = 0;  // the line so far
    size_t word = 0;  // the word so far, which may go on in the next step
    bool blank = false;
    auto piece = [&](std::string_view, size_t width) {
      if (blank) {
        if (line > 0) ++line;
        word = 0;
      }
      line += width;
      word += width;
      m.Min = std::max(m.Min, word);
      if (width > 0) m.Content = true;
      blank = false;
    };
    auto endLine = [&] {
      m.Max = std::max(m.Max, line);
      line = 0;
      word = 0;
      blank = false;
    };
    auto space = [&] { blank = true; };
    for (const LayoutOp& op : ops) {
      switch (op.What) {
        case LayoutOp::Kind::kFlow:
          Words(store_.TextOf(op), piece, space);
          break;
        case LayoutOp::Kind::kMark: {
          blank = true;
          const std::string_view mark = MarkText(store_.TextOf(op));
          piece(mark, TextWidth(mark));
          blank = true;
          break;
        }
        case LayoutOp::Kind::kPre: {
          const std::string_view text = store_.TextOf(op);
          for (size_t at = 0; at <= text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const size_t width = TextWidth(text.substr(at, end - at));
            if (width > 0) m.Content = true;
            line += width;
            word += width;
            m.Min = std::max(m.Min, line);
            if (end < text.size()) endLine();
            at = end + 1;
          }
          break;
        }
        case LayoutOp::Kind::kBreak:
        case LayoutOp::Kind::kSpace:
          blank = true;
          break;
        case LayoutOp::Kind::kLineBreak:
          endLine();
          break;
        case LayoutOp::Kind::kTable: {
          endLine();
          LayoutTable& inner = store_.Tables[op.Value];
          MeasureTable(inner);
          m.Min = std::max(m.Min, inner.MinWidth);
          m.Max = std::max(m.Max, inner.MaxWidth);
          m.Table = true;
          if (inner.MaxWidth > 0) m.Content = true;
          break;
        }
        case LayoutOp::Kind::kEndItem:
        case LayoutOp::Kind::kQuoteIn:
        case LayoutOp::Kind::kQuoteOut:
          break;
      }
    }
    endLine();
    return m;
  }

  // The cells placed in columns (spans and cells reaching down from rows
  // above counted), without rows and columns that hold nothing (the
  // spacers of mail templates).
  Plan PlanOf(const LayoutTable& t) {
    Plan plan;
    std::vector<size_t> below;  // per column: rows a cell from above still covers
    size_t columns = 0;
    for (size_t r = 0; r < t.Rows.size() && !plan.TooManyColumns; ++r) {
      size_t col = 0;
      bool any = false;
      for (const LayoutCell& cell : t.Rows[r]) {
        while (col < below.size() && below[col] > 0) ++col;
        const size_t span = std::max<size_t>(1, cell.ColSpan);
        if (col + span > kMaxColumns) {
          plan.TooManyColumns = true;
          break;
        }
        const size_t rows = cell.RowSpan == 0 ? t.Rows.size() - r : std::min<size_t>(cell.RowSpan, t.Rows.size() - r);
        if (below.size() < col + span) below.resize(col + span, 0);
        for (size_t k = col; k < col + span; ++k) below[k] = std::max<size_t>(below[k], rows);
        const Measure m = MeasureOps(cell.Ops);
        if (m.Content) {
          plan.Cells.push_back({&cell, r, col, span, m});
          any = true;
        }
        col += span;
        columns = std::max(columns, col);
      }
      if (any) plan.Rows.push_back(r);
      for (size_t& b : below) {
        if (b > 0) --b;
      }
    }
    if (plan.TooManyColumns) {
      // Written a row a line: each cell stands alone.
      for (Placed& p : plan.Cells) p.Col = 0, p.Span = 1;
      plan.Min.assign(1, 0);
      plan.Max.assign(1, 0);
      return plan;
    }
    // Columns in use: those of a one-column cell with content; a spanning
    // cell whose columns are all unused keeps its first.
    std::vector<bool> used(columns, false);
    for (const Placed& p : plan.Cells) {
      if (p.Span == 1) used[p.Col] = true;
    }
    for (const Placed& p : plan.Cells) {
      if (std::none_of(used.begin() + static_cast<long>(p.Col), used.begin() + static_cast<long>(p.Col + p.Span),
                       [](bool u) { return u; })) {
        used[p.Col] = true;
      }
    }
    std::vector<size_t> kept(columns + 1, 0);  // kept[c]: columns in use before c
    for (size_t c = 0; c < columns; ++c) kept[c + 1] = kept[c] + (used[c] ? 1 : 0);
    for (Placed& p : plan.Cells) {
      size_t first = p.Col;
      while (!used[first]) ++first;
      const size_t span = kept[p.Col + p.Span] - kept[first];
      p.Col = kept[first];
      p.Span = span;
    }
    plan.Min.assign(kept[columns], 0);
    plan.Max.assign(kept[columns], 0);
    for (const Placed& p : plan.Cells) {
      if (p.Span != 1) continue;
      plan.Min[p.Col] = std::max(plan.Min[p.Col], p.Size.Min);
      plan.Max[p.Col] = std::max(plan.Max[p.Col], p.Size.Max);
    }
    for (const Placed& p : plan.Cells) {
      if (p.Span == 1) continue;
      // What a spanning cell needs beyond its columns goes to the last.
      size_t min = kColumnGap * (p.Span - 1), max = min;
      for (size_t c = p.Col; c < p.Col + p.Span; ++c) min += plan.Min[c], max += plan.Max[c];
      const size_t last = p.Col + p.Span - 1;
      if (p.Size.Min > min) plan.Min[last] += p.Size.Min - min;
      if (p.Size.Max > max) plan.Max[last] += p.Size.Max - max;
    }
    for (size_t c = 0; c < plan.Min.size(); ++c) plan.Max[c] = std::max(plan.Max[c], plan.Min[c]);
    return plan;
  }

  // The columns' widths within width, or false when the narrowest do not fit.
  static bool Widths(const Plan& plan, size_t width, std::vector<size_t>& widths) {
    const size_t gaps = kColumnGap * (plan.Min.size() - 1);
    size_t min = gaps, max = gaps;
    for (size_t c = 0; c < plan.Min.size(); ++c) min += plan.Min[c], max += plan.Max[c];
    if (min > width) return false;
    if (max <= width) {
      widths = plan.Max;
      return true;
    }
    // Each column at its narrowest, and what is left shared by how much
    // wider each would be.
    widths = plan.Min;
    const size_t left = width - min, want = max - min;
    size_t given = 0;
    for (size_t c = 0; c < widths.size(); ++c) {
      const size_t more = static_cast<size_t>(static_cast<unsigned long long>(left) * (plan.Max[c] - plan.Min[c]) / want);
      widths[c] += more;
      given += more;
    }
    for (size_t c = 0; given < left && c < widths.size(); ++c) {
      if (widths[c] < plan.Max[c]) ++widths[c], ++given;
    }
    return true;
  }

  // A table too wide for the width: each row on lines of its own, its cells
  // apart by " | ".
  void RowALine(const Plan& plan, TextWriter& w) {
    size_t row = static_cast<size_t>(-1);
    for (const Placed& p : plan.Cells) {
      if (p.Row != row) {
        w.Break(1);
        row = p.Row;
      } else {
        w.Space();
        w.Flow("|");
        w.Space();
      }
      const bool was = w.inline_;
      w.SetInline(true);
      w.ApplyAll(p.Cell->Ops, store_);
      w.SetInline(was);
    }
    w.Break(1);
  }

  TableStore& store_;
};

LayoutOp TableStore::Text(LayoutOp::Kind what, std::string_view text) {
  const auto offset = static_cast<uint32_t>(Arena.size());
  Arena.append(text);
  return {what, 0, offset, static_cast<uint32_t>(text.size())};
}

void TextWriter::Prefix(int depth) {
  for (int i = 0; i < depth; ++i) out_ += "> ";
}

size_t TextWriter::LineStartWidth() const { return 2 * static_cast<size_t>(quote_) + hang_; }

size_t TextWriter::LineWidth() const {
  const size_t start = LineStartWidth();
  return start == 0 ? width_ : std::max(width_, start + kMinText);
}

size_t TextWriter::Available() const { return LineWidth() - LineStartWidth(); }

void TextWriter::Start(bool mark) {
  if (out_.empty()) {
    breaks_ = 0;
    Prefix(quote_);
    if (!mark) out_.append(hang_, ' ');
    written_ = quote_;
    lineWidth_ = 2 * static_cast<size_t>(quote_) + (mark ? 0 : hang_);
    return;
  }
  if (breaks_ == 0) return;
  out_ += '\n';
  // An empty line between lines of two depths is marked as the shallower
  // one is, without the blank.
  for (int i = 1; i < breaks_; ++i) {
    const int depth = std::min(written_, quote_);
    Prefix(depth);
    if (depth > 0) out_.pop_back();
    out_ += '\n';
  }
  Prefix(quote_);
  if (!mark) out_.append(hang_, ' ');
  lineWidth_ = 2 * static_cast<size_t>(quote_) + (mark ? 0 : hang_);
  written_ = quote_;
  breaks_ = 0;
  line_ = false;
  space_ = false;
}

void TextWriter::Wrap() {
  out_ += '\n';
  Prefix(quote_);
  out_.append(hang_, ' ');
  lineWidth_ = LineStartWidth();
  written_ = quote_;
}

void TextWriter::Put(std::string_view text, size_t width) {
  if (full_) return;
  Start();
  if (space_ && line_) {
    if (lineWidth_ + 1 + width > LineWidth()) {
      Wrap();
    } else {
      out_ += ' ';
      ++lineWidth_;
    }
  }
  space_ = false;
  out_ += text;
  lineWidth_ += width;
  line_ = true;
  if (out_.size() > maxBytes_) full_ = true;
}

void TextWriter::Commit() {
  if (word_.empty()) return;
  Put(word_, wordWidth_);
  word_.clear();
  wordWidth_ = 0;
}

void TextWriter::Flow(std::string_view utf8) {
  Words(
      utf8,
      [&](std::string_view word, size_t width) {
        word_ += word;
        wordWidth_ += width;
      },
      [&] {
        Commit();
        space_ = true;
      });
}

void TextWriter::Preformatted(std::string_view utf8) {
  Commit();
  if (full_) return;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\r') continue;
    if (c == '\n') {
      // Every line end counts here, empty lines too.
      breaks_ = line_ || breaks_ == 0 ? std::max(breaks_, 1) : breaks_ + 1;
      line_ = false;
      continue;
    }
    Start();
    out_ += c;
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++lineWidth_;
    line_ = true;
  }
  if (out_.size() > maxBytes_) full_ = true;
}

void TextWriter::Mark(std::string_view mark) {
  Commit();
  if (inline_) {
    space_ = true;
    Put(MarkText(mark), TextWidth(MarkText(mark)));
    space_ = true;
    return;
  }
  if (full_) return;
  Start(true);
  out_ += mark;
  lineWidth_ += TextWidth(mark);
  space_ = false;
  hangs_.push_back(hang_);
  hang_ = TextWidth(mark);
}

void TextWriter::EndItem() {
  Commit();
  if (inline_ || hangs_.empty()) return;
  hang_ = hangs_.back();
  hangs_.pop_back();
}

void TextWriter::Break(int lines) {
  Commit();
  if (inline_) {
    space_ = true;
    return;
  }
  if (lines > breaks_) breaks_ = lines;
  line_ = false;
  space_ = false;
}

void TextWriter::LineBreak() {
  Commit();
  breaks_ = line_ || breaks_ == 0 ? std::max(breaks_, 1) : std::min(breaks_ + 1, 2);
  line_ = false;
  space_ = false;
}

void TextWriter::Space() {
  Commit();
  space_ = true;
}

void TextWriter::Line(std::string_view text) {
  Commit();
  if (full_) return;
  breaks_ = std::max(breaks_, 1);
  Start();
  out_ += text;
  breaks_ = 1;
  line_ = false;
  space_ = false;
  if (out_.size() > maxBytes_) full_ = true;
}

void TextWriter::Apply(const LayoutOp& op, TableStore& store) {
  switch (op.What) {
    case LayoutOp::Kind::kFlow: Flow(store.TextOf(op)); break;
    case LayoutOp::Kind::kPre: Preformatted(store.TextOf(op)); break;
    case LayoutOp::Kind::kMark: Mark(store.TextOf(op)); break;
    case LayoutOp::Kind::kEndItem: EndItem(); break;
    case LayoutOp::Kind::kBreak: Break(static_cast<int>(op.Value)); break;
    case LayoutOp::Kind::kLineBreak: LineBreak(); break;
    case LayoutOp::Kind::kSpace: Space(); break;
    case LayoutOp::Kind::kQuoteIn: QuoteIn(); break;
    case LayoutOp::Kind::kQuoteOut: QuoteOut(); break;
    case LayoutOp::Kind::kTable: Table(op.Value, store); break;
  }
}

void TextWriter::Table(size_t index, TableStore& store) {
  Commit();
  if (full_) return;
  TableLayout(store).Write(index, *this);
}

std::string TextWriter::Finish() {
  Commit();
  if (!out_.empty()) out_ += '\n';
  return std::move(out_);
}

}  // namespace txview
