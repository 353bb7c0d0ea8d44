// HTML to text: the bytes to UTF-8 (the part's charset, else the page's
// declaration), ParseHtml's events, and a walker that tells a TextWriter
// what each element means; what stands in a table is recorded until the
// table ends and then laid out as a whole.
#include "mailtext/html_to_text.h"

#include <cstdlib>
#include <map>

#include "mailtext/ascii.h"
#include "mailtext/header_words.h"

namespace txview {
namespace {

enum class Kind : uint8_t {
  kInline,     // text flows through it
  kSkip,       // nothing of it is shown
  kParagraph,  // a blank line before and after
  kLine,       // a line of its own
  kList,       // ul, ol, dl: a paragraph, or lines within a list
  kItem,       // li: a line with a mark
  kQuote,      // blockquote: a paragraph whose lines begin with "> "
  kPre,        // preformatted: a paragraph, text as it is
  kBreak,      // br
  kCell,       // td, th: a cell of its table
  kRow,        // tr
  kTable,      // table
  kCaption,    // caption
  kImage,      // img: its alternative text
  kLink,       // a
};

Kind KindOf(std::string_view name) {
  static const std::map<std::string_view, Kind> kKinds = {
      {"head", Kind::kSkip},       {"title", Kind::kSkip},     {"script", Kind::kSkip},
      {"style", Kind::kSkip},      {"template", Kind::kSkip},  {"iframe", Kind::kSkip},
      {"object", Kind::kSkip},     {"embed", Kind::kSkip},     {"svg", Kind::kSkip},
      {"math", Kind::kSkip},       {"select", Kind::kSkip},    {"xml", Kind::kSkip},
      {"p", Kind::kParagraph},     {"h1", Kind::kParagraph},   {"h2", Kind::kParagraph},
      {"h3", Kind::kParagraph},    {"h4", Kind::kParagraph},   {"h5", Kind::kParagraph},
      {"h6", Kind::kParagraph},    {"table", Kind::kTable},    {"figure", Kind::kParagraph},
      {"form", Kind::kParagraph},  {"fieldset", Kind::kParagraph}, {"address", Kind::kParagraph},
      {"hr", Kind::kParagraph},    {"details", Kind::kParagraph},
      {"div", Kind::kLine},        {"dt", Kind::kLine},        {"dd", Kind::kLine},
      {"tr", Kind::kRow},          {"section", Kind::kLine},   {"article", Kind::kLine},
      {"header", Kind::kLine},     {"footer", Kind::kLine},    {"nav", Kind::kLine},
      {"aside", Kind::kLine},      {"main", Kind::kLine},      {"center", Kind::kLine},
      {"caption", Kind::kCaption}, {"figcaption", Kind::kLine}, {"summary", Kind::kLine},
      {"legend", Kind::kLine},     {"body", Kind::kLine},
      {"ul", Kind::kList},         {"ol", Kind::kList},        {"dl", Kind::kList},
      {"menu", Kind::kList},       {"dir", Kind::kList},       {"li", Kind::kItem},
      {"blockquote", Kind::kQuote}, {"pre", Kind::kPre},       {"listing", Kind::kPre},
      {"xmp", Kind::kPre},         {"plaintext", Kind::kPre},  {"textarea", Kind::kPre},
      {"br", Kind::kBreak},        {"td", Kind::kCell},        {"th", Kind::kCell},
      {"img", Kind::kImage},       {"a", Kind::kLink},
  };
  const auto it = kKinds.find(name);
  return it != kKinds.end() ? it->second : Kind::kInline;
}

// Tables within tables that are laid out as tables; deeper ones are read as
// blocks.
constexpr size_t kMaxTableNesting = 16;
// The most of a link's text kept to compare with its address.
constexpr size_t kMaxLinkText = 2048;

std::string Attribute(const HtmlAttribute* attributes, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i) {
    if (attributes[i].Name == name) return std::string(attributes[i].Value);
  }
  return {};
}

std::string Lowered(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

// A link worth listing: http, https, mailto, or relative (but not one
// within the page). The URL without the blanks and control characters
// browsers take out of it.
bool Listable(const std::string& href, std::string* url) {
  url->clear();
  for (char c : href) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) *url += c;
  }
  if (url->empty() || (*url)[0] == '#') return false;
  const size_t colon = url->find(':');
  const size_t stop = url->find_first_of("/?#");
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;  // relative
  const std::string scheme = Lowered(url->substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Whether a link's text is its address: the same but for the scheme, a
// closing slash, blanks around it and the case of letters.
bool ShowsItsAddress(std::string_view text, std::string_view url) {
  auto bare = [](std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    for (std::string_view scheme : {"mailto:", "http://", "https://"}) {
      if (s.size() >= scheme.size() && EqualsIgnoringCase(s.substr(0, scheme.size()), scheme)) {
        s.remove_prefix(scheme.size());
        break;
      }
    }
    if (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  const std::string_view t = bare(text);
  return !t.empty() && EqualsIgnoringCase(t, bare(url));
}

class Walker final : public HtmlEvents {
 public:
  Walker(HtmlText* result, size_t width, Charsets* watch) : result_(result), writer_(width), watch_(watch) {}

  void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) override {
    if (watch_ != nullptr && name == "meta" && frames_.size() <= kMetaDepth) {
      const std::string charset = MetaCharset(attributes, count);
      if (!charset.empty() && watch_->Find(charset) != nullptr) {
        Declared = charset;
        Stop = true;
      }
    }
    if (skip_ > 0) {
      ++skip_;
      frames_.push_back(Did::kSkipped);
      return;
    }
    Kind kind = KindOf(name);
    if (frames_.size() >= static_cast<size_t>(kMaxHtmlNesting) && kind != Kind::kSkip) {
      ++flat_;
      kind = kind == Kind::kBreak || kind == Kind::kImage ? kind : Kind::kInline;
    }
    frames_.push_back(Enter(kind, name, attributes, count));
  }

  void Close(std::string_view) override {
    if (frames_.empty()) return;
    const Did did = frames_.back();
    frames_.pop_back();
    Leave(did);
    if (writer_.Full()) Stop = true;
  }

  void Text(std::string_view utf8) override {
    if (skip_ > 0) return;
    if (!links_.empty() && links_.back().Text.size() < kMaxLinkText) links_.back().Text.append(utf8);
    if (pre_ > 0) {
      Put(LayoutOp::Kind::kPre, utf8);
    } else {
      Put(LayoutOp::Kind::kFlow, utf8);
    }
    if (writer_.Full()) Stop = true;
  }

  void RawText(std::string_view) override {}

  std::string Finish(HtmlCuts& cuts) {
    // What is still open (a table the text ended in) is laid out as it is.
    while (!frames_.empty()) Close({});
    cuts.FlatElements += flat_;
    if (writer_.Full()) result_->Notes.emplace_back("[the rest of the text was left out: it is larger than 32 MiB]");
    return writer_.Finish();
  }

  std::string Declared;  // the charset of a meta element, when watched for

 private:
  // What an element did on opening, undone when it closes.
  enum class Did : uint8_t {
    kNothing,
    kSkipped,
    kParagraph,
    kLine,
    kList,
    kItem,
    kQuote,
    kPre,
    kSpace,     // a cell outside any table: blanks around it
    kCell,
    kRow,
    kTable,
    kCaption,
    kLink,
  };

  struct List {
    bool Ordered;
    long Next;
  };
  struct Link {
    std::string Href;
    std::string Text;
  };
  struct OpenTable {
    uint32_t Index;
    bool RowOpen = false;
    bool CellOpen = false;
    int Caption = 0;
  };

  // Where steps go within a table: its open cell, its caption, or before it.
  std::vector<LayoutOp>& Target() {
    OpenTable& t = tables_.back();
    LayoutTable& table = store_.Tables[t.Index];
    if (t.CellOpen) return table.Rows.back().back().Ops;
    if (t.Caption > 0) return table.Caption;
    return table.Outside;
  }

  void Step(LayoutOp::Kind what, uint32_t value = 0) {
    const LayoutOp op{what, value, 0, 0};
    if (tables_.empty()) {
      writer_.Apply(op, store_);
    } else {
      Target().push_back(op);
    }
  }

  void Put(LayoutOp::Kind what, std::string_view text) {
    if (!tables_.empty()) {
      Target().push_back(store_.Text(what, text));
    } else if (what == LayoutOp::Kind::kPre) {
      writer_.Preformatted(text);
    } else if (what == LayoutOp::Kind::kMark) {
      writer_.Mark(text);
    } else {
      writer_.Flow(text);
    }
  }

  void Break(int lines) { Step(LayoutOp::Kind::kBreak, static_cast<uint32_t>(lines)); }

  static CellAlign AlignOf(const HtmlAttribute* attributes, size_t count) {
    std::string align = Lowered(Attribute(attributes, count, "align"));
    if (align.empty()) {
      const std::string style = Lowered(Attribute(attributes, count, "style"));
      if (const size_t at = style.find("text-align"); at != std::string::npos) {
        const size_t colon = style.find(':', at);
        if (colon != std::string::npos) align = style.substr(colon + 1, 8);
      }
    }
    if (align.find("right") != std::string::npos) return CellAlign::kRight;
    if (align.find("center") != std::string::npos) return CellAlign::kCenter;
    return CellAlign::kLeft;
  }

  static uint32_t Span(const HtmlAttribute* attributes, size_t count, std::string_view name, uint32_t max,
                       uint32_t zero) {
    const std::string v = Attribute(attributes, count, name);
    if (v.empty()) return 1;
    const unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
    if (n == 0) return zero;
    return static_cast<uint32_t>(std::min<unsigned long>(n, max));
  }

  Did Enter(Kind kind, std::string_view name, const HtmlAttribute* attributes, size_t count) {
    const bool inTable = !tables_.empty();
    switch (kind) {
      case Kind::kSkip:
        skip_ = 1;
        return Did::kSkipped;
      case Kind::kInline:
        return Did::kNothing;
      case Kind::kParagraph:
        Break(2);
        return Did::kParagraph;
      case Kind::kLine:
        Break(1);
        return Did::kLine;
      case Kind::kList: {
        Break(lists_.empty() ? 2 : 1);
        const std::string start = Attribute(attributes, count, "start");
        lists_.push_back({name == "ol", start.empty() ? 1 : std::strtol(start.c_str(), nullptr, 10)});
        return Did::kList;
      }
      case Kind::kItem: {
        Break(1);
        std::string mark(2 * (lists_.empty() ? 0 : lists_.size() - 1), ' ');
        if (!lists_.empty() && lists_.back().Ordered) {
          const std::string value = Attribute(attributes, count, "value");
          if (!value.empty()) lists_.back().Next = std::strtol(value.c_str(), nullptr, 10);
          mark += std::to_string(lists_.back().Next++) + ". ";
        } else {
          mark += "\xE2\x80\xA2 ";  // •
        }
        Put(LayoutOp::Kind::kMark, mark);
        return Did::kItem;
      }
      case Kind::kQuote:
        Break(2);
        Step(LayoutOp::Kind::kQuoteIn);
        return Did::kQuote;
      case Kind::kPre:
        Break(2);
        ++pre_;
        return Did::kPre;
      case Kind::kBreak:
        Step(LayoutOp::Kind::kLineBreak);
        return Did::kNothing;
      case Kind::kImage: {
        const std::string alt = Attribute(attributes, count, "alt");
        if (!links_.empty() && links_.back().Text.size() < kMaxLinkText) links_.back().Text += alt;
        Put(LayoutOp::Kind::kFlow, alt);
        return Did::kNothing;
      }
      case Kind::kLink:
        links_.push_back({Attribute(attributes, count, "href"), {}});
        return Did::kLink;
      case Kind::kTable: {
        Break(2);
        if (tables_.size() >= kMaxTableNesting) return Did::kParagraph;
        const auto index = static_cast<uint32_t>(store_.Tables.size());
        store_.Tables.emplace_back();
        if (inTable) Step(LayoutOp::Kind::kTable, index);
        tables_.push_back({index});
        return Did::kTable;
      }
      case Kind::kRow: {
        if (!inTable || tables_.back().CellOpen) {
          Break(1);
          return Did::kLine;
        }
        store_.Tables[tables_.back().Index].Rows.emplace_back();
        tables_.back().RowOpen = true;
        return Did::kRow;
      }
      case Kind::kCell: {
        if (!inTable) {
          Step(LayoutOp::Kind::kSpace);
          return Did::kSpace;
        }
        OpenTable& t = tables_.back();
        LayoutTable& table = store_.Tables[t.Index];
        if (!t.RowOpen || table.Rows.empty()) {
          table.Rows.emplace_back();
          t.RowOpen = true;
        }
        LayoutCell cell;
        cell.ColSpan = Span(attributes, count, "colspan", 1000, 1);
        cell.RowSpan = Span(attributes, count, "rowspan", 65534, 0);
        cell.Align = AlignOf(attributes, count);
        table.Rows.back().push_back(std::move(cell));
        t.CellOpen = true;
        return Did::kCell;
      }
      case Kind::kCaption:
        if (!inTable || tables_.back().CellOpen) {
          Break(1);
          return Did::kLine;
        }
        ++tables_.back().Caption;
        return Did::kCaption;
    }
    return Did::kNothing;
  }

  void Leave(Did did) {
    switch (did) {
      case Did::kNothing:
        break;
      case Did::kSkipped:
        --skip_;
        break;
      case Did::kParagraph:
        Break(2);
        break;
      case Did::kLine:
        Break(1);
        break;
      case Did::kList:
        if (!lists_.empty()) lists_.pop_back();
        Break(lists_.empty() ? 2 : 1);
        break;
      case Did::kItem:
        Step(LayoutOp::Kind::kEndItem);
        Break(1);
        break;
      case Did::kQuote:
        Break(2);
        Step(LayoutOp::Kind::kQuoteOut);
        break;
      case Did::kPre:
        Break(2);
        if (pre_ > 0) --pre_;
        break;
      case Did::kSpace:
        Step(LayoutOp::Kind::kSpace);
        break;
      case Did::kCell:
        tables_.back().CellOpen = false;
        break;
      case Did::kRow:
        tables_.back().RowOpen = false;
        break;
      case Did::kCaption:
        --tables_.back().Caption;
        break;
      case Did::kTable: {
        const uint32_t index = tables_.back().Index;
        tables_.pop_back();
        if (tables_.empty()) {
          writer_.Table(index, store_);
          store_.Clear();
        }
        Break(2);
        break;
      }
      case Did::kLink: {
        Link link = std::move(links_.back());
        links_.pop_back();
        if (!links_.empty() && links_.back().Text.size() < kMaxLinkText) links_.back().Text += link.Text;
        std::string url;
        if (!Listable(link.Href, &url) || ShowsItsAddress(link.Text, url)) break;
        auto [it, added] = numbers_.try_emplace(url, result_->Links.size() + 1);
        if (added) result_->Links.push_back(url);
        // Appended, not "[" + std::to_string(...): GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
        Put(LayoutOp::Kind::kFlow, std::string(1, '[').append(std::to_string(it->second)).append(1, ']'));
        break;
      }
    }
  }

  HtmlText* result_;
  TextWriter writer_;
  Charsets* watch_;  // where a meta element's charset is looked up; null: not watched for
  TableStore store_;
  std::vector<Did> frames_;  // one for each open element
  std::vector<List> lists_;
  std::vector<Link> links_;
  std::vector<OpenTable> tables_;
  std::map<std::string, size_t> numbers_;
  size_t skip_ = 0;  // open elements within one that is not shown
  size_t flat_ = 0;
  int pre_ = 0;
};

}  // namespace

std::string HtmlText::WithLinks() const {
  std::string out = Text;
  if (!Links.empty()) {
    out += '\n';
    // Appended, not "[" + std::to_string(...): GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
    for (size_t i = 0; i < Links.size(); ++i) {
      out.append(1, '[').append(std::to_string(i + 1)).append("] ").append(Links[i]) += '\n';
    }
  }
  return out;
}

HtmlText HtmlToText(std::string_view html, Charsets& charsets, std::string_view charset, std::string_view fallback,
                    size_t width) {
  HtmlCuts cuts;
  if (html.size() > kMaxHtmlBytes) {
    html = html.substr(0, kMaxHtmlBytes);
    cuts.Bytes = true;
  }
  std::string utf8;
  TextDecoder* declared = charset.empty() ? nullptr : charsets.Find(charset);
  if (declared != nullptr) {
    declared->Decode(html, utf8);
  } else {
    AppendUnlabelled(html, charsets, fallback, utf8);
  }
  HtmlText result;
  std::string declaredByPage;
  {
    Walker walker(&result, width, declared == nullptr ? &charsets : nullptr);
    ParseHtml(utf8, walker, cuts);
    result.Text = walker.Finish(cuts);
    declaredByPage = walker.Declared;
  }
  if (!declaredByPage.empty()) {
    // The page's own declaration, when it names a charset that is known,
    // decides how its bytes are read: read again from the start.
    utf8.clear();
    charsets.Find(declaredByPage)->Decode(html, utf8);
    const bool bytesCut = cuts.Bytes;
    result = HtmlText{};
    cuts = HtmlCuts{};
    cuts.Bytes = bytesCut;
    Walker walker(&result, width, nullptr);
    ParseHtml(utf8, walker, cuts);
    result.Text = walker.Finish(cuts);
  }
  result.Cut = cuts.Bytes;
  std::vector<std::string> notes;
  cuts.AppendNotes(notes);
  result.Notes.insert(result.Notes.begin(), notes.begin(), notes.end());
  return result;
}

}  // namespace txview
