// The fast paths against plain references: line cutting sixteen bytes at a
// time, the alphabet checks and group decoding of the constant alphabets, the
// classification and decoding that share one look at a line, and the
// attachment stream's data lines taken straight from the reader's window.
// Each sweep puts the byte that matters at every position around the block
// edges.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "attach/uue_stream.h"
#include "codec/base64.h"
#include "codec/decode_tables.h"
#include "codec/encoded_line.h"
#include "core/reader.h"
#include "scan/line_reader.h"
#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
#include "tests/support/harness.h"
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

// Groups of codes decoded as the table states it, three bytes a group.
std::string ReferenceGroups(const std::string& codes, const DecodeTableBytes& table) {
  std::string out(codes.size() / 4 * 3, '\0');
  for (size_t g = 0; g < codes.size() / 4; ++g) {
    const char* c = codes.data() + 4 * g;
    DecodeGroup(TableValue(table.data(), c[0]), TableValue(table.data(), c[1]), TableValue(table.data(), c[2]),
                TableValue(table.data(), c[3]), reinterpret_cast<uint8_t*>(&out[3 * g]));
  }
  return out;
}

TEST(FastPaths, GroupsSixteenCodesAtATimeAgreeWithTheTable) {
  // From no block of four groups to three and a tail; one code changed at
  // every position to every value.
  for (const Alphabet& a : kAlphabets) {
    SCOPED_TRACE(a.Name);
    const std::string letters = Letters(a.Table);
    const uint8_t* full = FullTableOf(a.Table.data());
    ASSERT_NE(full, nullptr);
    for (unsigned groups = 1; groups <= 13; ++groups) {
      std::string base(4 * groups, ' ');
      for (size_t i = 0; i < base.size(); ++i) base[i] = letters[(i * 37 + groups) % 64];
      // Whole in the alphabet: checked, unchecked, and in place from the
      // codes themselves and from the byte before them.
      const std::string want = ReferenceGroups(base, a.Table);
      std::string out(want.size() + 8, '\x5A');
      ASSERT_TRUE(DecodeCheckedGroups(full, reinterpret_cast<const uint8_t*>(base.data()), groups,
                                      reinterpret_cast<uint8_t*>(out.data())));
      ASSERT_EQ(out.substr(0, want.size()), want) << groups;
      ASSERT_EQ(out.substr(want.size()), std::string(8, '\x5A')) << "wrote behind the groups";
      for (size_t back : {0u, 1u}) {
        std::string line = std::string(back, '#') + base;
        DecodeAlphabetGroups(full, reinterpret_cast<const uint8_t*>(line.data() + back), groups,
                             reinterpret_cast<uint8_t*>(line.data()));
        ASSERT_EQ(line.substr(0, want.size()), want) << groups << " in place " << back;
      }
      for (size_t pos = 0; pos < base.size(); ++pos) {
        for (unsigned code = 0; code < 256; ++code) {
          std::string codes = base;
          codes[pos] = static_cast<char>(code);
          const bool inside = TableValue(a.Table.data(), codes[pos]) != kNotInAlphabet;
          const bool got = DecodeCheckedGroups(full, reinterpret_cast<const uint8_t*>(codes.data()), groups,
                                               reinterpret_cast<uint8_t*>(out.data()));
          ASSERT_EQ(got, inside) << groups << " " << pos << " " << code;
          if (inside) {
            ASSERT_EQ(out.substr(0, want.size()), ReferenceGroups(codes, a.Table));
          }
        }
      }
    }
  }
}

// One text read with whole windows (hidden lines are passed and data lines
// taken in the window) and with one byte per read (every line goes through
// ReadLine): what the host is shown, and what the stream delivers and
// records, must not depend on which way it went.
struct StreamReading {
  std::string Shown;       // the host calls of the text's reading
  std::string Sequential;  // the data read from the start in chunks
  std::string Index;       // every page index entry, and the end of the data
  std::string Random;      // reads at places that start and end anywhere in pages
  std::string Passed;      // the index and the same reads after a seek to the end passed over the data
};

std::string IndexOf(void* stream) {
  const UueStream* s = StreamOf(stream);
  const auto* entries = static_cast<const PageIndexEntry*>(MemLock(s->PageIndex));
  std::string index;
  for (uint16_t i = 0; i < s->PageCount; ++i) {
    const PageIndexEntry& e = entries[i];
    index += std::to_string(e.PartIndex) + "/" + std::to_string(e.LinePos) + "/" + std::to_string(e.ByteIndex) +
             "/" + std::to_string(e.Carry) + " ";
  }
  MemUnlock(s->PageIndex);
  return index + "end " + std::to_string(s->DataEnd);
}

std::string RandomReads(void* stream, uint32_t size) {
  std::mt19937 rng(3);
  std::string reads;
  for (int i = 0; i < 60 && size > 0; ++i) {
    const uint32_t at = i % 4 == 0 ? (rng() % (size / kPageSize + 1)) * kPageSize : rng() % size;
    std::string buf(i % 3 == 0 ? 4096 : rng() % 9000, '\0');
    uint32_t got = 0;
    UueSeek(stream, 0, static_cast<int32_t>(at));
    UueRead(stream, buf.data(), static_cast<uint32_t>(buf.size()), &got);
    reads += std::to_string(at) + ":" + buf.substr(0, got) + "|";
  }
  return reads;
}

StreamReading ReadStreamOf(const std::string& text, uint32_t maxPerRead) {
  txtest::Doc doc(text);
  doc.Io().SetMaxPerRead(maxPerRead);
  doc.ReadToEnd();
  const std::vector<txtest::Announced> objects = txtest::AnnouncedObjects(doc.Host());
  StreamReading r;
  r.Shown = doc.Compact();
  if (objects.empty()) return r;
  void* stream = txtest::OpenStream(doc.Proc(), objects[0]);
  r.Sequential = txtest::ReadRest(stream, 1000);
  r.Index = IndexOf(stream);
  const auto size = static_cast<uint32_t>(r.Sequential.size());
  r.Random = RandomReads(stream, size);
  UueClose(stream);
  void* passed = txtest::OpenStream(doc.Proc(), objects[0]);
  UueSeek(passed, 2, 0);
  r.Passed = IndexOf(passed) + RandomReads(passed, size);
  UueClose(passed);
  return r;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t eol = text.find('\n', at);
    lines.push_back(text.substr(at, eol - at));
    at = eol + 1;
  }
  return lines;
}

// The encoded lines of data, each changed by edit and ended by what ends
// gives for its number.
template <typename Edit, typename Ends>
std::string EditedLines(const std::string& encoded, Edit edit, Ends ends) {
  std::string out;
  size_t i = 0;
  for (std::string& line : SplitLines(encoded)) {
    out += edit(line, i) + ends(i);
    ++i;
  }
  return out;
}

// Uuencoded lines whose counts count(i) gives, padded to whole groups.
template <typename Count>
std::string CountedLines(const std::string& data, Count count) {
  std::string out;
  size_t i = 0;
  for (size_t at = 0; at < data.size(); ++i) {
    const size_t n = std::min(count(i), data.size() - at);
    const std::string line = txtest::EncodedLines(data.substr(at, n), txtest::kUuAlphabet);
    out += line.substr(0, line.find('\n') + 1);
    at += n;
  }
  return out + "`\n";
}

std::string UuBlock(const std::string& lines) { return "Here it is.\n\nbegin 644 f.bin\n" + lines + "end\nBye.\n"; }

std::string Base64Body(const std::string& body, bool closed = true) {
  return "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
         "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
         body + (closed ? "--b--\nafter\n" : "");
}

// base64 of data in lines of width characters, each ended by what ends gives.
template <typename Ends>
std::string Base64Lines(const std::string& data, size_t width, Ends ends) {
  const std::string all = txtest::Base64(data);
  std::string out;
  size_t i = 0;
  for (size_t at = 0; at < all.size(); at += width) out += all.substr(at, width) + ends(i++);
  return out;
}

TEST(FastPaths, BlocksFromTheWindowAgreeWithLineByLine) {
  const std::string data = txtest::RandomData(3 * 4096 + 700, 21);
  const std::string paged = txtest::RandomData(4 * 4096, 22);  // ends with a page
  const std::string uu = txtest::EncodedLines(data, txtest::kUuAlphabet);
  const auto same = [](const std::string& line, size_t) { return line; };
  const auto lf = [](size_t) { return std::string("\n"); };
  const char* kEnds[] = {"\n", "\r\n", "\r", "\n\r", "\n\n\r", "\r\r\n", "\n\n", "\r\r"};
  const auto mixed = [&](size_t i) { return std::string(kEnds[(i * 7 + i / 3) % 8]); };
  struct Case {
    const char* Name;
    std::string Text;
  };
  const Case cases[] = {
      {"uu, LF", UuBlock(uu)},
      {"uu, CR LF", UuBlock(txtest::EncodedLines(data, txtest::kUuAlphabet, "\r\n"))},
      {"uu, CR", UuBlock(txtest::EncodedLines(data, txtest::kUuAlphabet, "\r"))},
      {"uu, LF CR", UuBlock(txtest::EncodedLines(data, txtest::kUuAlphabet, "\n\r"))},
      {"uu, every kind of line end and empty lines", UuBlock(EditedLines(uu, same, mixed))},
      {"uu, data that fills its pages", UuBlock(txtest::EncodedLines(paged, txtest::kUuAlphabet))},
      {"uu, lines of 32 bytes: pages end with lines", UuBlock(CountedLines(data, [](size_t) { return size_t{32}; }))},
      {"uu, every count", UuBlock(CountedLines(data, [](size_t i) { return 1 + (i * 11) % 63; }))},
      {"uu, a check character on full lines",
       UuBlock(EditedLines(uu, [](const std::string& l, size_t) { return l[0] == 'M' ? l + "!" : l; }, lf))},
      {"uu, grave accents for blanks",
       UuBlock(EditedLines(
           uu,
           [](std::string l, size_t) {
             for (char& c : l) c = c == ' ' ? '`' : c;
             return l;
           },
           lf))},
      {"uu, NUL bytes, prose and a long line",
       UuBlock(EditedLines(
           uu,
           [](const std::string& l, size_t i) {
             if (i % 17 == 3) return l.substr(0, 20) + std::string(1, '\0') + l.substr(20);
             if (i % 29 == 5) return "a line of prose\n" + l;
             if (i % 41 == 7) return std::string(1100, 'M') + "\n" + l;
             return l;
           },
           lf))},
      {"uu, counts below what the groups hold, and unpadded lines",
       UuBlock(EditedLines(
           uu,
           [](const std::string& l, size_t i) {
             // 44 bytes in the 15 groups of a full line, or in 59 characters.
             if (l[0] != 'M' || i % 5 != 0) return l;
             return "L" + l.substr(1, i % 10 == 0 ? 60 : 59);
           },
           lf))},
      {"xx", "begin 644 f.bin\n" + txtest::EncodedLines(data, txtest::kXxAlphabet) + "end\n"},
      {"a table of the text's own", txtest::TableBlock("f.bin", data, txtest::kOwnAlphabet)},
      {"base64, 76 characters, CR LF", txtest::Base64Message("f.bin", data)},
      {"base64, data that fills its pages", Base64Body(Base64Lines(paged, 76, lf))},
      {"base64, every kind of line end", Base64Body(Base64Lines(data, 76, mixed))},
      {"base64, lines of 70: groups across lines", Base64Body(Base64Lines(data, 70, lf))},
      {"base64, lines of other lengths in turn",
       Base64Body(EditedLines(Base64Lines(data, 60, lf),
                              [](const std::string& l, size_t i) { return i % 4 == 1 ? l.substr(0, 57) : l; }, lf))},
      {"base64, a group carried into every line; pages end with lines",
       Base64Body(EditedLines(Base64Lines(data.substr(1), 64, lf),
                              [&](const std::string& l, size_t i) { return i == 0 ? txtest::Base64(data.substr(0, 1)).substr(0, 2) + "\n" + l : l; },
                              lf))},
      {"base64, the next message of a mailbox after an empty line",
       "From a@example.org Mon Jan  5 10:00:00 2026\n" +
           Base64Body(Base64Lines(data.substr(0, 100 * 57), 76,
                                  [](size_t i) { return std::string(i == 99 ? "\r\r" : "\n"); }) +
                      "From b@example.org Mon Jan  5 10:00:00 2026\n" + Base64Lines(data, 76, lf))},
      {"base64, a mailbox's separator line right after data lines, which makes it one",
       Base64Body(Base64Lines(data.substr(0, 100 * 57), 76, lf) + "From b@example.org Mon Jan  5 10:00:00 2026\n" +
                  Base64Lines(data, 76, lf))},
      {"base64, blanks in lines",
       Base64Body(EditedLines(Base64Lines(data, 76, lf),
                              [](const std::string& l, size_t i) { return i % 6 == 2 ? l.substr(0, 30) + " " + l.substr(30) : l; },
                              lf))},
      {"base64, padding before the last line",
       Base64Body(Base64Lines(data.substr(0, 5000), 76, lf) + "\n" + Base64Lines(data.substr(5000), 76, lf))},
      {"base64, one line of 3000 characters", Base64Body(Base64Lines(data, 3000, lf))},
      {"base64, to the end of the file", Base64Body(Base64Lines(data, 76, lf), false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const StreamReading whole = ReadStreamOf(c.Text, 0xFFFFFFFF);
    const StreamReading bytewise = ReadStreamOf(c.Text, 1);
    EXPECT_EQ(whole.Shown, bytewise.Shown);
    ASSERT_FALSE(whole.Sequential.empty());
    EXPECT_EQ(whole.Sequential.size(), bytewise.Sequential.size());
    EXPECT_TRUE(whole.Sequential == bytewise.Sequential);
    EXPECT_EQ(whole.Index, bytewise.Index);
    EXPECT_TRUE(whole.Random == bytewise.Random);
    EXPECT_TRUE(whole.Passed == bytewise.Passed);
    EXPECT_TRUE(whole.Passed == whole.Index + whole.Random);
  }
}

}  // namespace
}  // namespace txf
