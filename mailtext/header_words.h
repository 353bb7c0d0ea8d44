// Mail header text for people: the fields of a header block with their
// folded lines joined, and the encoded words of a value ("=?utf-8?b?...?=",
// "=?iso-8859-1?q?...?=") decoded into UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext/mail_charset.h"

namespace txview {

// A folded value unfolded: every line end (CR LF, LF or CR) that a blank or
// tab follows is taken out, the blank stays. Other line ends stay.
std::string Unfold(std::string_view value);

// The value with its encoded words decoded, in UTF-8. An encoded word is
// "=?" charset ["*" language] "?" B or Q "?" text "?=", in any case and
// wherever it stands; white space between two encoded words is dropped, and
// adjacent words of one charset are joined before they are converted (so a
// character may be split between them). A word that is not well formed
// stays as written. A word in a charset that is unknown, and text outside
// words, is taken as UTF-8 when it is valid UTF-8, else in fallback (a
// charset name of mail; Windows-1252 when it is empty or unknown). The
// result may hold any character, control characters too: show it through
// txbase::VisibleText.
std::string DecodeHeaderValue(std::string_view value, Charsets& charsets, std::string_view fallback = {});

// Bytes of unknown charset in UTF-8: as they are when they are valid UTF-8,
// else in fallback as above.
void AppendUnlabelled(std::string_view bytes, Charsets& charsets, std::string_view fallback, std::string& out);

// One field of a header block, bytes as they stand in the mail.
struct HeaderField {
  std::string Name;   // as written, without the colon
  std::string Value;  // unfolded, without the blanks after the colon (those at its end stay)
};

// The fields of a header block, from its lines one by one. A header may be
// of any size, the block is not: it keeps fields up to kMaxHeaderBytes, and
// past that only the first of each field a reader or the MIME walk needs
// (From, To, Cc, Subject, Date, Reply-To, the MIME fields, Message-ID); each
// value up to kMaxFieldBytes. What it leaves out, it counts.
class HeaderBlock {
 public:
  static constexpr size_t kMaxHeaderBytes = 256 * 1024;
  static constexpr size_t kMaxFieldBytes = 64 * 1024;

  // A line of the block, without its line end. A line that begins with a
  // blank or tab continues the field before it; a line that is no field
  // (no name of printable characters followed by a colon) is passed over.
  void AddLine(std::string_view line);
  // More of the line added last (a line that came in pieces).
  void Append(std::string_view more) {
    if (lastTaken_) Grow(more);
  }
  void Clear() {
    fields_.clear();
    bytes_ = 0;
    left_ = 0;
  }

  const std::vector<HeaderField>& Fields() const { return fields_; }
  // The first field of that name, in any case; null when there is none.
  const HeaderField* Find(std::string_view name) const;
  // Bytes of the header's fields that the block left out.
  uint64_t LeftOut() const { return left_; }

 private:
  void Grow(std::string_view more);

  std::vector<HeaderField> fields_;
  bool lastTaken_ = false;  // the line before was a field (a continuation belongs to it)
  size_t bytes_ = 0;        // of the fields kept
  uint64_t left_ = 0;
};

}  // namespace txview
