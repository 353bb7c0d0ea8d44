// Texts made to break a filter: lines at and far beyond the line limit,
// names and boundaries longer than their fields, counts that promise more
// than a line holds, a base64 block of one character per line, more pages
// than the page index can hold, NUL bytes only, endless "mime-version:"
// lines, and CR-only and LF CR line ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attach/uue_stream.h"
#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
#include "tests/support/harness.h"

namespace {

// The characters shown, cut into the pieces that the breaks end.
struct Piece {
  std::string Text;
  uint32_t Break;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> Pieces(const txtest::RecordingHost& host) {
  std::vector<Piece> out;
  std::string text;
  for (const txhost::HostCall& c : host.Calls()) {
    if (c.Id == kOutChar) text += static_cast<char>(c.Args[0]);
    if (c.Id == kOutBreak) {
      out.push_back({text, c.Args[0]});
      text.clear();
    }
  }
  return out;
}

std::vector<Piece> ReadPieces(const std::string& text, uint32_t type) {
  txtest::Doc doc(text, type);
  doc.Host().StopAtEveryBreak();
  EXPECT_GT(doc.ReadToEnd(1000000), 0);
  return Pieces(doc.Host());
}

std::string Letters(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(HostileInput, LongLinesComeInPiecesOfTheLimitWithNothingLost) {
  for (const uint32_t type : {kTypeAnsi8, kTypeAscii7, kTypeTextMail}) {
    for (const size_t len : {1021, 1022, 1023, 2044, 100000}) {
      for (const char* eol : {"\n", "\r\n", ""}) {
        SCOPED_TRACE(std::to_string(type) + " " + std::to_string(len) + (*eol == '\0' ? " at the end" : ""));
        const std::string line = Letters(len);
        std::vector<Piece> expected;
        size_t at = 0;
        for (; len - at >= 1022; at += 1022) {
          expected.push_back({line.substr(at, 1022), kBreakForced});
        }
        // The byte behind a cut begins the next line, even a terminator or
        // the end of the data.
        if (*eol != '\0') {
          expected.push_back({line.substr(at), kBreakLine});
          expected.push_back({"", kBreakEnd});
        } else {
          expected.push_back({line.substr(at), kBreakEnd});
        }
        EXPECT_EQ(ReadPieces(line + eol, type), expected);
      }
    }
  }
  // UTF-16 text comes in chunks of 2049 characters.
  std::string units = "\xFF\xFE";
  for (char c : Letters(100000)) units += std::string{c, '\0'};
  const std::vector<Piece> got = ReadPieces(units, kTypeUnicode);
  ASSERT_EQ(got.size(), 100000 / 2049 + 1);
  std::string joined;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Break, i + 1 < got.size() ? kBreakForced : kBreakEnd);
    joined += got[i].Text;
  }
  EXPECT_TRUE(joined == Letters(100000));
}

// An attachment's first stream with its data and names.
struct Stream {
  explicit Stream(txtest::Doc& doc, size_t which = 0) {
    doc.ReadToEnd();
    objects = txtest::AnnouncedObjects(doc.Host());
    if (objects.size() > which) s = txtest::OpenStream(doc.Proc(), objects[which]);
    if (s == nullptr) return;
    data = txtest::ReadRest(s);
    char name[300];
    std::memset(name, 'Z', sizeof name);
    EXPECT_EQ(UueGetInfo(s, kUueInfoFullName, name), kResultOk);
    EXPECT_NE(std::memchr(name, 0, 256), nullptr);
    fullName = name;
    std::memset(name, 'Z', sizeof name);
    EXPECT_EQ(UueGetInfo(s, kUueInfoBaseName, name), kResultOk);
    EXPECT_NE(std::memchr(name, 0, 256), nullptr);
    baseName = name;
  }
  ~Stream() {
    if (s != nullptr) UueClose(s);
  }
  std::vector<txtest::Announced> objects;
  void* s = nullptr;
  std::string data, fullName, baseName;
};

TEST(HostileInput, NamesLongerThanTheirFieldsAreCut) {
  const std::string data = txtest::RandomData(3000, 11);
  const std::string longName = Letters(300);
  const std::string longPath = std::string(250, 'd') + "/" + Letters(49);
  {
    SCOPED_TRACE("begin line with a 300-character name");
    txtest::Doc doc(txtest::BeginBlock(longName, data, txtest::kUuAlphabet));
    Stream st(doc);
    ASSERT_EQ(st.objects.size(), 1u);
    EXPECT_EQ(st.objects[0].Name, longName.substr(0, 255));
    EXPECT_EQ(st.fullName, longName.substr(0, 255));
    EXPECT_EQ(st.baseName, longName.substr(0, 255));
    EXPECT_TRUE(st.data == data);
  }
  {
    SCOPED_TRACE("a path whose last part is cut");
    txtest::Doc doc(txtest::BeginBlock(longPath, data, txtest::kXxAlphabet));
    Stream st(doc);
    EXPECT_EQ(st.fullName, longPath.substr(0, 255));
    EXPECT_EQ(st.baseName, Letters(4));
    EXPECT_TRUE(st.data == data);
  }
  {
    SCOPED_TRACE("a name= value and a boundary of 200 characters");
    const std::string boundary = Letters(200);
    std::string message = txtest::Base64Message(longName.substr(0, 200), data);
    for (size_t at; (at = message.find("=-=b=-=")) != std::string::npos;) message.replace(at, 7, boundary);
    txtest::Doc doc(message, kTypeTextMail);
    Stream st(doc);
    ASSERT_EQ(st.objects.size(), 1u);
    EXPECT_EQ(st.objects[0].Name, longName.substr(0, 79));
    EXPECT_TRUE(st.data == data);
    EXPECT_NE(doc.Compact().find("epilogue"), std::string::npos);
  }
}

// Texts named with more characters than a part name holds read as one file,
// and no name the filter asks for is longer than a part name.
TEST(HostileInput, TextNamesLongerThanAPartNameReadAsOneFile) {
  const std::string data = txtest::RandomData(9000, 12);
  const std::string lines = txtest::EncodedLines(data, txtest::kUuAlphabet);
  const size_t cut = lines.find('\n', lines.size() / 2) + 1;
  for (const std::string& stem : {std::string(300, 'n'), std::string(251, 'n'), std::string(254, 'n')}) {
    SCOPED_TRACE(stem.size());
    txtest::MemorySet set;
    const std::string first = stem + "9";    // the next number needs one more character
    const std::string second = stem + "10";
    set.Add(first, "begin 644 d\n" + lines.substr(0, cut));
    set.Add(second, lines.substr(cut) + "end\n");
    txtest::Doc doc(set.Root(first)->Io(), kTypeAnsi8, first.c_str());
    Stream st(doc);
    const size_t firstPart = cut / 62 * 45;
    EXPECT_EQ(st.data.size(), second.size() < 256 ? data.size() : firstPart);
    EXPECT_TRUE(st.data == data.substr(0, st.data.size()));
    for (const std::string& name : set.OpenRequests()) EXPECT_LT(name.size(), 256u);
  }
}

// Encoded lines whose count promises more bytes than the line holds are not
// data lines; the lines around them still are.
TEST(HostileInput, CountsPromisingMoreThanTheLineHolds) {
  const std::string data = txtest::RandomData(4 * 45, 13);
  const std::string good = txtest::EncodedLines(data, txtest::kUuAlphabet);
  const size_t split = 2 * 62;  // behind the two lines the begin line looks at
  for (const std::string& liar : {std::string("M!!!!\n"), std::string("M") + std::string(40, '!') + "\n",
                                  std::string("_") + std::string(60, '"') + "\n", std::string("M\n"),
                                  std::string("M") + std::string(59, '!') + "\n"}) {
    SCOPED_TRACE(liar);
    const std::string text = "begin 644 c.bin\n" + good.substr(0, split) + liar + good.substr(split) + "end\n";
    txtest::Doc doc(text);
    Stream st(doc);
    ASSERT_EQ(st.objects.size(), 1u);
    EXPECT_TRUE(st.data == data) << st.data.size();
  }
}

TEST(HostileInput, Base64BlockOfOneCharacterPerLine) {
  const std::string b64 = txtest::Base64(txtest::RandomData(30000, 15));
  std::string body;
  for (char c : b64) body += std::string{c, '\r', '\n'};
  std::string message = txtest::Base64Message("one.bin", "");
  message.replace(message.find("--=-=b=-=--"), 0, body);
  txtest::Doc doc(message, kTypeTextMail);
  Stream st(doc);
  ASSERT_EQ(st.objects.size(), 1u);
  // The groups run on over the line ends: every byte comes out.
  EXPECT_EQ(st.data, txtest::RandomData(30000, 15));
  EXPECT_EQ(UueSeek(st.s, 2, 0), 0u);
  EXPECT_NE(doc.Compact().find("epilogue"), std::string::npos);
}

// A text of uuencoded lines made on demand: a block whose data byte at
// offset i is ByteAt(i), of any length, without holding it in memory.
class GeneratedBlock {
 public:
  explicit GeneratedBlock(uint32_t lines) : lines_(lines) {}
  HostIo* Io() { return &table_; }
  static uint8_t ByteAt(uint32_t i) { return static_cast<uint8_t>(i ^ (i >> 7) ^ (i >> 17) ^ (i >> 27)); }
  uint64_t Size() const { return kHead.size() + uint64_t{lines_} * 62 + kTail.size(); }

 private:
  static inline const std::string kHead = "begin 644 big.bin\n";
  static inline const std::string kTail = "`\nend\n";
  static GeneratedBlock* Self(void* io) { return static_cast<GeneratedBlock*>(io); }
  // The 62 characters of an encoded line: the count, 15 groups, LF.
  const char* Line(uint32_t line) {
    if (line != cachedLine_) {
      cachedLine_ = line;
      line_[0] = 'M';
      for (uint32_t g = 0; g < 15; ++g) {
        const uint32_t first = line * 45 + g * 3;
        const uint32_t v = uint32_t{ByteAt(first)} << 16 | uint32_t{ByteAt(first + 1)} << 8 | ByteAt(first + 2);
        for (uint32_t k = 0; k < 4; ++k) line_[1 + g * 4 + k] = static_cast<char>(0x20 + (v >> (18 - 6 * k) & 63));
      }
      line_[61] = '\n';
    }
    return line_;
  }
  char CharAt(uint64_t at) {
    if (at < kHead.size()) return kHead[at];
    at -= kHead.size();
    if (at >= uint64_t{lines_} * 62) return kTail[at - uint64_t{lines_} * 62];
    return Line(static_cast<uint32_t>(at / 62))[at % 62];
  }
  static uint32_t DoRead(void* io, void* dest, uint32_t count, uint32_t* delivered) {
    GeneratedBlock* self = Self(io);
    uint32_t n = 0;
    for (; n < count && self->pos_ + n < self->Size(); ++n) static_cast<char*>(dest)[n] = self->CharAt(self->pos_ + n);
    self->pos_ += n;
    *delivered = n;
    return 0;
  }
  static uint32_t DoSeek(void* io, uint32_t whence, uint32_t offset) {
    GeneratedBlock* self = Self(io);
    self->pos_ = whence == 2 ? self->Size() - offset : offset;
    return 0;
  }
  static uint32_t DoTell(void* io, uint32_t* offset) {
    *offset = static_cast<uint32_t>(Self(io)->pos_);
    return 0;
  }
  static uint32_t DoGetInfo(void*, uint32_t, void*) { return 1; }
  static uint32_t DoClose(void*) { return 0; }

  HostIo table_ = {DoClose, DoRead, nullptr, DoSeek, DoTell, DoGetInfo, nullptr};
  uint32_t lines_;
  uint64_t pos_ = 0;
  uint32_t cachedLine_ = ~0u;
  char line_[62] = {};
};

// 70 000 pages of data: the attachment holds as many pages as the index can
// number, every one of them the right bytes, and nothing behind them; no
// page number wraps round to an earlier page.
TEST(HostileInput, AttachmentOfMorePagesThanTheIndexHolds) {
  constexpr uint32_t kPages = 70000;
  GeneratedBlock text(kPages * 4096 / 45 + 1);
  txtest::Doc doc(text.Io(), kTypeAnsi8, "big");
  doc.Host().StopAtEveryBreak();
  doc.ReadCall();  // the begin line announces the block
  const auto objects = txtest::AnnouncedObjects(doc.Host());
  ASSERT_EQ(objects.size(), 1u);
  void* s = txtest::OpenStream(doc.Proc(), objects[0]);
  ASSERT_NE(s, nullptr);
  const uint32_t held = uint32_t{txf::kMaxPages} * 4096;
  ASSERT_EQ(UueSeek(s, 2, 0), kResultOk);
  uint32_t at = 0;
  UueTell(s, &at);
  EXPECT_EQ(at, held - 1);
  EXPECT_EQ(UueSeek(s, 0, static_cast<int32_t>(held)), kResultUueRefused);
  EXPECT_EQ(UueSeek(s, 1, 1), kResultUueRefused);
  // Pages from everywhere, the first and the last among them.
  std::vector<uint32_t> pages = {0, 1, txf::kMaxPages - 1u, 32768, 16};
  for (uint32_t p = 7; p < txf::kMaxPages; p += 4099) pages.push_back(p);
  for (const uint32_t p : pages) {
    SCOPED_TRACE(p);
    ASSERT_EQ(UueSeek(s, 0, static_cast<int32_t>(p * 4096)), kResultOk);
    std::string buf(8192, '\0');
    uint32_t got = 0;
    ASSERT_EQ(UueRead(s, buf.data(), 8192, &got), kResultOk);
    EXPECT_EQ(got, p + 1 == txf::kMaxPages ? 4096u : 8192u);
    for (uint32_t i = 0; i < got; ++i) {
      if (static_cast<uint8_t>(buf[i]) != GeneratedBlock::ByteAt(p * 4096 + i)) {
        ADD_FAILURE() << "wrong byte at " << p * 4096 + i;
        break;
      }
    }
  }
  UueClose(s);
}

TEST(HostileInput, TextOfNulBytes) {
  const std::string nuls(100000, '\0');
  for (const uint32_t type : {kTypeAnsi8, kTypeAscii7, kTypeTextMail, kTypeShiftJis, kTypeJapaneseEuc}) {
    SCOPED_TRACE(type);
    // Every NUL byte is dropped: one empty line at the end.
    EXPECT_EQ(ReadPieces(nuls, type), (std::vector<Piece>{{"", kBreakEnd}}));
  }
  // As UTF-16, NUL units are characters, in chunks like any others.
  txtest::Doc doc(nuls, kTypeUnicode);
  doc.Host().StopAtEveryBreak();
  EXPECT_GT(doc.ReadToEnd(), 0);
  size_t chars = 0;
  for (const auto& c : doc.Host().Calls()) chars += c.Id == kOutChar && c.Args[0] == 0 ? 1 : 0;
  EXPECT_EQ(chars, nuls.size() / 2);
}

TEST(HostileInput, EndlessMimeVersionLines) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += i % 2 == 0 ? "MIME-Version: 1.0\n" : "mime-version:\r\n";
  for (const uint32_t type : {kTypeTextMail, kTypeAnsi8}) {
    SCOPED_TRACE(type);
    const std::vector<Piece> got = ReadPieces(text + "last\n", type);
    ASSERT_EQ(got.size(), 50002u);
    EXPECT_EQ(got[50000].Text, "last");
  }
}

// Lines ended by CR alone or by LF CR come back exactly, empty ones too.
TEST(HostileInput, CrOnlyAndLfCrLineEnds) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back(i % 5 == 0 ? "" : Letters(i % 97));
  for (const char* eol : {"\r", "\n\r"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR" : "LF CR");
    std::string text;
    std::vector<Piece> expected;
    for (const std::string& l : lines) {
      text += l + eol;
      expected.push_back({l, kBreakLine});
    }
    expected.push_back({"", kBreakEnd});
    EXPECT_EQ(ReadPieces(text, kTypeAnsi8), expected);
    // The same as UTF-16: one break per line end.
    std::string units = "\xFF\xFE";
    for (char c : text) units += std::string{c, '\0'};
    EXPECT_EQ(ReadPieces(units, kTypeAnsi8), expected);
  }
}

}  // namespace
