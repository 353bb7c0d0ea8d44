// TNEF: streams that tests/mailtext/tnef_oracle.py writes from the format's
// definition, which the tnef tool and ytnef accept, read to the files the
// writer put in (names in UTF-8, types, bytes) and to the very bytes
// `tnef -C` unpacks; damaged records and RTF bodies marked; a stream cut at
// every byte gives the files before the cut; bytes that are no TNEF, and a
// stream of more files than are taken.
#include "mailtext/tnef.h"

#include <gtest/gtest.h>

#include <map>

#include "mailtext/mail_charset.h"
#include "tests/mailtext/oracle.h"
#include "tests/support/tools.h"

namespace txview {
namespace {

using txmailtest::Shown;

struct WrittenFile {
  std::string Name, Type, Bytes;
};

struct OracleCase {
  std::string Listed;  // what `tnef -t` lists, "refused" when it refuses the stream
  std::string Ytnef;   // "ok" or "refused"
  std::vector<WrittenFile> Files;
  std::map<std::string, std::string> Bodies;  // kind ("text", "rtf") -> bytes
  std::vector<std::string> Damaged;
  std::vector<std::pair<std::string, std::string>> Unpacked;  // name, path
};

std::map<std::string, OracleCase> WrittenCases(const std::string& dir) {
  std::map<std::string, OracleCase> cases;
  for (const txmailtest::Row& r : txmailtest::OracleRows("tnef_oracle.py", "'" + dir + "'")) {
    const std::vector<std::string>& f = r.Fields;
    if (f.size() < 2) continue;
    OracleCase& c = cases[f[0]];
    if (r.Tag == "case" && f.size() == 3) {
      c.Listed = f[1];
      c.Ytnef = f[2];
    } else if (r.Tag == "file" && f.size() == 4) {
      c.Files.push_back({f[1], f[2], f[3]});
    } else if (r.Tag == "body" && f.size() == 3) {
      c.Bodies[f[1]] = f[2];
    } else if (r.Tag == "damaged") {
      c.Damaged.push_back(f[1]);
    } else if (r.Tag == "unpacked" && f.size() == 3) {
      c.Unpacked.emplace_back(f[1], f[2]);
    }
  }
  return cases;
}

// What each case must read as, and whether both tools accept it.
struct Expectation {
  const char* Case;
  TnefStatus Status;
  bool ToolsAccept;  // tnef and ytnef read it without an error
};
constexpr Expectation kExpected[] = {
    {"one", TnefStatus::kRead, true},
    {"several", TnefStatus::kRead, true},
    {"unicode-names", TnefStatus::kRead, true},
    {"codepage-1251", TnefStatus::kRead, true},
    {"data-in-properties", TnefStatus::kRead, true},
    {"body", TnefStatus::kRead, true},
    // ytnef refuses the whole stream for its zero-length data record; tnef reads it
    {"empty-file", TnefStatus::kRead, false},
    {"rtf-uncompressed", TnefStatus::kRead, false},
    {"rtf-bad-crc", TnefStatus::kRead, false},
    {"rtf-absurd-size", TnefStatus::kRead, false},
    {"truncated", TnefStatus::kCutShort, false},
    {"bad-checksum", TnefStatus::kRead, false},
    {"not-tnef", TnefStatus::kNotTnef, false},
};

TEST(Tnef, TheFilesTheToolsUnpack) {
  ASSERT_TRUE(txtest::HaveTool("tnef")) << "tnef is not installed";
  ASSERT_TRUE(txtest::HaveTool("ytnef")) << "ytnef-tools is not installed";
  txtest::ScratchDir dir;
  const auto cases = WrittenCases(dir.Path());
  ASSERT_EQ(cases.size(), std::size(kExpected)) << "the oracle did not run";
  Charsets charsets;
  for (const Expectation& e : kExpected) {
    SCOPED_TRACE(e.Case);
    ASSERT_TRUE(cases.count(e.Case));
    const OracleCase& c = cases.at(e.Case);
    if (e.ToolsAccept) {
      EXPECT_NE(c.Listed, "refused");
      EXPECT_EQ(c.Ytnef, "ok");
    }
    const std::string bytes = txtest::ReadFile(dir / (std::string(e.Case) + ".tnef"));
    const TnefContent t = ReadTnef(bytes, charsets);
    EXPECT_EQ(t.Status, e.Status);
    EXPECT_EQ(t.Note.empty(), e.Status == TnefStatus::kRead && c.Damaged.empty()) << t.Note;
    EXPECT_EQ(t.Note.find('\n'), std::string::npos);

    ASSERT_EQ(t.Files.size(), c.Files.size());
    for (size_t i = 0; i < c.Files.size(); ++i) {
      SCOPED_TRACE(c.Files[i].Name);
      EXPECT_EQ(t.Files[i].Name, c.Files[i].Name);
      EXPECT_EQ(t.Files[i].ContentType, c.Files[i].Type);
      EXPECT_EQ(Shown(t.Files[i].Bytes), Shown(c.Files[i].Bytes));
      const bool damaged = std::find(c.Damaged.begin(), c.Damaged.end(), c.Files[i].Name) != c.Damaged.end();
      EXPECT_EQ(t.Files[i].Intact, !damaged);
    }
    EXPECT_EQ(t.BodyText, c.Bodies.count("text") ? c.Bodies.at("text") : "");
    const TnefFile* rtf = nullptr;
    for (const TnefFile& b : t.Bodies) {
      if (b.Name == "body.rtf") rtf = &b;
    }
    EXPECT_EQ(rtf != nullptr, c.Bodies.count("rtf") == 1);
    if (rtf != nullptr) {
      EXPECT_EQ(Shown(rtf->Bytes), Shown(c.Bodies.at("rtf")));
      EXPECT_EQ(rtf->ContentType, "application/rtf");
      EXPECT_EQ(rtf->Intact, c.Damaged.empty());
    }

    // Every file tnef unpacked (it stops at a damaged record; it writes names
    // of 8-bit text as their bytes) is one of ours, byte for byte.
    for (const auto& [name, path] : c.Unpacked) {
      SCOPED_TRACE(name);
      const std::string unpacked = txtest::ReadFile(path);
      if (name == "body.rtf") {
        ASSERT_NE(rtf, nullptr);
        if (std::string_view(e.Case) == "rtf-uncompressed") {
          // tnef takes an RTF body that is not compressed from the wrong place:
          // the declared size from the end of the first header field, not from
          // the end of the header, where the RTF begins.
          ASSERT_EQ(unpacked.size(), rtf->Bytes.size());
          EXPECT_EQ(unpacked.substr(12), rtf->Bytes.substr(0, rtf->Bytes.size() - 12));
        } else if (!unpacked.empty()) {  // it leaves one whose CRC fails empty
          EXPECT_EQ(rtf->Bytes, unpacked);
        }
        continue;
      }
      bool found = false;
      for (const TnefFile& f : t.Files) {
        found = found || (f.Bytes == unpacked && (f.Name == name || !IsUtf8Text(name)));
      }
      EXPECT_TRUE(found) << "tnef unpacked a file we do not have";
    }
    if (e.ToolsAccept) {
      EXPECT_EQ(c.Unpacked.size(), t.Files.size() + t.Bodies.size());
    }
  }
}

TEST(Tnef, AStreamCutAtEveryByte) {
  txtest::ScratchDir dir;
  ASSERT_FALSE(WrittenCases(dir.Path()).empty()) << "the oracle did not run";
  Charsets charsets;
  for (const char* name : {"several", "body", "unicode-names"}) {
    SCOPED_TRACE(name);
    const std::string whole = txtest::ReadFile(dir / (std::string(name) + ".tnef"));
    const TnefContent full = ReadTnef(whole, charsets);
    ASSERT_EQ(full.Status, TnefStatus::kRead);
    size_t boundaries = 0;
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      const TnefContent t = ReadTnef(std::string_view(whole).substr(0, cut), charsets);
      if (cut < 4) {
        EXPECT_EQ(t.Status, TnefStatus::kNotTnef);
        continue;
      }
      // A stream has no end mark: cut between two records, it reads as a whole one.
      if (t.Status == TnefStatus::kRead) ++boundaries;
      EXPECT_EQ(t.Note.empty(), t.Status == TnefStatus::kRead) << cut;
      ASSERT_LE(t.Files.size(), full.Files.size()) << cut;
      for (size_t i = 0; i < t.Files.size(); ++i) {
        EXPECT_EQ(t.Files[i].Bytes, full.Files[i].Bytes) << cut;
        EXPECT_TRUE(t.Files[i].Intact);
      }
      EXPECT_LE(t.Bodies.size(), full.Bodies.size());
    }
    const TnefContent again = ReadTnef(whole, charsets);
    EXPECT_EQ(again.Files.size(), full.Files.size());
    EXPECT_GT(boundaries, 3u);
  }
}

// A record of a stream: level, id, length, data, checksum.
std::string Record(uint8_t level, uint32_t id, const std::string& data) {
  std::string r(1, static_cast<char>(level));
  uint16_t sum = 0;
  for (char c : data) sum = static_cast<uint16_t>(sum + static_cast<unsigned char>(c));
  for (uint32_t v : {id, static_cast<uint32_t>(data.size())}) {
    for (int k = 0; k < 4; ++k) r += static_cast<char>(v >> (8 * k));
  }
  return r + data + static_cast<char>(sum & 0xFF) + static_cast<char>(sum >> 8);
}

const std::string kHead("\x78\x9F\x3E\x22\x01\x00", 6);  // the signature and a key

TEST(Tnef, BytesThatAreNoTnef) {
  struct Case {
    const char* Name;
    std::string Bytes;
    TnefStatus Status;
    const char* Note;
  };
  const Case cases[] = {
      {"nothing", "", TnefStatus::kNotTnef, "not TNEF data (no TNEF signature)"},
      {"a mail", "From: a\r\n\r\nbody\r\n", TnefStatus::kNotTnef, "not TNEF data (no TNEF signature)"},
      {"the signature cut", kHead.substr(0, 3), TnefStatus::kNotTnef, "not TNEF data (no TNEF signature)"},
      {"the signature alone", kHead.substr(0, 4), TnefStatus::kCutShort, "TNEF data cut short at byte 4"},
      {"signature and key", kHead, TnefStatus::kRead, ""},
      {"a level that is none", kHead + Record(3, 0x0006800F, "abc"), TnefStatus::kCutShort,
       "TNEF data unreadable from byte 6"},
      {"a length past the end", kHead + Record(2, 0x0006800F, "abc").substr(0, 13), TnefStatus::kCutShort,
       "TNEF data cut short at byte 6"},
      {"a length of 4 GiB", kHead + std::string("\x02\x0F\x80\x06\x00\xFF\xFF\xFF\xFF" "abc\0\0", 14),
       TnefStatus::kCutShort, "TNEF data cut short at byte 6"},
  };
  Charsets charsets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TnefContent t = ReadTnef(c.Bytes, charsets);
    EXPECT_EQ(t.Status, c.Status);
    EXPECT_EQ(t.Note, c.Note);
    EXPECT_TRUE(t.Files.empty());
  }
}

TEST(Tnef, FilesPastTheLimitAreLeftOut) {
  std::string stream = kHead;
  const std::string rend("\x01\x00\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0", 14);
  for (size_t i = 0; i <= kMaxTnefFiles; ++i) {
    stream += Record(2, 0x00069002, rend) + Record(2, 0x0006800F, std::to_string(i));
  }
  Charsets charsets;
  const TnefContent t = ReadTnef(stream, charsets);
  EXPECT_EQ(t.Status, TnefStatus::kRead);
  ASSERT_EQ(t.Files.size(), kMaxTnefFiles);
  EXPECT_EQ(t.Files.back().Bytes, std::to_string(kMaxTnefFiles - 1));
  EXPECT_EQ(t.Note, "files after the first 4096 left out");
}

}  // namespace
}  // namespace txview
