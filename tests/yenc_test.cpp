// yEnc blocks through the attachment stream: the data of every line layout
// a writer may choose, multi-part sets in one text and in numbered part
// files, and the answers of the check query, with the encoder of
// tests/support/encode.h written from the format's definition.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "attach/uue_stream.h"
#include "codec/crc32.h"
#include "codec/yenc.h"
#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
#include "tests/support/harness.h"

namespace {

using txtest::YencStyle;

constexpr uint32_t kGood = kUueCheckMatched | kUueCheckComplete;

uint32_t CheckBits(void* stream) {
  uint32_t bits = 0xDEADBEEF;
  EXPECT_EQ(UueGetInfo(stream, kUueInfoCheck, &bits), 0u);
  return bits;
}

// The bytes of each announced object, read whole, with the check bits after.
struct Object {
  std::string Name;
  std::string Data;
  uint32_t Check = 0;
};

std::vector<Object> ReadObjects(txtest::Doc& doc) {
  doc.ReadToEnd();
  std::vector<Object> out;
  for (const txtest::Announced& a : txtest::AnnouncedObjects(doc.Host())) {
    void* s = txtest::OpenStream(doc.Proc(), a);
    if (s == nullptr) continue;
    Object o{a.Name, txtest::ReadRest(s, 5000), 0};
    o.Check = CheckBits(s);
    UueClose(s);
    out.push_back(o);
  }
  return out;
}

std::vector<Object> ReadObjects(const std::string& text, uint32_t type = kTypeAnsi8) {
  txtest::Doc doc(text, type);
  return ReadObjects(doc);
}

// Data whose bytes are all values, the critical ones among them.
std::string AllBytes(size_t n, uint32_t seed) {
  std::string data = txtest::RandomData(n, seed);
  for (size_t i = 0; i < n && i < 256; ++i) data[i] = static_cast<char>(i);
  return data;
}

// n bytes whose encoded form is every byte but those listed, which are
// placed at the positions given.
std::string Placed(size_t n, const std::vector<std::pair<size_t, uint8_t>>& at) {
  std::string data(n, '\x01');
  for (const auto& [i, b] : at) data[i] = static_cast<char>(b);
  return data;
}

constexpr uint8_t kEncodesToEquals = '=' - 42;  // 0x13: written "=}"
constexpr uint8_t kEncodesToDot = '.' - 42;     // 0x04
constexpr uint8_t kEncodesToTab = static_cast<uint8_t>('\t' - 42);
constexpr uint8_t kEncodesToBlank = static_cast<uint8_t>(' ' - 42);

TEST(YencStream, EveryLineLayoutGivesTheData) {
  struct Case {
    const char* Name;
    std::string Data;
    YencStyle Style;
  };
  YencStyle lf;
  lf.Eol = "\n";
  YencStyle wide = lf;
  wide.Line = 256;
  YencStyle odd;
  odd.Line = 61;
  YencStyle longest;
  longest.Line = 997;
  // Lines longer than the line reader's limit come in pieces of 1022
  // characters; an escape pair may be cut between two of them.
  YencStyle beyond = lf;
  beyond.Line = 3000;
  beyond.EscapeEdges = false;
  YencStyle bare = lf;
  bare.EscapeEdges = false;
  YencStyle dots = bare;
  dots.DoubleDots = true;
  std::vector<std::pair<size_t, uint8_t>> lineEnds;
  for (size_t line = 0; line < 40; ++line) lineEnds.push_back({line * 128 + 127, kEncodesToEquals});
  std::vector<std::pair<size_t, uint8_t>> edges;
  for (size_t line = 0; line < 40; ++line) {
    edges.push_back({line * 128, line % 2 != 0 ? kEncodesToTab : kEncodesToBlank});
    edges.push_back({line * 128 + 126, kEncodesToBlank});
  }
  std::vector<std::pair<size_t, uint8_t>> dotted;
  for (size_t line = 0; line < 40; ++line) dotted.push_back({line * 128, kEncodesToDot});
  const Case cases[] = {
      {"128, CR LF", AllBytes(20000, 1), {}},
      {"256, LF", AllBytes(20000, 2), wide},
      {"odd length", AllBytes(20000, 3), odd},
      {"997", AllBytes(20000, 4), longest},
      {"beyond the limit", AllBytes(20000, 5), beyond},
      {"escape cut at the limit", Placed(8000, {{1021, kEncodesToEquals}, {3000 + 2043, kEncodesToEquals}}), beyond},
      {"escapes at line ends", Placed(128 * 40, lineEnds), bare},
      {"escaped blanks and tabs at the edges", Placed(128 * 40, edges), {}},
      {"dots doubled at line starts", Placed(128 * 40, dotted), dots},
      {"one byte", "\x13", {}},
  };
  for (const Case& c : cases) {
    // Also one byte per read of the host's object: no line lies whole in
    // the reader's window, and each goes through the line reader.
    for (uint32_t perRead : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.Name) + (perRead != 0 ? ", a byte per read" : ""));
      txtest::Doc doc("Before.\n" + txtest::YencBlock("data.bin", c.Data, c.Style) + "After.\n");
      doc.Io().SetMaxPerRead(perRead);
      const std::vector<Object> got = ReadObjects(doc);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].Name, "data.bin");
      EXPECT_TRUE(got[0].Data == c.Data) << got[0].Data.size() << " bytes of " << c.Data.size();
      EXPECT_EQ(got[0].Check, kGood);
    }
  }
}

// The decoder against a plain one, an "=" (alone, doubled, at the end) and a
// line's end put at every place around the blocks of sixteen, with an escape
// carried in and a line's leading dots.
TEST(YencCodec, DecoderAgainstAPlainOne) {
  auto plain = [](const std::string& chars, bool lineStart, uint8_t* escape) {
    std::string out;
    size_t i = lineStart && *escape == 0 && chars.size() >= 2 && chars[0] == '.' && chars[1] == '.' ? 1 : 0;
    for (; i < chars.size(); ++i) {
      const auto c = static_cast<uint8_t>(chars[i]);
      if (*escape != 0) {
        out += static_cast<char>(c - 106);
        *escape = 0;
      } else if (c == '=') {
        *escape = 1;
      } else {
        out += static_cast<char>(c - 42);
      }
    }
    return out;
  };
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.-";
  for (size_t length = 0; length <= 50; ++length) {
    for (size_t at = 0; at < length + 1; ++at) {
      for (const char* put : {"=", "==", "=}", ".."}) {
        for (uint8_t carried : {uint8_t{0}, uint8_t{1}}) {
          std::string chars = filler.substr(0, length);
          if (at < length) chars.replace(at, std::min(std::strlen(put), length - at), put, std::min(std::strlen(put), length - at));
          SCOPED_TRACE(chars + " carried " + std::to_string(carried));
          uint8_t expectEscape = carried;
          const std::string expect = plain(chars, true, &expectEscape);
          // Apart, and in place.
          std::vector<uint8_t> out(length + 16, 0xA5);
          uint8_t escape = carried;
          const unsigned n =
              txf::DecodeYencChars(reinterpret_cast<const uint8_t*>(chars.data()), length, true, &escape, out.data());
          ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), expect);
          ASSERT_EQ(escape, expectEscape);
          ASSERT_EQ(out[length], 0xA5);
          std::string inPlace = chars;
          escape = carried;
          auto* text = reinterpret_cast<uint8_t*>(inPlace.data());
          const unsigned m = txf::DecodeYencChars(text, length, true, &escape, text);
          ASSERT_EQ(inPlace.substr(0, m), expect);
          // The line where it lies, ended by each kind of byte, or by the limit.
          for (const char end : {'\n', '\r', '\0', 'x'}) {
            const std::string window = chars + end + std::string(20, 'x');
            const unsigned limit = end == 'x' ? static_cast<unsigned>(length) : static_cast<unsigned>(window.size());
            std::vector<uint8_t> dest(limit + 16, 0xA5);
            unsigned taken = 0;
            escape = carried;
            const unsigned k = txf::DecodeYencLine(reinterpret_cast<const uint8_t*>(window.data()), limit, &escape,
                                                   dest.data(), &taken);
            ASSERT_EQ(taken, length);
            ASSERT_EQ(std::string(reinterpret_cast<char*>(dest.data()), k), expect);
            ASSERT_EQ(escape, expectEscape);
            ASSERT_EQ(dest[limit], 0xA5);
          }
        }
      }
    }
  }
}

// Lines a careful writer would not write, which readers take all the same.
TEST(YencStream, LinesOtherWritersWrite) {
  struct Case {
    const char* Name;
    std::string Lines;
    std::string Data;
  };
  const Case cases[] = {
      // "=y" is an escaped byte at the start of a line, not a header.
      {"escaped y at a line start", "=y=}\n", "\x0F\x13"},
      {"an escape at the end of a line goes on in the next", "A=\n}B\n", std::string("\x17\x13\x18", 3)},
      {"an empty line is no data", "A\n\nB\n", "\x17\x18"},
      {"a lone dot is a dot", ".\n", "\x04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Object> got = ReadObjects("=ybegin line=128 size=" + std::to_string(c.Data.size()) +
                                                " name=n\n" + c.Lines + "=yend size=" +
                                                std::to_string(c.Data.size()) + "\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Data, c.Data);
    EXPECT_EQ(got[0].Check, kGood);
  }
}

TEST(YencStream, ChecksOfOneBlock) {
  const std::string data = AllBytes(9000, 6);
  const std::string good = txtest::YencBlock("c.bin", data);
  std::string badCrc = good;
  badCrc.replace(badCrc.rfind("crc32=") + 6, 8, txtest::Hex8(txtest::Crc32(data) ^ 1));
  std::string badSize = good;
  badSize.replace(badSize.rfind("size="), 9, "size=9001");
  const std::string noEnd = good.substr(0, good.rfind("=yend"));
  struct Case {
    const char* Name;
    std::string Text;
    size_t Bytes;
    uint32_t Check;
  };
  const Case cases[] = {
      {"all given and matching", good, data.size(), kGood},
      {"a CRC that differs", badCrc, data.size(),
       kUueCheckMatched | kUueCheckFailed | kUueCheckCrcFailed | kUueCheckComplete},
      {"a size that differs", badSize, data.size(),
       kUueCheckMatched | kUueCheckFailed | kUueCheckSizeFailed | kUueCheckComplete},
      {"no end line", noEnd + "After.\n", data.size() + 6,
       kUueCheckFailed | kUueCheckSizeFailed | kUueCheckComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Object> got = ReadObjects(c.Text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Data.size(), c.Bytes);
    EXPECT_EQ(got[0].Check, c.Check);
  }
}

// The checks are made as the data is first read from its start: nothing is
// known before, and a part's check is known once it has been read through.
TEST(YencStream, ChecksAreMadeAsTheDataIsRead) {
  const std::string data = AllBytes(30000, 7);
  const std::vector<std::string> parts = txtest::YencParts("p.bin", data, 10000);
  txtest::Doc doc(parts[0] + parts[1] + parts[2]);
  doc.ReadToEnd();
  const std::vector<txtest::Announced> objects = txtest::AnnouncedObjects(doc.Host());
  ASSERT_EQ(objects.size(), 1u);
  void* s = txtest::OpenStream(doc.Proc(), objects[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CheckBits(s), 0u);
  // A seek into the second part follows the data through the first.
  ASSERT_EQ(UueSeek(s, kSeekFromStart, 15000), 0u);
  EXPECT_EQ(CheckBits(s), kUueCheckMatched);
  ASSERT_EQ(UueSeek(s, kSeekFromStart, 0), 0u);
  EXPECT_TRUE(txtest::ReadRest(s) == data);
  EXPECT_EQ(CheckBits(s), kGood);
  // Reading again changes nothing.
  ASSERT_EQ(UueSeek(s, kSeekFromStart, 100), 0u);
  EXPECT_TRUE(txtest::ReadRest(s) == data.substr(100));
  EXPECT_EQ(CheckBits(s), kGood);
  UueClose(s);

  // A seek from the end reads the data through to it.
  s = txtest::OpenStream(doc.Proc(), objects[0]);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(UueSeek(s, kSeekFromEnd, 0), 0u);
  EXPECT_EQ(CheckBits(s), kGood);
  UueClose(s);

  // Streams of other encodings have nothing to check.
  txtest::Doc uu(txtest::BeginBlock("u", "abc", txtest::kUuAlphabet));
  uu.ReadToEnd();
  void* u = txtest::OpenStream(uu.Proc(), txtest::AnnouncedObjects(uu.Host())[0]);
  ASSERT_NE(u, nullptr);
  txtest::ReadRest(u);
  EXPECT_EQ(CheckBits(u), 0u);
  UueClose(u);
}

TEST(YencStream, PartsOfASetInOneText) {
  const std::string data = AllBytes(50000, 8);
  const std::string other = AllBytes(20000, 9);
  const std::vector<std::string> p = txtest::YencParts("set.bin", data, 12000);  // five parts
  const std::vector<std::string> q = txtest::YencParts("other.bin", other, 7000);
  std::string badPart = p[2];
  badPart.replace(badPart.find("pcrc32=") + 7, 8, "00000000");
  // An article's head between the parts, as a news spool or a mailbox has them.
  const std::string head = "\nFrom: poster@example.org\nSubject: set.bin (3/5)\n\n";
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<std::string> Names;
    std::vector<size_t> Bytes;
    uint32_t Check;  // of the first object
  };
  const Case cases[] = {
      {"in order", p[0] + head + p[1] + head + p[2] + p[3] + head + p[4], {"set.bin"}, {50000}, kGood},
      {"out of order", p[0] + p[3] + p[2] + p[4] + p[1], {"set.bin"}, {50000}, kGood},
      {"a part missing", p[0] + p[1] + p[3] + p[4], {"set.bin"}, {24000},
       kUueCheckMatched | kUueCheckFailed | kUueCheckPartMissing | kUueCheckComplete},
      {"a part's CRC differs", p[0] + p[1] + badPart + p[3] + p[4], {"set.bin"}, {50000},
       kUueCheckMatched | kUueCheckFailed | kUueCheckCrcFailed | kUueCheckComplete},
      {"two sets one part after another", p[0] + q[0] + p[1] + q[1] + p[2] + q[2] + p[3] + p[4],
       {"set.bin", "other.bin"}, {50000, 20000}, kGood},
      // The first part met is announced; the set is read from its begin=1.
      {"the first part last", p[1] + p[2] + p[3] + p[4] + p[0], {"set.bin", "set.bin"}, {50000, 50000}, kGood},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Object> got = ReadObjects(c.Text);
    ASSERT_EQ(got.size(), c.Names.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Name, c.Names[i]);
      EXPECT_EQ(got[i].Data.size(), c.Bytes[i]);
      const std::string& whole = c.Names[i] == "set.bin" ? data : other;
      EXPECT_TRUE(whole.compare(0, got[i].Data.size(), got[i].Data) == 0);
    }
    EXPECT_EQ(got[0].Check, c.Check);
  }
}

// A mailbox of articles, each a MIME message whose text part holds a part.
TEST(YencStream, PartsInTheMessagesOfAMailbox) {
  const std::string data = AllBytes(30000, 10);
  const std::vector<std::string> p = txtest::YencParts("mail.bin", data, 10000);
  std::string mbox;
  for (size_t k = 0; k < p.size(); ++k) {
    mbox += "From poster@example.org Thu Dec 24 10:0" + std::to_string(k) + ":00 2026\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n"
            "Subject: mail.bin (" + std::to_string(k + 1) + "/3)\r\n\r\n" + p[k] + "\r\n";
  }
  const std::vector<Object> got = ReadObjects(mbox, kTypeTextMail);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Data == data);
  EXPECT_EQ(got[0].Check, kGood);
}

TEST(YencStream, PartsInNumberedFiles) {
  const std::string data = AllBytes(40000, 11);
  const std::vector<std::string> p = txtest::YencParts("big.iso", data, 10000);
  const std::string single = txtest::YencBlock("split.bin", data);
  struct Case {
    const char* Name;
    std::vector<std::string> Files;
    size_t Bytes;
    uint32_t Check;
  };
  const std::string head = "Subject: big.iso\n\n";
  const size_t cut = single.size() / 2;
  const size_t at = single.find('\n', cut) + 1;
  const Case cases[] = {
      {"a part in each", {head + p[0], head + p[1], head + p[2], head + p[3]}, 40000, kGood},
      {"out of order", {head + p[0], head + p[2], head + p[1], head + p[3]}, 40000, kGood},
      {"a part missing", {head + p[0], head + p[1], head + p[3]}, 20000,
       kUueCheckMatched | kUueCheckFailed | kUueCheckPartMissing | kUueCheckComplete},
      {"one block cut into files", {single.substr(0, at), single.substr(at)}, 40000, kGood},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    txtest::MemorySet set;
    for (size_t i = 0; i < c.Files.size(); ++i) set.Add("post.00" + std::to_string(i + 1), c.Files[i]);
    {
      txtest::Doc doc(set.Root("post.001")->Io(), kTypeAnsi8, "post.001");
      const std::vector<Object> got = ReadObjects(doc);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].Data.size(), c.Bytes);
      EXPECT_TRUE(data.compare(0, got[0].Data.size(), got[0].Data) == 0);
      EXPECT_EQ(got[0].Check, c.Check);
    }
    EXPECT_EQ(set.OpenCount(), 0);
  }
}

// A snapshot taken inside a block (at the break of an empty line in it),
// restored into another instance: the text reads on to its end as before,
// and the object opened from there gives its data, between read calls.
TEST(YencStream, SnapshotInsideABlock) {
  const std::string data = AllBytes(6000, 13);
  std::string block = txtest::YencBlock("s.bin", data);
  block.insert(block.find("\r\n", block.find("\r\n") + 2) + 2, "\r\n");
  const std::string text = "text\r\n" + block + "after\r\n";
  txtest::Doc whole(text);
  whole.Host().StopAtEveryBreak();
  whole.ReadCall();  // "text"
  whole.ReadCall();  // the announcement
  whole.ReadCall();  // the empty line inside the block
  std::vector<unsigned char> save(kSaveAreaSize);
  VwStreamTell(0, whole.Proc());
  VwGetData(save.data(), whole.Proc());
  const size_t mark = whole.Host().Calls().size();
  whole.ReadToEnd();
  const std::vector<txtest::Announced> objects = txtest::AnnouncedObjects(whole.Host());
  ASSERT_EQ(objects.size(), 1u);

  txtest::Doc resumed(text);
  resumed.Host().StopAtEveryBreak();
  VwSetData(save.data(), resumed.Proc());
  ASSERT_EQ(VwStreamSeek(0, resumed.Proc()), 0u);
  void* s = txtest::OpenStream(resumed.Proc(), objects[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(txtest::ReadRest(s) == data);
  EXPECT_EQ(CheckBits(s), kGood);
  UueClose(s);
  ASSERT_EQ(VwStreamSeek(0, resumed.Proc()), 0u);
  resumed.ReadToEnd();
  EXPECT_EQ(resumed.Compact(), whole.Host().Compact(mark, whole.Host().Calls().size()));
}

// The CRC-32 of the filter: in pieces of any length, and joined; and a run
// of pieces of every length, held and folded.
TEST(YencCodec, Crc32) {
  const std::string data = txtest::RandomData(5000, 12);
  for (size_t split : {size_t{0}, size_t{1}, size_t{15}, size_t{63}, size_t{64}, size_t{65}, size_t{1000},
                       size_t{4999}, size_t{5000}}) {
    SCOPED_TRACE(split);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint32_t a = txf::Crc32Update(0, bytes, static_cast<uint32_t>(split));
    const uint32_t whole = txf::Crc32Update(a, bytes + split, static_cast<uint32_t>(data.size() - split));
    EXPECT_EQ(whole, txtest::Crc32(data));
    const uint32_t b = txf::Crc32Update(0, bytes + split, static_cast<uint32_t>(data.size() - split));
    EXPECT_EQ(txf::Crc32Combine(a, b, static_cast<uint32_t>(data.size() - split)), whole);
  }
  std::mt19937 rng(13);
  for (int round = 0; round < 200; ++round) {
    txf::Crc32Run run;
    txf::Crc32Begin(&run);
    size_t at = 0;
    const size_t end = rng() % data.size();
    while (at < end) {
      const size_t piece = std::min<size_t>(end - at, rng() % (round % 2 == 0 ? 70 : 300));
      txf::Crc32Add(&run, reinterpret_cast<const uint8_t*>(data.data()) + at, static_cast<uint32_t>(piece));
      at += piece;
    }
    ASSERT_EQ(txf::Crc32Value(&run), txtest::Crc32(data.substr(0, end))) << round;
  }
}

}  // namespace
