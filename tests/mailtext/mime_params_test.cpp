// Content-Type and Content-Disposition values against Python's email
// package: the file name get_filename() finds, get_content_type(),
// get_content_charset() and the boundary, for values mailers write (long
// names in RFC 2231 sections, non-ASCII names, quotes) and malformed ones;
// then the readings of our own where Python's parser gives up.
#include "mailtext/mime_params.h"

#include <gtest/gtest.h>

#include "mailtext/header_words.h"
#include "tests/mailtext/oracle.h"

namespace txview {
namespace {

using txmailtest::Shown;

const std::string kNone("\0none", 5);

TEST(MimeParams, AsPythonReadsThem) {
  const auto rows = txmailtest::RowsOf(txmailtest::Oracle("params 5"), "param");
  ASSERT_GT(rows.size(), 100u) << "the oracle did not run";
  Charsets charsets;
  for (const auto& row : rows) {
    const std::string& rawType = row.Fields[0];
    const std::string& rawDisposition = row.Fields[1];
    SCOPED_TRACE(Shown(rawType) + " | " + Shown(rawDisposition));
    const MimeValue type = ParseMimeValue(Unfold(rawType));
    const MimeValue disposition = ParseMimeValue(Unfold(rawDisposition));
    const MimeValue* t = rawType == kNone ? nullptr : &type;
    const MimeValue* d = rawDisposition == kNone ? nullptr : &disposition;

    const std::optional<std::string> name = PartFileName(d, t, charsets);
    EXPECT_EQ(name ? Shown(*name) : "(none)", row.Fields[2] == kNone ? "(none)" : Shown(row.Fields[2]));
    EXPECT_EQ(ContentTypeOf(t), row.Fields[3]);
    const MimeParameter* charset = t != nullptr ? t->Find("charset") : nullptr;
    std::string charsetText = charset != nullptr ? ParameterText(*charset, charsets) : kNone;
    for (char& c : charsetText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(charsetText, row.Fields[4]);
    const MimeParameter* boundary = t != nullptr ? t->Find("boundary") : nullptr;
    EXPECT_EQ(boundary != nullptr ? boundary->Value : kNone, row.Fields[5]);
  }
}

// The names Python's parser of the default policy loses or garbles, read
// the way its older parser (or a mail reader) reads them.
TEST(MimeParams, NamesOfOurOwn) {
  Charsets charsets;
  struct Case {
    const char* Disposition;
    std::string Want;
  };
  const Case cases[] = {
      // Not quoted, though it should be: the whole value up to ";".
      {"attachment; filename=a b.txt", "a b.txt"},
      {"attachment; filename=report(1).pdf; size=3", "report(1).pdf"},
      // An encoded word without the quotes.
      {"attachment; filename==?utf-8?b?w5xiZXJzaWNodC5wbmc=?=", "\xC3\x9C" "bersicht.png"},
      // Both forms: the extended one holds the real name.
      {"attachment; filename=\"Ubersicht.png\"; filename*=utf-8''%C3%9Cbersicht.png", "\xC3\x9C" "bersicht.png"},
      {"attachment; filename=\"\"; filename*=utf-8''b.txt", "b.txt"},
      // No charset, or an unknown one: UTF-8 when it is, else Windows-1252.
      {"attachment; filename*=''%E9t%E9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      {"attachment; filename*=bogus''%C3%A9t%C3%A9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      {"attachment; filename*=%E9t%E9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      // Sections with a gap: those there are, in order.
      {"attachment; filename*0=a; filename*2=c", "ac"},
      {"attachment; filename*=a; filename*0=b", "a"},
      // Eight-bit bytes in a quoted name, as some mailers send them.
      {"attachment; filename=\"Gr\xC3\xBC\xC3\x9F" "e.txt\"", "Gr\xC3\xBC\xC3\x9F" "e.txt"},
      {"attachment; filename=\"Gr\xFC\xDF" "e.txt\"", "Gr\xC3\xBC\xC3\x9F" "e.txt"},
  };
  for (const Case& c : cases) {
    const MimeValue d = ParseMimeValue(c.Disposition);
    const std::optional<std::string> name = PartFileName(&d, nullptr, charsets);
    EXPECT_EQ(name ? Shown(*name) : "(none)", Shown(c.Want)) << c.Disposition;
  }
}

TEST(MimeParams, TypesAndParameters) {
  struct Case {
    const char* Value;
    const char* Type;
    const char* Params;  // name=value|..., extended ones as name*charset'language'=value
  };
  const Case cases[] = {
      {"text/plain; charset=\"utf-8\"; format=flowed", "text/plain", "charset=utf-8|format=flowed|"},
      {"(c) Text / Plain (d) ; (e) Charset (f) = (g) \"x\" (h)", "text/plain", "charset=x|"},
      {"multipart/mixed;\tboundary=\"--=_a;b\"", "multipart/mixed", "boundary=--=_a;b|"},
      {"text/", "", ""},
      {"/plain", "", ""},
      {"", "", ""},
      {"attachment", "attachment", ""},
      {"text/plain; ; =x; a; b=; c=\"\"", "text/plain", "a=|b=|c=|"},
      {"x/y; a*=utf-8'de'%41%42", "x/y", "a*utf-8'de'=AB|"},
      {"x/y; a*1=b; a*0*=us-ascii''%41; a*10=z; a*2*=%43", "x/y", "a*us-ascii''=AbCz|"},
      {"x/y; a*99999=z", "x/y", "a*99999=z|"},
      {"x/y; A*=x'y; B=\"unclosed; c=d", "x/y", "a*''=x'y|b=unclosed; c=d|"},
      {"x/y; n=\"a\\\"b\\\\c\"", "x/y", "n=a\"b\\c|"},
      {"x/y; n=((nested) comment) v", "x/y", "n=v|"},
  };
  for (const Case& c : cases) {
    const MimeValue v = ParseMimeValue(c.Value);
    std::string params;
    for (const MimeParameter& p : v.Params) {
      params += p.Name + (p.Extended ? "*" + p.Charset + "'" + p.Language + "'" : "") + "=" + p.Value + "|";
    }
    EXPECT_EQ(v.Type, c.Type) << c.Value;
    EXPECT_EQ(params, c.Params) << c.Value;
  }
}

}  // namespace
}  // namespace txview
