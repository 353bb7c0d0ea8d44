// Charsets of mail to UTF-8, against Python's codecs: ill-formed UTF-8
// replaced as Python replaces it, every byte of the single-byte sets, texts
// in the sets of several bytes a character, whole and cut into pieces.
#include "mailtext/mail_charset.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/mailtext/oracle.h"

namespace txview {
namespace {

using txmailtest::Oracle;
using txmailtest::RowsOf;
using txmailtest::Shown;

std::string Decoded(TextDecoder& d, const std::string& bytes) {
  std::string out;
  d.Decode(bytes, out);
  return out;
}

// The bytes decoded in pieces of random sizes, the last one final.
std::string DecodedInPieces(TextDecoder& d, const std::string& bytes, std::mt19937& rng) {
  std::string out = "kept:";
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % 7);
    d.Decode(std::string_view(bytes).substr(at, n), out, false);
    at += n;
  }
  d.Decode({}, out, true);
  return out.substr(5);
}

class CharsetOracle : public testing::Test {
 protected:
  static void SetUpTestSuite() { rows_ = Oracle("charsets 7"); }
  static std::vector<txmailtest::Row> rows_;
};
std::vector<txmailtest::Row> CharsetOracle::rows_;

TEST_F(CharsetOracle, Utf8IllFormedPartsBecomeOneReplacementEach) {
  const auto cases = RowsOf(rows_, "utf8");
  ASSERT_GT(cases.size(), 200u) << "the oracle did not run";
  std::unique_ptr<TextDecoder> d = TextDecoder::Open("UTF-8");
  ASSERT_EQ(d->How(), TextDecoder::Method::kUtf8);
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    const std::string& in = c.Fields[0];
    const std::string& want = c.Fields[1];
    SCOPED_TRACE(Shown(in));
    EXPECT_EQ(Shown(Decoded(*d, in)), Shown(want));
    EXPECT_EQ(Shown(std::string(d->Converted(in))), Shown(want));
    EXPECT_EQ(Shown(DecodedInPieces(*d, in, rng)), Shown(want));
    EXPECT_EQ(IsValidUtf8(in), c.Fields[2] == "valid");
  }
}

TEST_F(CharsetOracle, EveryByteOfTheSingleByteSets) {
  const auto cases = RowsOf(rows_, "table");
  ASSERT_FALSE(cases.empty()) << "the oracle did not run";
  Charsets charsets;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fields[0]);
    TextDecoder* d = charsets.Find(c.Fields[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->How(), TextDecoder::Method::kTable);
    const std::string got = Decoded(*d, c.Fields[1]);
    // Byte by byte, for a readable failure.
    std::string wantRest = c.Fields[2];
    std::string gotRest = got;
    for (unsigned b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      std::string one;
      d->Decode(std::string(1, static_cast<char>(b)), one);
      ASSERT_EQ(Shown(one), Shown(wantRest.substr(0, one.size())));
      wantRest.erase(0, one.size());
    }
    EXPECT_EQ(got, c.Fields[2]);
    EXPECT_EQ(d->Converted(c.Fields[1]), c.Fields[2]);
  }
}

TEST_F(CharsetOracle, TextsInSetsOfSeveralBytesACharacter) {
  const auto cases = RowsOf(rows_, "multi");
  ASSERT_FALSE(cases.empty()) << "the oracle did not run";
  Charsets charsets;
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fields[0]);
    TextDecoder* d = charsets.Find(c.Fields[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Decoded(*d, c.Fields[1]), c.Fields[2]);
    EXPECT_EQ(d->Converted(c.Fields[1]), c.Fields[2]);
    for (int round = 0; round < 8; ++round) EXPECT_EQ(DecodedInPieces(*d, c.Fields[1], rng), c.Fields[2]);
  }
}

TEST(Charset, NamesAsMailWritesThem) {
  struct Case {
    const char* Mail;
    const char* Conversion;
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},         {"UTF8", "UTF-8"},       {"\"utf-8\"", "UTF-8"},          {" Utf-8 ", "UTF-8"},
      {"us-ascii", "WINDOWS-1252"}, {"ISO-8859-1", "WINDOWS-1252"}, {"gb2312", "GB18030"}, {"big5", "BIG5-HKSCS"},
      {"shift_jis", "CP932"},     {"ks_c_5601-1987", "CP949"}, {"koi8-r", "koi8-r"},      {"x-unknown", "x-unknown"},
      // Nothing that could ask iconv for more than a set.
      {"utf-8//TRANSLIT", ""},    {"utf-8 x", ""},         {"", ""},                        {"a/b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConversionName(c.Mail), c.Conversion) << c.Mail;
  EXPECT_EQ(ConversionName(std::string(kMaxCharsetName + 1, 'a')), "");
}

TEST(Charset, UnknownNamesAreReportedAndRemembered) {
  Charsets charsets;
  for (const char* name : {"x-unknown", "unknown-8bit", "utf-8//IGNORE", ""}) {
    EXPECT_EQ(charsets.Find(name), nullptr) << name;
    std::string out = "kept";
    EXPECT_FALSE(charsets.Decode(name, "abc", out));
    EXPECT_EQ(out, "kept");
  }
  // One decoder per set, whatever the name's spelling.
  EXPECT_EQ(charsets.Find("UTF-8"), charsets.Find("utf8"));
  EXPECT_EQ(charsets.Find("iso-8859-1"), charsets.Find("us-ascii"));
  EXPECT_NE(charsets.Find("koi8-r"), nullptr);
}

TEST(Charset, AByteThatDoesNotConvertIsReplacedAndTheRestGoesOn) {
  Charsets charsets;
  struct Case {
    const char* Set;
    std::string In;
    std::string Want;
  };
  const Case cases[] = {
      // A lead byte whose trail byte is no trail byte: the lead alone is
      // replaced and the ASCII behind it stays.
      {"shift_jis", "a\x82" "A\x82\xA0z", "a\xEF\xBF\xBD" "A\xE3\x81\x82z"},
      {"euc-jp", "\xA4\xA2\xFF\xA4\xA2", "\xE3\x81\x82\xEF\xBF\xBD\xE3\x81\x82"},
      // A character cut at the very end.
      {"big5", "ab\xA4", "ab\xEF\xBF\xBD"},
      {"utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD"},
      {"windows-1252", "\x80\x81z", "\xE2\x82\xAC\xEF\xBF\xBDz"},
      // Text labelled ISO-8859-1 is read as Windows-1252, as it is meant.
      {"iso-8859-1", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Set);
    std::string out;
    ASSERT_TRUE(charsets.Decode(c.Set, c.In, out));
    EXPECT_EQ(Shown(out), Shown(c.Want));
  }
}

TEST(Charset, Utf8TextIsTold) {
  EXPECT_TRUE(IsUtf8Text("Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_FALSE(IsUtf8Text("plain ASCII"));
  EXPECT_FALSE(IsUtf8Text("Gr\xFC\xDF" "e"));
  EXPECT_FALSE(IsUtf8Text(""));
  EXPECT_TRUE(IsValidUtf8("plain ASCII"));
  // Past sixteen ASCII bytes the check runs sixteen at a time.
  EXPECT_FALSE(IsValidUtf8(std::string(40, 'a') + "\xC3"));
  EXPECT_TRUE(IsUtf8Text(std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b')));
}

}  // namespace
}  // namespace txview
