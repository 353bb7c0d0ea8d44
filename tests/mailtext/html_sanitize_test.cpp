// The sanitizer: a table of hostile HTML (script in every spelling, event
// handlers, active URLs in every attribute that takes one, SVG and MathML,
// markup that parsers read in different namespaces, CSS that loads or runs,
// meta refresh, base, forms, frames, plugins, broken comments and CDATA),
// each output read again by libxml2 and by html5lib (the WHATWG algorithm,
// as a browser reads it) and held to the policy; then what is kept and how
// (links, pictures, placeholders, styles, the bounds and their notes).
#include "mailtext/html_sanitize.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "mailtext/css_sanitize.h"
#include "tests/mailtext/oracle.h"
#include "tests/mailtext/sanitize_oracle.h"

namespace txview {
namespace {

using txmailtest::Shown;

// A PNG's first bytes, in base64.
constexpr char kPng[] = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";

// Starts from the defaults of SanitizeOptions, so the bounds are the usual ones unless a test
// changes them. Pictures answers with a whole data URL ready for src. One Content-ID is known; the
// others get an empty string, on which the sanitizer falls back to the alt text, as the unknown
// cid case shows. Both branches of the conditional must have one type, hence the conversions to
// std::string.
SanitizeOptions Options(bool remote = false) {
  SanitizeOptions o;
  o.RemoteImages = remote;
  o.Pictures = [](std::string_view id) { return id == "logo@example.org" ? std::string(kPng) : std::string(); };
  return o;
}

// Html is a std::string because the NUL case needs an explicit length: it has 37 bytes, and a
// plain literal would end after the first 13. Kept is searched for as a substring of the output,
// so an empty one demands nothing beyond the policy; two cases with unclosed foreign markup use
// that.
struct Hostile {
  const char* Name;
  std::string Html;
  const char* Kept;  // text that must still be there ("" for none)
};

// Each entry runs with remote pictures refused and again with them allowed, so its Kept text has
// to survive in both modes. Where a picture itself is refused, the text that survives is its alt,
// which is why those cases write alt=ok. Names identify the case in a failure message and should
// stay distinct.
std::vector<Hostile> HostileCases() {
  return {
      // Script in every spelling.
      {"script", "<p>a</p><script>alert(1)</script><p>b</p>", "b"},
      {"script upper", "<SCRIPT>alert(1)</SCRIPT>ok", "ok"},
      {"script mixed", "<ScRiPt type=text/javascript>alert(1)</sCrIpT>ok", "ok"},
      {"script src", "<script src=//evil.example/x.js></script>ok", "ok"},
      {"script slash", "<script/xss src=x>alert(1)</script>ok", "ok"},
      {"script split", "<scr<script>ipt>alert(1)</script>ok", "ok"},
      {"script in a bracket", "<<script>alert(1)//<</script>ok", "ok"},
      {"script form feed", "<script\x0c>alert(1)</script>ok", "ok"},
      {"script unclosed", "ok<script>alert(1)", "ok"},
      {"vbscript", "<script language=vbscript>msgbox 1</script>ok", "ok"},
      {"script in attribute text", "<p title=\"<script>alert(1)</script>\">ok</p>", "ok"},
      // Event handlers.
      {"onerror", "<img src=x onerror=alert(1)>ok", "ok"},
      {"onload body", "<body onload=alert(1)>ok</body>", "ok"},
      {"onmouseover", "<div onmouseover=\"alert(1)\" ONCLICK=alert(2)>ok</div>", "ok"},
      {"handler after slash", "<p/onclick=alert(1)>ok</p>", "ok"},
      {"onfocus autofocus", "<input autofocus onfocus=alert(1)>ok", "ok"},
      {"ontoggle", "<details open ontoggle=alert(1)><summary>ok</summary></details>", "ok"},
      {"onerror on source", "<video><source onerror=alert(1)></video>ok", "ok"},
      {"handler on style", "<style onload=alert(1)></style>ok", "ok"},
      {"marquee onstart", "<marquee onstart=alert(1)>ok</marquee>", "ok"},
      // Active URLs in every attribute that takes one.
      {"javascript link", "<a href=\"javascript:alert(1)\">ok</a>", "ok"},
      {"javascript in case", "<a href=\"JaVaScRiPt:alert(1)\">ok</a>", "ok"},
      {"javascript after blanks", "<a href=\" \x01 javascript:alert(1)\">ok</a>", "ok"},
      {"javascript with a tab", "<a href=\"java&#x09;script:alert(1)\">ok</a>", "ok"},
      {"javascript with a line end", "<a href=\"java&#x0A;scr&#x0D;ipt:alert(1)\">ok</a>", "ok"},
      {"javascript as entities", "<a href=\"&#106;&#97;vascript&colon;alert(1)\">ok</a>", "ok"},
      {"javascript with NUL", std::string("<a href=\"java\0script:alert(1)\">ok</a>", 37), "ok"},
      {"vbscript link", "<a href=\"vbscript:msgbox(1)\">ok</a>", "ok"},
      {"data html link", "<a href=\"data:text/html,<script>alert(1)</script>\">ok</a>", "ok"},
      {"data html base64", "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">ok</a>", "ok"},
      {"file link", "<a href=\"file:///etc/passwd\">ok</a>", "ok"},
      {"relative links", "<a href=\"/x\">a</a><a href=\"//evil.example/\">b</a><a href=\"page.html\">ok</a>", "ok"},
      {"javascript picture", "<img src=\"javascript:alert(1)\" alt=ok>", "ok"},
      {"data html picture", "<img src=\"data:text/html,<script>alert(1)</script>\" alt=ok>", "ok"},
      {"svg data picture", "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\" alt=ok>", "ok"},
      {"srcset", "<img src=\"cid:logo@example.org\" srcset=\"javascript:alert(1) 1x, http://evil.example/a 2x\">ok", "ok"},
      {"formaction", "<form action=\"javascript:alert(1)\"><button formaction=\"javascript:alert(2)\">ok</button></form>", "ok"},
      {"xlink href", "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>ok", "ok"},
      {"background", "<table background=\"javascript:alert(1)\"><tr><td background=\"http://evil.example/b.png\">ok</td></tr></table>", "ok"},
      {"poster", "<video poster=\"javascript:alert(1)\" src=\"http://evil.example/v\"></video>ok", "ok"},
      {"cite", "<blockquote cite=\"javascript:alert(1)\">ok</blockquote>", "ok"},
      {"area", "<map><area href=\"javascript:alert(1)\"></map>ok", "ok"},
      {"ping", "<a href=\"https://example.org/\" ping=\"http://evil.example/\">ok</a>", "ok"},
      {"lowsrc dynsrc", "<img lowsrc=\"javascript:alert(1)\" dynsrc=\"javascript:alert(2)\" alt=ok>", "ok"},
      {"math href", "<math href=\"javascript:alert(1)\">x</math>ok", "ok"},
      {"isindex", "<isindex action=javascript:alert(1) type=image>ok", "ok"},
      {"target top", "<a href=\"http://example.org/\" target=_top rel=opener>ok</a>", "ok"},
      // SVG and MathML.
      {"svg onload", "<svg onload=alert(1)><circle r=5 /></svg>ok", "ok"},
      {"svg script", "<svg><script>alert(1)</script></svg>ok", "ok"},
      {"svg foreignObject", "<svg><foreignObject><script>alert(1)</script><img src=x onerror=alert(1)></foreignObject></svg>ok", "ok"},
      {"svg animate", "<svg><a><animate attributeName=href values=javascript:alert(1) /><text>x</text></a></svg>ok", "ok"},
      {"math script", "<math><mtext><script>alert(1)</script></mtext></math>ok", "ok"},
      {"math xlink", "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>ok", "ok"},
      // Markup that parsers read in different namespaces or modes.
      {"noscript title", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">ok</p></noscript>", "ok"},
      {"template", "<template><script>alert(1)</script><img src=x onerror=alert(1)></template>ok", "ok"},
      {"math in table", "<table><math><mi><style><img src=x onerror=alert(1)></style></mi></math></table>ok", "ok"},
      {"svg in table", "<table><svg><style><img src=x onerror=alert(1)></style></svg></table>ok", "ok"},
      {"mglyph", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>ok", "ok"},
      {"form in math", "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>ok", ""},
      {"svg p style", "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">ok", ""},
      {"noembed", "<noembed><img title=\"</noembed><img src onerror=alert(1)>\"></noembed>ok", "ok"},
      {"textarea", "<textarea><img title=\"</textarea><img src onerror=alert(1)>\"></textarea>ok", "ok"},
      {"title", "<title><img title=\"</title><img src onerror=alert(1)>\"></title>ok", "ok"},
      {"xmp", "<xmp><img title=\"</xmp><img src onerror=alert(1)>\"></xmp>ok", "ok"},
      {"iframe text", "<iframe><img title=\"</iframe><img src onerror=alert(1)>\"></iframe>ok", "ok"},
      {"noframes", "<noframes><img title=\"</noframes><img src onerror=alert(1)>\"></noframes>ok", "ok"},
      {"plaintext", "ok<plaintext><img src=x onerror=alert(1)>", "ok"},
      {"select template", "<select><template><style><img src=x onerror=alert(1)></style></template></select>ok", "ok"},
      {"style breaking out", "<style></style><img src=x onerror=alert(1)></style>ok", "ok"},
      {"style in style", "<style>p{}</style></style><script>alert(1)</script>ok", "ok"},
      // CSS that loads or runs.
      {"css url", "<div style=\"background:url(javascript:alert(1))\">ok</div>", "ok"},
      {"css remote url", "<div style=\"background-image: url('http://evil.example/x.png'); color: red\">ok</div>", "ok"},
      {"css expression", "<div style=\"width: expression(alert(1))\">ok</div>", "ok"},
      {"css behavior", "<div style=\"behavior: url(x.htc)\">ok</div>", "ok"},
      {"css binding", "<div style=\"-moz-binding: url(x.xml#xss)\">ok</div>", "ok"},
      {"css escape", "<div style=\"background:\\75 rl(http://evil.example/)\">ok</div>", "ok"},
      {"css escape within", "<div style=\"background:u\\rl(http://evil.example/)\">ok</div>", "ok"},
      {"css comment within", "<div style=\"color:red;background:u/**/rl(http://evil.example/)\">ok</div>", "ok"},
      {"css comment in expression", "<div style=\"color: exp/**/ression(alert(1))\">ok</div>", "ok"},
      {"css entity", "<div style=\"background: &#117;rl(http://evil.example/)\">ok</div>", "ok"},
      {"css string escape", "<div style=\"font-family: 'a\\';background:url(http://evil.example/)'\">ok</div>", "ok"},
      {"css import", "<style>@import 'http://evil.example/x.css';</style>ok", "ok"},
      {"css import url", "<style>@import url(http://evil.example/);p{color:red}</style>ok", "ok"},
      {"css rule url", "<style>body{background:url(http://evil.example/)}</style>ok", "ok"},
      {"css font face", "<style>@font-face{font-family:x;src:url(http://evil.example/f.woff)}</style>ok", "ok"},
      {"css in media", "<style>@media screen{body{background:url(http://evil.example/)}}</style>ok", "ok"},
      {"css image set", "<style>p{background:image-set(\"http://evil.example/x.png\" 1x)}</style>ok", "ok"},
      {"css variable", "<style>:root{--x:url(http://evil.example/)} p{background:var(--x)}</style>ok", "ok"},
      {"css unclosed", "<style>p{color:red}</style><style>a{color:blue</style>ok", "ok"},
      {"css cursor content", "<div style=\"cursor:url(x),auto;content:url(x);list-style-image:url(x)\">ok</div>", "ok"},
      {"css selector escape", "<style>a[href=\"\\3c script\"]{color:red}</style>ok", "ok"},
      {"css closing tag", "<style>p{font-family:\"</style><img src=x onerror=alert(1)>\"}</style>ok", "ok"},
      // The document's own instructions.
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">ok", "ok"},
      {"meta refresh remote", "<meta http-equiv=refresh content=\"0;url=http://evil.example/\">ok", "ok"},
      {"base href", "<base href=\"javascript:alert(1)//\"><a href=\"/x\">ok</a>", "ok"},
      {"base remote", "<base href=\"http://evil.example/\"><img src=\"/x.png\" alt=ok>", "ok"},
      {"link stylesheet", "<link rel=stylesheet href=\"http://evil.example/x.css\">ok", "ok"},
      // Forms, frames, plugins.
      {"form", "<form action=\"http://evil.example/\" method=post><input name=x value=y><button>ok</button></form>", "ok"},
      {"image input", "<input type=image src=\"http://evil.example/\">ok", "ok"},
      {"iframe srcdoc", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>ok", "ok"},
      {"iframe data", "<iframe src=\"data:text/html,<script>alert(1)</script>\"></iframe>ok", "ok"},
      {"frameset", "<frameset><frame src=\"javascript:alert(1)\"></frameset>ok", "ok"},
      {"object", "<object data=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\"><param name=x value=y></object>ok", "ok"},
      {"embed", "<embed src=\"http://evil.example/x.swf\">ok", "ok"},
      {"applet", "<applet code=x.class></applet>ok", "ok"},
      // Broken comments and CDATA.
      {"empty comment", "<!--><script>alert(1)</script>-->ok", "ok"},
      {"three dashes", "<!---><img src=x onerror=alert(1)>-->ok", "ok"},
      {"bang close", "<!-- --!><script>alert(1)</script>ok", "ok"},
      {"cdata", "<![CDATA[<script>alert(1)</script>]]>ok", "ok"},
      {"conditional comment", "<!--[if IE]><script>alert(1)</script><![endif]-->ok", "ok"},
      {"revealed conditional", "<![if !IE]><img src=x onerror=alert(1)><![endif]>ok", "ok"},
      {"processing instruction", "<?xml-stylesheet href=\"http://evil.example/x.xsl\"?><script>alert(1)</script>ok", "ok"},
      {"doctype entity", "<!DOCTYPE x [<!ENTITY a \"<script>alert(1)</script>\">]>ok", "ok"},
      {"comment in a tag", "<a href=\"x\"<!--\">--><img src=x onerror=alert(1)>ok", "ok"},
      {"remote pixel", "<img src=\"http://evil.example/track.gif\" width=1 height=1 style=\"display:none\">ok", "ok"},
  };
}

// Two separate readings judge each output: SanitizedFault right after sanitizing, then the html5
// oracle. The outputs are gathered in a file first, so that the oracle runs once for the whole
// table and not once for each case.
TEST(HtmlSanitize, HostileInputKeepsNothingActive) {
  const std::vector<Hostile> cases = HostileCases();
  // mkstemp writes the unique name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal. The same array then names the file for the oracle and for
  // unlink.
  char path[] = "/tmp/txview-sanitized-XXXXXX";
  const int fd = mkstemp(path);
  // A failed assertion returns here, before a descriptor of -1 can reach fdopen. From fdopen on
  // the stream owns the descriptor, so fclose ends both and no separate close is needed.
  ASSERT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  // The file has one case to a line with its fields parted by blanks. Names contain blanks and
  // outputs can contain line ends, so both are written in hex, and an empty output becomes "-" so
  // that its field does not vanish.
  auto hex = [](const std::string& s) {
    std::string out;
    char b[3];
    // Going through unsigned char keeps bytes from 0x80 up at two digits; a negative char would
    // print as a sign-extended number and be cut to fit b, which holds two digits and the NUL. The
    // comma makes the append part of the loop body.
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02x", c), out += b;
    return out.empty() ? std::string("-") : out;
  };
  for (const Hostile& c : cases) {
    // Allowing remote pictures may let picture addresses through and nothing else, so the whole
    // table is repeated with them on. SanitizedFault is told the mode because an http picture is a
    // fault in one and permitted in the other.
    for (bool remote : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (remote ? " (remote pictures)" : ""));
      const SanitizedHtml s = SanitizeHtml(c.Html, Options(remote));
      EXPECT_EQ(txmailtest::SanitizedFault(s.Html, remote), "") << Shown(s.Html);
      if (!remote) {
        // With remote pictures off, a placeholder may name the host but not the path, so the
        // tracking address must be gone from the output even as text or as a title.
        EXPECT_EQ(s.Html.find("evil.example/track"), std::string::npos) << Shown(s.Html);
      }
      // Without this check a sanitizer that returned nothing at all would pass the table.
      EXPECT_NE(s.Html.find(c.Kept), std::string::npos) << Shown(s.Html);
      std::fprintf(file, "%d %s %s\n", remote ? 1 : 0, hex(c.Name).c_str(), hex(s.Html).c_str());
    }
  }
  // The stream is buffered, so it must be closed before the oracle opens the file by its name;
  // otherwise the last cases could be missing from what it reads.
  std::fclose(file);
  // The same outputs as a browser's parser reads them.
  const auto rows = txmailtest::RowsOf(txmailtest::Oracle(std::string("html5 ") + path), "checked");
  // Removed as soon as the oracle has answered and ahead of the assertion below, which returns
  // from the test on failure and would leave the file behind.
  unlink(path);
  // Two outputs were written for each case. Comparing the count matters because the loop below
  // would pass on an empty result, for instance when the oracle could not start. In each row "-"
  // stands for no fault.
  ASSERT_EQ(rows.size(), 2 * cases.size()) << "the oracle did not run";
  for (const auto& row : rows) EXPECT_EQ(row.Fields[1], "-") << row.Fields[0];
}

// Want is the complete output and is compared exactly, so attribute order, quoting, escaping and
// line ends are all pinned. A change in how the sanitizer writes its output shows up here even
// when the meaning stays the same.
struct Kept {
  const char* Name;
  std::string Html;
  std::string Want;
};

// Each expected output is also held to the policy, so a Want that was written too generously fails
// on the second check although it matches the first.
void ExpectSanitized(const std::vector<Kept>& cases, bool remote = false) {
  for (const Kept& c : cases) {
    const SanitizedHtml s = SanitizeHtml(c.Html, Options(remote));
    EXPECT_EQ(Shown(s.Html), Shown(c.Want)) << c.Name;
    EXPECT_EQ(txmailtest::SanitizedFault(s.Html, remote), "") << c.Name;
  }
}

// A link's scheme is compared without regard to case and written as it came, and each kept link
// gets target and rel of the sanitizer's own. A link with a refused address becomes a span that
// keeps its class. A remote picture becomes a placeholder that names the bare host: the address
// with user@, capitals and port 8080 shows as img.example.org. A width of 300 without a unit
// becomes 300px.
TEST(HtmlSanitize, WhatIsKept) {
  // Some rows show rewriting. Each pre gets an extra line end after its opening tag, because HTML
  // parsers drop the first one there. The body's bgcolor and text turn into declarations after its
  // own style. Style sheets move behind the content, and a rule left without declarations
  // disappears, like the one for div.WordSection1. A data picture is typed by its bytes: the one
  // declared as jpeg comes out as png, and one whose bytes are no picture leaves its alt text.
  ExpectSanitized({
      {"text escaped", "<p>a &lt;b&gt; &amp; \"c\" 'd'</p>", "<p>a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;</p>"},
      {"links open apart", "<a href=\" HTTPS://e.example/a?b=1&amp;c=2\" title=t>x</a> <a href=\"mailto:a@e.example\">m</a>",
       "<a href=\"HTTPS://e.example/a?b=1&amp;c=2\" title=\"t\" target=\"_blank\" rel=\"noopener noreferrer\">x</a> "
       "<a href=\"mailto:a@e.example\" target=\"_blank\" rel=\"noopener noreferrer\">m</a>"},
      {"a link kept as text", "<a href=\"javascript:x()\" class=c>x</a>", "<span class=\"c\">x</span>"},
      {"table and its layout",
       "<table width=600 cellpadding=4 border=0 bgcolor=#eee><tr valign=top><td colspan=2 align=right nowrap>x</td></tr></table>",
       "<table width=\"600\" cellpadding=\"4\" border=\"0\" bgcolor=\"#eee\"><tr valign=\"top\"><td colspan=\"2\" "
       "align=\"right\" nowrap=\"\">x</td></tr></table>"},
      {"lists and quotes", "<ol start=3 type=a><li value=5>x</li></ol><blockquote type=cite>q</blockquote>",
       "<ol start=\"3\" type=\"a\"><li value=\"5\">x</li></ol><blockquote>q</blockquote>"},
      {"preformatted", "<pre>\n  a\n</pre><xmp><b>x</b></xmp>", "<pre>\n\n  a\n</pre><pre>\n<b>x</b></pre>"},
      {"unknown elements as their content", "<o:p>a</o:p><custom-tag x=1>b</custom-tag><font color=red face=Arial>c</font>",
       "ab<font color=\"red\" face=\"Arial\">c</font>"},
      {"body as a div", "<body bgcolor=\"#ffeecc\" text=navy style=\"margin: 0\"><p>x</p></body>",
       "<div style=\"margin: 0; background-color: #ffeecc; color: navy\"><p>x</p></div>"},
      {"style attribute filtered", "<p style=\"color: RED; position: fixed; font: 12px/1.5 'Segoe UI', sans-serif; "
                                   "margin:0 !important; background: rgb(1, 2, 3)\">x</p>",
       "<p style=\"color: RED; font: 12px/1.5 &#39;Segoe UI&#39;, sans-serif; margin: 0 !important; background: "
       "rgb(1, 2, 3)\">x</p>"},
      {"style sheet rule by rule",
       "<head><style><!-- p.MsoNormal, li.MsoNormal {margin:0cm; font-size:11.0pt; mso-style-parent:\"\"}\n"
       "@font-face {font-family: x; src: url(x)}\n@page WordSection1 {size: 612pt 792pt}\n"
       "@media only screen and (max-width: 600px) { .col { width: 100% !important } a { cursor: pointer } }\n"
       "div.WordSection1 {page: WordSection1} --></style></head><p class=MsoNormal>x</p>",
       "<p class=\"MsoNormal\">x</p><style>\np.MsoNormal, li.MsoNormal { margin: 0cm; font-size: 11.0pt }\n"
       "@media only screen and (max-width: 600px) {\n.col { width: 100% !important }\n}\n</style>"},
      {"cid picture", "<img src=\"cid:logo@example.org\" alt=Logo width=120 onload=x>",
       std::string("<img src=\"") + kPng + "\" alt=\"Logo\" width=\"120\">"},
      {"cid picture in angle brackets, percent-encoded", "<img src=\"cid:%3Clogo%40example.org%3E\">",
       std::string("<img src=\"") + kPng + "\">"},
      {"unknown cid picture", "<img src=\"cid:other@example.org\" alt=\"a chart\">", "a chart"},
      {"remote picture", "<img src=\"https://user@Img.Example.org:8080/a.png\" alt=\"Sale\" width=300 height=\"100px\">",
       "<span class=\"txview-remote-picture\" title=\"picture from img.example.org, not loaded\" "
       "style=\"width: 300px; height: 100px\">Sale</span>"},
      {"remote picture without text", "<img src=\"http://img.example.org/p.gif\" width=1 height=1>",
       "<span class=\"txview-remote-picture\" title=\"picture from img.example.org, not loaded\" "
       "style=\"width: 1px; height: 1px\">img.example.org</span>"},
      {"the mail's own data picture", "<img src=\"data:image/jpeg;base64,\n iVBORw0KGgoAAAANSUhEUg==\">",
       std::string("<img src=\"") + kPng + "\">"},
      {"a data picture that is none", "<img src=\"data:image/png;base64,PHN2Zz4=\" alt=x>", "x"},
  });
}

TEST(HtmlSanitize, RemotePicturesWhenAllowed) {
  // The final argument turns remote pictures on for both the sanitizer and the policy check. It
  // admits http and https addresses, in src as well as in background, with blanks around them
  // removed; ftp is still refused and leaves the alt text.
  ExpectSanitized({
      {"kept", "<img src=\" https://img.example.org/a.png\" alt=a>",
       "<img src=\"https://img.example.org/a.png\" alt=\"a\">"},
      {"backgrounds too", "<table background=\"http://img.example.org/b.png\"><tr><td>x</td></tr></table>",
       "<table background=\"http://img.example.org/b.png\"><tr><td>x</td></tr></table>"},
      {"other schemes still not", "<img src=\"ftp://img.example.org/a.png\" alt=a>", "a"},
  }, true);
  // Remote pictures are off here, so these are counts of what was held back. RemotePictures counts
  // pictures and RemoteHosts lists each host once: three pictures, two of them from a.example,
  // give 3 and two names.
  const SanitizedHtml s = SanitizeHtml("<img src=http://a.example/1><img src=https://b.example/2><img src=http://a.example/3>",
                                       Options());
  EXPECT_EQ(s.RemotePictures, 3u);
  EXPECT_EQ(s.RemoteHosts, (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(HtmlSanitize, BoundsAndTheirNotes) {
  // The output's bound: the rest is cut, what is open is closed.
  SanitizeOptions small = Options();
  // The text below is 8 bytes of tags and 500 times 5 bytes of words, 2508 in all, so the bound of
  // 1000 falls in the middle of the first paragraph and the second one is never reached.
  small.MaxBytes = 1000;
  std::string long_text = "<div><p>";
  for (int i = 0; i < 500; ++i) long_text += "word ";
  const SanitizedHtml cut = SanitizeHtml(long_text + "</p><p>after</p></div>", small);
  // The bound applies to the content; the closing tags written after the cut may go past it, and
  // the 20 bytes leave room for them. Those of p and div take 10 bytes, exactly the tail that the
  // next check compares.
  EXPECT_LE(cut.Html.size(), 1000u + 20);
  EXPECT_EQ(cut.Html.substr(cut.Html.size() - 10), "</p></div>");
  ASSERT_EQ(cut.Notes.size(), 1u);
  EXPECT_NE(cut.Notes[0].find("rest of the HTML was left out"), std::string::npos);
  // A picture past the bound is left out, the text goes on.
  small.Pictures = [](std::string_view) { return "data:image/png;base64," + std::string(2000, 'A'); };
  // The bound of 1000 still holds and the resolver now answers any id with more than 2000 bytes.
  // Unlike text, a picture that does not fit does not end the output: its alt text "A" takes its
  // place and the text after it follows.
  const SanitizedHtml pictures = SanitizeHtml("<img src=cid:a alt=A>text", small);
  EXPECT_EQ(pictures.Html, "Atext");
  // at() throws when there is no note, which fails the test with a message; indexing an empty
  // vector would be undefined.
  EXPECT_NE(pictures.Notes.at(0).find("1 pictures were left out"), std::string::npos);
  // Nesting past the bound: the content is kept, the deepest tags are not.
  std::string deep;
  // A thousand levels that are never closed. The test does not fix the depth at which tags stop
  // being written, so the bound can change without touching it; it asks that the innermost text
  // survives, that the output obeys the policy and that a note tells of the loss.
  for (int i = 0; i < 1000; ++i) deep += "<div>";
  const SanitizedHtml flat = SanitizeHtml(deep + "bottom", Options());
  EXPECT_NE(flat.Html.find("bottom"), std::string::npos);
  EXPECT_EQ(txmailtest::SanitizedFault(flat.Html, false), "");
  EXPECT_FALSE(flat.Notes.empty());
  // Attributes past the bound.
  std::string many = "<p";
  // With the title there are 101 attributes. The note reports 37 as left out, so 64 were looked
  // at. The title comes last and is lost although it is normally kept, and the data attributes are
  // not kept in any case, which leaves a bare p.
  for (int i = 0; i < 100; ++i) many += " data-a" + std::to_string(i) + "=1";
  const SanitizedHtml attributes = SanitizeHtml(many + " title=t>x</p>", Options());
  EXPECT_EQ(attributes.Html, "<p>x</p>");
  ASSERT_EQ(attributes.Notes.size(), 1u);
  EXPECT_NE(attributes.Notes[0].find("37 attributes"), std::string::npos);
}

TEST(HtmlSanitize, FrameDocument) {
  const SanitizedHtml s = SanitizeHtml("<p>x</p>", Options());
  // The second argument decides what the frame's content policy lets load, apart from what the
  // sanitizer kept. Closed, pictures can come from data URLs alone. Inline styles have to be
  // permitted because the kept style attributes and sheets are inline, and default-src 'none'
  // refuses the kinds of content not listed.
  const std::string closed = FrameDocument(s, false);
  EXPECT_NE(closed.find("default-src 'none'; img-src data:; style-src 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(closed.find("<body>\n<p>x</p>\n</body>"), std::string::npos);
  // The same sanitized result is framed again with remote pictures allowed. The argument widens
  // the policy and restores nothing: pictures replaced by placeholders during sanitizing stay
  // placeholders.
  EXPECT_NE(FrameDocument(s, true).find("img-src data: http: https:;"), std::string::npos);
}

// Declarations are judged one by one, and a refused one drops out without taking its neighbours
// along: colour stays when the background after it hides url behind an escape. Property names come
// out in lower case, values keep their spelling, and parts are joined by "; " with none at the
// end.
TEST(CssSanitize, Declarations) {
  struct Case {
    const char* Css;
    const char* Want;
  };
  // Splitting respects strings, brackets and comments. The semicolon in 'a;b' does not end the
  // declaration, while an unclosed quote swallows the rest of the text, so the colour after it is
  // lost too. A url( inside a comment is removed with the comment and does no harm to the
  // declaration. A stray closing brace or an angle bracket refuses the declaration that holds it.
  const Case cases[] = {
      {"color:red", "color: red"},
      {"  COLOR : Red ;; margin:0 auto ", "color: Red; margin: 0 auto"},
      {"color: rgb(255, 0, 0); width: calc(100% - (2 * 10px))", "color: rgb(255, 0, 0); width: calc(100% - (2 * 10px))"},
      {"font-family: \"微软雅黑\", 'Segoe UI'", "font-family: \"微软雅黑\", 'Segoe UI'"},
      {"color: red !important; color: blue ! IMPORTANT", "color: red !important; color: blue !important"},
      {"position: absolute; z-index: 9; top: 0", ""},
      {"mso-line-height-rule: exactly; -webkit-text-size-adjust: 100%", ""},
      {"background: url(x)", ""},
      {"background: URL(x)", ""},
      {"width: expression(alert(1))", ""},
      {"color: attr(x); color: var(--x); color: env(x)", ""},
      {"color: red; background: u\\72 l(x)", "color: red"},
      {"font-family: 'a;b'; color: red", "font-family: 'a;b'; color: red"},
      {"font-family: 'unclosed; color: red", ""},
      {"color: red /* url( */; margin: 0", "color: red; margin: 0"},
      {"color: <b>", ""},
      {"color: red }", ""},
      {"color", ""},
      {"width: 10px!important", "width: 10px !important"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeStyle(c.Css), c.Want) << c.Css;
}

// The sheet is rebuilt rule by rule. Each kept rule is written on one line in a fixed form, and a
// rule whose declarations are all refused is left out entirely, as with q below.
TEST(CssSanitize, StyleSheets) {
  struct Case {
    const char* Css;
    const char* Want;
  };
  // Skipping must end at the right place, or a rule after the skipped part is lost or misread.
  // Import, charset and namespace rules end at their semicolon, keyframes and supports at their
  // matching brace, so the b rule after them survives. Media blocks are kept one level deep: p
  // stays and the inner media block goes. After surplus closing braces the next rule is given up.
  // A rule still open at the end of the sheet is closed, but an unclosed comment hides everything
  // behind it.
  const Case cases[] = {
      {"p { color: red }", "p { color: red }\n"},
      {"a:hover, .x > td + th ~ li, #id[data-x^=\"y\"] {color:red}", "a:hover, .x > td + th ~ li, #id[data-x^=\"y\"] { color: red }\n"},
      {"@charset 'utf-8'; @import 'x.css'; p{color:red}", "p { color: red }\n"},
      {"@namespace svg url(http://www.w3.org/2000/svg); p{color:red}", "p { color: red }\n"},
      {"@keyframes k { from { color: red } } @supports (display:grid) { p { color: red } } b{color:blue}", "b { color: blue }\n"},
      {"@media print { p { color: red } @media screen { b { color: blue } } }", "@media print {\np { color: red }\n}\n"},
      {"p { color: red; background: url(x) } q { background: url(x) }", "p { color: red }\n"},
      {"p\\3c { color: red }", ""},
      {"p { color: red } }}} { b { color: blue }", "p { color: red }\n"},
      {"p { nested { color: red } } b { color: blue }", "b { color: blue }\n"},
      {"/* unclosed comment p { color: red }", ""},
      {"<!-- p { color: red } -->", "p { color: red }\n"},
      {"p { color: red", "p { color: red }\n"},
      {"@media screen and (max-width:600px) and url(x) { p { color: red } }", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(SanitizeStyleSheet(c.Css)), Shown(c.Want)) << c.Css;
}

}  // namespace
}  // namespace txview
