// Attachments made by the system's own encoders come back byte for byte
// through the read loop and the attachment stream.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/harness.h"
#include "tests/support/tools.h"

namespace {

// Every attachment of a text, in the order announced.
std::vector<std::pair<std::string, std::string>> Attachments(const std::string& text, uint32_t type = kTypeAnsi8) {
  // The type decides how the text is read: ANSI text unless the caller asks for mail, as the two
  // MIME tests do. The whole text is read first, since the list of announced objects is taken from
  // the host afterwards.
  txtest::Doc doc(text, type);
  doc.ReadToEnd();
  std::vector<std::pair<std::string, std::string>> out;
  for (const txtest::Announced& object : txtest::AnnouncedObjects(doc.Host())) {
    void* s = txtest::OpenStream(doc.Proc(), object);
    // An object whose stream does not open is left out, so it shows up as a wrong count in the
    // caller's size check.
    if (s == nullptr) continue;
    char name[256];
    UueGetInfo(s, kUueInfoFullName, name);
    // The announced name wins; the stream's own full name stands in only when the announcement
    // carried none.
    out.emplace_back(object.Name.empty() ? name : object.Name, txtest::ReadRest(s, 8192));
    UueClose(s);
  }
  return out;
}

TEST(RealEncoders, Uuencode) {
  ASSERT_TRUE(txtest::HaveTool("uuencode")) << "sharutils is not installed";
  txtest::ScratchDir dir;
  // One byte makes a single short line and 45 bytes exactly one full line. 10000 is 222 full lines
  // and 10 bytes over, 123457 is 2743 full lines and 22 over. The size is also the seed, so each
  // run sees the same data.
  for (size_t size : {size_t{1}, size_t{45}, size_t{10000}, size_t{123457}}) {
    SCOPED_TRACE(size);
    const std::string data = txtest::RandomData(size, static_cast<uint32_t>(size));
    txtest::WriteFile(dir / "in.bin", data);
    // The operand photo.jpg only names the file in the begin line; the data comes from standard
    // input.
    ASSERT_TRUE(txtest::Run("cd '" + dir.Path() + "' && uuencode photo.jpg < in.bin > in.uu"));
    const std::string text = "Here it is:\n\n" + txtest::ReadFile(dir / "in.uu") + "\nBye\n";
    const auto got = Attachments(text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "photo.jpg");
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary data; the two sizes
    // are shown instead.
    EXPECT_TRUE(got[0].second == data) << got[0].second.size() << " bytes instead of " << data.size();
  }
}

TEST(RealEncoders, PythonEmailWithTwoBase64Attachments) {
  ASSERT_TRUE(txtest::HaveTool("python3"));
  txtest::ScratchDir dir;
  const std::string a = txtest::RandomData(5000, 1);
  const std::string b = txtest::RandomData(70001, 2);
  txtest::WriteFile(dir / "a.bin", a);
  txtest::WriteFile(dir / "b.bin", b);
  // Both sizes leave two bytes over after whole groups of three (5000 = 3 * 1666 + 2, 70001 = 3 *
  // 23333 + 2), so both base64 bodies end in padding.
  const std::string script =
      "import email.message,sys\n"
      "m=email.message.EmailMessage()\n"
      "m['From']='ann@example.org'\nm['Subject']='Two files'\n"
      "m.set_content('See the two attachments.')\n"
      "m.add_attachment(open('a.bin','rb').read(),maintype='application',subtype='octet-stream',filename='a.bin')\n"
      "m.add_attachment(open('b.bin','rb').read(),maintype='image',subtype='png',filename='b.png')\n"
      "open('msg.eml','wb').write(bytes(m))\n";
  txtest::WriteFile(dir / "make.py", script);
  ASSERT_TRUE(txtest::Run("cd '" + dir.Path() + "' && python3 make.py"));
  const auto got = Attachments(txtest::ReadFile(dir / "msg.eml"), kTypeTextMail);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "a.bin");
  EXPECT_TRUE(got[0].second == a);
  // The file on disk is b.bin, so this name can only come from the message's headers.
  EXPECT_EQ(got[1].first, "b.png");
  EXPECT_TRUE(got[1].second == b);
}

TEST(RealEncoders, Mpack) {
  ASSERT_TRUE(txtest::HaveTool("mpack")) << "mpack is not installed";
  txtest::ScratchDir dir;
  // 30000 is a multiple of three, so base64 of it needs no padding, unlike the two attachments
  // above.
  const std::string data = txtest::RandomData(30000, 3);
  txtest::WriteFile(dir / "report.pdf", data);
  ASSERT_TRUE(txtest::Run("cd '" + dir.Path() + "' && mpack -s Report -o msg.eml report.pdf"));
  const auto got = Attachments(txtest::ReadFile(dir / "msg.eml"), kTypeTextMail);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "report.pdf");
  EXPECT_TRUE(got[0].second == data);
}

}  // namespace
