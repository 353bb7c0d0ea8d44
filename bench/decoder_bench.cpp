// Throughput of the line decoders, in MB/s of encoded input: uuencoded,
// xxencoded, base64, quoted-printable and yEnc lines decoded in place one by one,
// as the attachment stream and the quoted-printable display decode them.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench.h"
#include "codec/decode_tables.h"
#include "codec/encoded_line.h"
#include "codec/yenc.h"
#include "mail/mime_body.h"
#include "tests/support/encode.h"

namespace {

using namespace txf;

// Times the line decoders directly, with no attachment stream around them. Each case turns
// reproducible random bytes into encoded lines and hands them to DecodeLines with a callback that
// decodes one record in place. Apart from yEnc, whose callback needs no scan state, the cases
// first get a state with its table loaded from BlockState. Building lines and loading tables stay
// outside the timing, but copying each line into the record is inside it.
constexpr size_t kDataBytes = 1 << 20;

// Cuts at LF and drops it; a CR before it stays on the line. "a\r\nb" gives "a\r" and "b", and an
// LF at the very end adds no empty piece.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // With no LF left, find answers npos, the largest size_t, so min picks the end of the text and
    // the loop stops after this piece.
    const size_t eol = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, eol - at));
    at = eol + 1;
  }
  return lines;
}

// Lines of a count character and groups of four, 45 bytes a full line.
std::vector<std::string> CountedLines(const std::string& data, std::string_view alphabet) {
  return SplitLines(txtest::EncodedLines(data, std::string(alphabet)));
}

// Base64 lines of 76 characters.
std::vector<std::string> Base64Lines(const std::string& data) {
  const std::string text = txtest::Base64(data);
  std::vector<std::string> lines;
  // 76 characters are 19 groups of four, or 57 bytes; substr lets the last line be shorter.
  for (size_t at = 0; at < text.size(); at += 76) lines.push_back(text.substr(at, 76));
  return lines;
}

// Quoted-printable lines of mostly plain text with some escapes, soft breaks
// at 76 characters.
std::vector<std::string> QuotedLines(const std::string& noise) {
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> lines;
  std::string line;
  for (char raw : noise) {
    const auto c = static_cast<uint8_t>(raw);
    std::string piece;
    if (c < 8) {
      // Makes the escapes =E0 to =E7, from about one noise byte in 32. For c = 3 the sum is 0xE3,
      // whose halves pick 'E' and '3'.
      piece = "=" + std::string(1, kHex[(c + 0xE0) >> 4]) + kHex[(c + 0xE0) & 15];
    } else if (c == 8) {
      // A hard line end: the line goes out without a trailing "=", and may be empty.
      lines.push_back(line);
      line.clear();
      continue;
    } else {
      piece = std::string(1, static_cast<char>('a' + c % 26));
    }
    // The limit of 75 leaves room for the "=" of the soft break. A piece is never split: at 73
    // characters an escape would make 76, so the line is closed at 74 with its "=" and the escape
    // starts the next one.
    if (line.size() + piece.size() > 75) {
      lines.push_back(line + "=");
      line.clear();
    }
    line += piece;
  }
  lines.push_back(line);
  return lines;
}

// Line ends are not in the sum, as the lines are stored without them.
size_t TotalBytes(const std::vector<std::string>& lines) {
  size_t total = 0;
  for (const std::string& line : lines) total += line.size();
  return total;
}

// Times decode over every line, each copied into one record the way the
// line reader leaves it. The note gives the rate in decoded bytes too, the
// unit of the attachment stream's figures.
template <typename Decode>
txbench::Result DecodeLines(const std::string& name, std::vector<std::string> lines, Decode decode) {
  LineRecord record;
  // Fields the loop does not set start out as zero rather than as stack contents.
  std::memset(&record, 0, sizeof record);
  uint64_t decoded = 0;  // bytes of one run
  txbench::Result result = txbench::Measure(name, static_cast<double>(TotalBytes(lines)), [&] {
    decoded = 0;
    for (const std::string& line : lines) {
      // The line and two zero bytes behind it must fit in Text, and its length in the 16 bits of
      // Len.
      std::memcpy(record.Text, line.data(), line.size());
      record.Text[line.size()] = '\0';
      record.Text[line.size() + 1] = '\0';
      // Len and LineFlags are set anew for every line because the record is reused: decoding
      // leaves the decoded length in Len, which is what the sum below adds.
      record.Len = static_cast<uint16_t>(line.size());
      record.LineFlags = 0;
      decode(&record);
      decoded += record.Len;
    }
  });
  // Stops the program when nothing was decoded, so that no rate is reported for work that did not
  // happen.
  if (decoded == 0) std::abort();
  char note[64];
  // Both figures belong to one run: 1048576 bytes in 0.001 s give 1048.6 MB/s, an MB being a
  // million bytes.
  std::snprintf(note, sizeof note, "%.1f MB/s of decoded bytes", static_cast<double>(decoded) / result.Seconds / 1e6);
  result.Note = note;
  return result;
}

// The kind is set before LoadBlockTable, which receives nothing but the state to go by.
ScanState BlockState(EncodingKind kind) {
  ScanState scan;
  std::memset(&scan, 0, sizeof scan);
  scan.EncKind = kind;
  LoadBlockTable(&scan);
  return scan;
}

// As array elements, the registrations run one by one in this order, none depending on the answer
// of another.
const bool kRegistered[] = {
    txbench::Register("decode/uuencode",
                      [] {
                        const ScanState scan = BlockState(EncodingKind::kUuencode);
                        // '`' replaces the alphabet's first character, the one for the value 0;
                        // the classified case below keeps the alphabet as it is.
                        const std::string alphabet = std::string("`") + std::string(kUuencodeAlphabet.substr(1));
                        return DecodeLines("decode/uuencode",
                                           CountedLines(txbench::RandomBytes(kDataBytes, 1), alphabet),
                                           [&](LineRecord* line) { DecodeEncodedLine(line, &scan); });
                      }),
    txbench::Register("decode/uuencode classified",
                      [] {
                        const ScanState scan = BlockState(EncodingKind::kUuencode);
                        return DecodeLines("decode/uuencode classified",
                                           CountedLines(txbench::RandomBytes(kDataBytes, 1), kUuencodeAlphabet),
                                           [&](LineRecord* line) {
                                             // Decodes only lines the classifier accepts. The data
                                             // has the same seed as the case above, so the two
                                             // rates can be set side by side.
                                             if (ClassifyEncodedLine(line, &scan)) DecodeEncodedLine(line, &scan);
                                           });
                      }),
    txbench::Register("decode/xxencode",
                      [] {
                        const ScanState scan = BlockState(EncodingKind::kXxencode);
                        return DecodeLines("decode/xxencode",
                                           CountedLines(txbench::RandomBytes(kDataBytes, 2), kXxencodeAlphabet),
                                           [&](LineRecord* line) { DecodeEncodedLine(line, &scan); });
                      }),
    txbench::Register("decode/base64",
                      [] {
                        // Not const, as DecodeMimeLine takes the state writable; one state serves
                        // all lines and all runs.
                        ScanState scan = BlockState(EncodingKind::kBase64);
                        return DecodeLines("decode/base64", Base64Lines(txbench::RandomBytes(kDataBytes, 3)),
                                           [&](LineRecord* line) { DecodeMimeLine(line, &scan); });
                      }),
    txbench::Register("decode/yenc",
                      [] {
                        // Lines of 128 characters, as writers make them.
                        std::vector<std::string> lines =
                            SplitLines(txtest::YencLines(txbench::RandomBytes(kDataBytes, 5)));
                        lines.pop_back();  // the empty piece behind the last line end
                        for (std::string& line : lines) line.pop_back();  // the CR
                        return DecodeLines("decode/yenc", lines, [](LineRecord* line) {
                          // Starts at 0 for each line, so no pending escape passes from one line
                          // to the next.
                          uint8_t escape = 0;
                          auto* text = reinterpret_cast<uint8_t*>(line->Text);
                          // Input and output are the same buffer, which works because an escape
                          // pair shrinks to one byte and so the output never overtakes the input.
                          line->Len = static_cast<uint16_t>(DecodeYencChars(text, line->Len, true, &escape, text));
                        });
                      }),
    txbench::Register("decode/quoted-printable",
                      [] {
                        // One writable state again serves every line, soft-broken or not, across
                        // all runs.
                        ScanState scan = BlockState(EncodingKind::kQuoted);
                        return DecodeLines("decode/quoted-printable", QuotedLines(txbench::RandomBytes(kDataBytes, 4)),
                                           [&](LineRecord* line) { QuotedBodyLine(line, &scan); });
                      }),
};

}  // namespace
