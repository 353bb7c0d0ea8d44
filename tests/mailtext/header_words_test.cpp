// Header values for people: folded lines joined and encoded words decoded,
// against the header parser of Python's email package (its default policy)
// on values mailers write and on malformed ones; the choices of our own
// where that parser has none to offer.
#include "mailtext/header_words.h"

#include <gtest/gtest.h>

#include "tests/mailtext/oracle.h"

namespace txview {
namespace {

using txmailtest::Shown;

TEST(HeaderWords, AsPythonReadsThem) {
  const auto rows = txmailtest::RowsOf(txmailtest::Oracle("words 3"), "word");
  ASSERT_GT(rows.size(), 200u) << "the oracle did not run";
  Charsets charsets;
  for (const auto& row : rows) {
    const std::string& raw = row.Fields[0];
    SCOPED_TRACE(Shown(raw));
    EXPECT_EQ(DecodeHeaderValue(Unfold(raw), charsets), row.Fields[1]);
    // The same value as the lines of a header block.
    HeaderBlock block;
    std::string line = "Subject: ";
    for (char c : raw) {
      if (c == '\n') {
        block.AddLine(line);
        line.clear();
      } else {
        line += c;
      }
    }
    block.AddLine(line);
    ASSERT_EQ(block.Fields().size(), 1u);
    EXPECT_EQ(block.Fields()[0].Value, Unfold(raw));
  }
}

TEST(HeaderWords, ChoicesOfOurOwn) {
  Charsets charsets;
  struct Case {
    const char* Name;
    std::string Raw;
    std::string Fallback;
    std::string Want;
  };
  const Case cases[] = {
      // A charset nobody knows: the bytes as UTF-8 when they are, else in the
      // fallback (the parser of Python makes them U+FFFD).
      {"unknown charset, UTF-8 bytes", "=?x-unknown?q?caf=C3=A9?=", "", "caf\xC3\xA9"},
      {"unknown charset, 8-bit bytes", "=?x-unknown?q?caf=E9?=", "", "caf\xC3\xA9"},
      {"unknown charset, KOI8-R fallback", "=?x-unknown?b?8NLJ18XU?=", "koi8-r",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      // Eight-bit bytes outside words, as some mailers send them.
      {"raw UTF-8", "Gr\xC3\xBC\xC3\x9F" "e =?utf-8?q?aus?=", "", "Gr\xC3\xBC\xC3\x9F" "e aus"},
      {"raw Latin-1", "Gr\xFC\xDF" "e", "", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"raw in the fallback", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      // Control characters come through for the caller to show.
      {"a line end in a word", "=?utf-8?q?a=0Ab?=", "", "a\nb"},
      // A word cut by a line end that unfolding did not take out.
      {"line end inside", "=?utf-8?q?a\nb?=", "", "=?utf-8?q?a\nb?="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(DecodeHeaderValue(c.Raw, charsets, c.Fallback)), Shown(c.Want)) << c.Name;
  }
}

TEST(HeaderWords, Unfolding) {
  struct Case {
    std::string Raw;
    std::string Want;
  };
  const Case cases[] = {
      {"a\r\n b", "a b"},        {"a\n\tb", "a\tb"}, {"a\r\tb", "a\tb"},     {"a\r\n\r\n b", "a\r\n b"},
      {"a\nb", "a\nb"},          {"a\n", "a\n"},     {"\n b", " b"},         {"a \n  b\n c", "a   b c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(Unfold(c.Raw)), Shown(c.Want)) << Shown(c.Raw);
}

TEST(HeaderWords, FieldsOfABlock) {
  HeaderBlock block;
  for (const char* line : {"From: Ann <a@example.org>", "Subject: first", "\tsecond", " third", "not a field",
                           " lost: continues no field", "X-Empty:", "Content-Type:text/plain", "Bad Name: x",
                           ": no name", "subject: again"}) {
    block.AddLine(line);
  }
  std::string shown;
  for (const HeaderField& f : block.Fields()) shown += f.Name + "=" + f.Value + "|";
  EXPECT_EQ(shown, "From=Ann <a@example.org>|Subject=first\tsecond third|X-Empty=|Content-Type=text/plain|"
                   "subject=again|");
  ASSERT_NE(block.Find("SUBJECT"), nullptr);
  EXPECT_EQ(block.Find("SUBJECT")->Value, "first\tsecond third");
  EXPECT_EQ(block.Find("To"), nullptr);
}

}  // namespace
}  // namespace txview
