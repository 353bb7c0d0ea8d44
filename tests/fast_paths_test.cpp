// The fast paths against plain references: line cutting sixteen bytes at a
// time, the alphabet checks and group decoding of the constant alphabets, and
// the classification and decoding that share one look at a line. Each sweep
// puts the byte that matters at every position around the block edges.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/decode_tables.h"
#include "codec/encoded_line.h"
#include "core/reader.h"
#include "scan/line_reader.h"
#include "tests/support/faulty_io.h"
#include "tests/support/lines.h"

namespace txf {
namespace {

using txtest::MakeLine;
using txtest::StateWithTable;

struct Alphabet {
  const char* Name;
  const DecodeTableBytes& Table;
  EncodingKind Kind;
};
const Alphabet kAlphabets[] = {
    {"uuencode", kUuencodeTable, EncodingKind::kUuencode},
    {"xxencode", kXxencodeTable, EncodingKind::kXxencode},
    {"base64", kBase64Table, EncodingKind::kBase64},
};

// The characters of a table's alphabet, in value order.
std::string Letters(const DecodeTableBytes& table) {
  std::string letters(64, '?');
  for (unsigned c = 0; c < table.size(); ++c) {
    if (table[c] != kNotInAlphabet && letters[table[c]] == '?') letters[table[c]] = static_cast<char>(c);
  }
  return letters;
}

// Every line of the text as the reader cuts it: text, break and flags.
std::string CutAll(txtest::FaultyIo& io) {
  Reader* reader = ReaderOpen(io.Io());
  ScanState scan = txtest::ZeroState();
  scan.Flags = kFlagsBlockOpen;  // no directives: lines are only cut
  scan.EncKind = EncodingKind::kTable;
  scan.TablePos = kNoPosition;
  SetScanReader(scan, reader);
  std::string all;
  for (int guard = 0; guard < 100000; ++guard) {
    LineRecord line;
    const uint16_t type = ReadLine(&line, &scan);
    all += std::string(line.Text, line.Len) + "|" + std::to_string(type) + "|" + std::to_string(line.Pos) + "\n";
    if (type == kBreakEnd) break;
  }
  ReaderClose(reader);
  return all;
}

TEST(FastPaths, LineCuttingAgreesWithByteAtATime) {
  // Whole windows take the sixteen-byte path; one byte per read forces the
  // byte loop. Stops (NUL, LF, CR, their pairs) and high bytes sit at every
  // offset across several blocks and a window edge; long runs reach the cut.
  std::mt19937 rng(5);
  const char kSpecial[] = {'\0', '\n', '\r', '\t', '\x80', '\xff', ' '};
  std::string text;
  for (int line = 0; line < 400; ++line) {
    const size_t len = line < 40 ? static_cast<size_t>(line) : rng() % (line % 50 == 0 ? 2100 : 70);
    std::string body(len, 'a');
    for (char& ch : body) ch = static_cast<char>('a' + rng() % 26);
    if (len > 0 && rng() % 3 == 0) body[rng() % len] = kSpecial[rng() % sizeof kSpecial];
    const char* ends[] = {"\n", "\r\n", "\r", "\n\r", "\n\n\r", "\r\r\n"};
    text += body + ends[rng() % 6];
  }
  txtest::FaultyIo whole(text);
  txtest::FaultyIo bytewise(text);
  bytewise.SetMaxPerRead(1);
  EXPECT_EQ(CutAll(whole), CutAll(bytewise));
}

// The check as the table states it: every character but the last has a value.
bool ReferenceInAlphabet(const std::string& text, const DecodeTableBytes& table) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (TableValue(table.data(), text[i]) == kNotInAlphabet) return false;
  }
  return true;
}

TEST(FastPaths, AlphabetChecksAgreeWithTheTable) {
  for (const Alphabet& a : kAlphabets) {
    SCOPED_TRACE(a.Name);
    const std::string letters = Letters(a.Table);
    // The same table copied into a scan state, as a stream holds it.
    const ScanState scan = StateWithTable(a.Table.data(), a.Kind);
    for (size_t len : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 61u, 62u, 85u}) {
      std::string base(len, letters[0]);
      for (size_t i = 0; i < len; ++i) base[i] = letters[(i * 7) % 64];
      for (size_t pos : {size_t{0}, len / 2, len > 1 ? len - 2 : 0, len - 1}) {
        for (unsigned code = 0; code < 256; ++code) {
          std::string text = base;
          text[pos] = static_cast<char>(code);
          const LineRecord line = MakeLine(text);
          const bool want = ReferenceInAlphabet(text, a.Table);
          ASSERT_EQ(LineInAlphabet(&line, a.Table.data()) != 0, want) << len << " " << pos << " " << code;
          ASSERT_EQ(LineInAlphabet(&line, scan.DecodeTable) != 0, want) << len << " " << pos << " " << code;
        }
      }
    }
  }
}

// DecodeEncodedLine as the table states it, into a buffer of its own.
std::string ReferenceDecode(const std::string& text, const DecodeTableBytes& table) {
  if (text.empty()) return "";
  unsigned count = TableValue(table.data(), text[0]);
  if (count > kMaxLineCount) count = 0;
  const unsigned groups = (count + 2) / 3;
  std::string chars = text;
  chars.resize(std::max<size_t>(chars.size(), 1 + 4 * groups), '\0');
  std::string out(3 * groups, '\0');
  for (unsigned g = 0; g < groups; ++g) {
    const char* c = chars.data() + 1 + 4 * g;
    DecodeGroup(TableValue(table.data(), c[0]), TableValue(table.data(), c[1]), TableValue(table.data(), c[2]),
                TableValue(table.data(), c[3]), reinterpret_cast<uint8_t*>(&out[3 * g]));
  }
  return out.substr(0, count);
}

TEST(FastPaths, GroupDecodingAgreesWithTheTable) {
  std::mt19937 rng(9);
  for (const Alphabet& a : kAlphabets) {
    SCOPED_TRACE(a.Name);
    const std::string letters = Letters(a.Table);
    const ScanState scan = StateWithTable(a.Table.data(), a.Kind);
    for (int n = 0; n < 3000; ++n) {
      const unsigned count = rng() % 64;
      const size_t full = 1 + 4 * ((count + 2) / 3);
      // Full lines, short ones (the missing characters read as NUL) and
      // long ones, sometimes with a character outside the alphabet.
      size_t len = full;
      if (n % 5 == 1) len = full > 2 ? full - 1 - rng() % (full - 1) : 1;
      if (n % 5 == 2) len = full + rng() % 3;
      std::string text(len, letters[0]);
      text[0] = letters[count];
      for (size_t i = 1; i < len; ++i) text[i] = letters[rng() % 64];
      if (n % 3 == 0 && len > 1) text[1 + rng() % (len - 1)] = static_cast<char>(rng() % 256);
      for (char filler : {'\0', 'M'}) {
        LineRecord line = MakeLine(text, filler);
        const uint16_t got = DecodeEncodedLine(&line, &scan);
        const std::string want = ReferenceDecode(text, a.Table);
        ASSERT_EQ(got, want.size());
        ASSERT_EQ(std::string(line.Text, line.Len), want) << text;
        ASSERT_NE(line.LineFlags & kLineDecoded, 0);
        // Classified and decoded in one look, the answers are those of the
        // two steps one after the other.
        LineRecord two = MakeLine(text, filler);
        LineRecord one = two;
        const uint16_t kind = ClassifyEncodedLine(&two, &scan);
        if (kind != 0) DecodeEncodedLine(&two, &scan);
        ASSERT_EQ(ClassifyAndDecodeEncodedLine(&one, &scan), kind);
        ASSERT_EQ(std::string(one.Text, one.Len), std::string(two.Text, two.Len));
        ASSERT_EQ(one.LineFlags, two.LineFlags);
      }
    }
  }
}

// A base64 stream decoded as the alphabet has it: characters outside it are
// passed over, "=" after two or three values of a group ends the data, and
// a group left open at the end gives the bytes its values fill.
std::string ReferenceBase64(const std::string& in) {
  std::string out;
  uint32_t bits = 0;
  unsigned count = 0;
  for (const char ch : in) {
    const uint8_t v = TableValue(kBase64Table.data(), ch);
    if (v == kNotInAlphabet) {
      if (ch == '=' && count >= 2) break;
      continue;
    }
    bits = bits << 6 | v;
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count >= 2) out += static_cast<char>(bits << (6 * (4 - count)) >> 16);
  if (count == 3) out += static_cast<char>(bits << 6 >> 8);
  return out;
}

// Any stream cut into lines of any lengths, decoded line by line with the
// group carried over, gives what the whole stream gives.
TEST(FastPaths, Base64LinesAgreeWithTheAlphabet) {
  std::mt19937 rng(11);
  const std::string letters = Letters(kBase64Table);
  for (int n = 0; n < 3000; ++n) {
    std::string text(rng() % 300, 'A');
    for (char& ch : text) ch = letters[rng() % 64];
    if (n % 3 == 0 && !text.empty()) text[rng() % text.size()] = static_cast<char>(rng() % 256);
    if (n % 4 == 0 && !text.empty()) text[text.size() - 1 - rng() % std::min<size_t>(text.size(), 3)] = '=';
    std::string got;
    Base64Carry carry = {0, 0, 0};
    for (size_t at = 0; at < text.size();) {
      const size_t width = n % 5 == 0 ? 76 : 1 + rng() % 90;
      LineRecord line = MakeLine(text.substr(at, width));
      DecodeBase64Line(&line, &carry);
      got.append(line.Text, line.Len);
      at += width;
    }
    LineRecord rest = MakeLine("");
    FinishBase64Line(&rest, &carry);
    got.append(rest.Text, rest.Len);
    ASSERT_EQ(got, ReferenceBase64(text)) << text;
  }
}

}  // namespace
}  // namespace txf
