// Attachments made by the system's own encoders come back byte for byte
// through the read loop and the attachment stream.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/attachments.h"
#include "tests/support/encode.h"
#include "tests/support/faulty_io.h"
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

// The Python that has Debian's yEnc modules (python3-yenc, python3-sabyenc):
// the system's own, which a python3 on PATH may not be.
std::string YencPython() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (txtest::Run(std::string(python) + " -c 'import yenc, sabyenc3' 2>/dev/null")) return python;
  }
  return "";
}

// What uudeview made of the files: the one file it wrote (empty when none),
// and what it said.
struct Decoded {
  std::string Data;
  std::string Said;
};

Decoded Uudeview(const txtest::ScratchDir& dir, const std::vector<std::string>& files) {
  const std::string out = dir / "uudeview-out";
  std::string command = "rm -rf '" + out + "' && mkdir '" + out + "' && cd '" + dir.Path() + "' && uudeview -i -o -p '" +
                        out + "'";
  for (const std::string& f : files) command += " '" + f + "'";
  txtest::Run(command + " > said.txt 2>&1 < /dev/null");
  Decoded d;
  d.Said = txtest::ReadFile(dir / "said.txt");
  txtest::Run("cd '" + out + "' && ls > ../written.txt");
  const std::string written = txtest::ReadFile(dir / "written.txt");
  if (!written.empty()) d.Data = txtest::ReadFile(out + "/" + written.substr(0, written.find('\n')));
  return d;
}

// The first object of the text in the named file of the folder (its
// numbered siblings beside it), read whole, with the check bits.
std::pair<std::string, uint32_t> FilterRead(const txtest::ScratchDir& dir, const std::vector<std::string>& files) {
  txtest::MemorySet set;
  for (const std::string& f : files) set.Add(f, txtest::ReadFile(dir / f));
  txtest::Doc doc(set.Root(files[0])->Io(), kTypeTextMail, files[0].c_str());
  doc.ReadToEnd();
  const std::vector<txtest::Announced> objects = txtest::AnnouncedObjects(doc.Host());
  if (objects.empty()) return {"<no object>", 0};
  void* s = txtest::OpenStream(doc.Proc(), objects[0]);
  if (s == nullptr) return {"<no stream>", 0};
  std::string data = txtest::ReadRest(s, 8192);
  uint32_t check = 0;
  UueGetInfo(s, kUueInfoCheck, &check);
  UueClose(s);
  return {data, check};
}

// yEnc made by Python's yenc and sabyenc3 modules, as one block and as the
// parts of a set in numbered files, in one file and in one file out of
// order: the filter's bytes are the file's, as uudeview's are.
TEST(RealEncoders, PythonYenc) {
  const std::string python = YencPython();
  ASSERT_FALSE(python.empty()) << "python3-yenc and python3-sabyenc are not installed";
  ASSERT_TRUE(txtest::HaveTool("uudeview")) << "uudeview is not installed";
  txtest::ScratchDir dir;
  const std::string data = txtest::RandomData(150001, 20);
  txtest::WriteFile(dir / "data.bin", data);
  const std::string script =
      "import yenc, sabyenc3, zlib\n"
      "data = open('data.bin', 'rb').read()\n"
      "def module(d):\n"
      "    e = yenc.Encoder(); e.feed(d); e.terminate(); return e.getEncoded()\n"
      "def sab(d):\n"
      "    return sabyenc3.encode(d)[0] + b'\\r\\n'\n"
      "head = b'From: poster@example.org\\r\\nNewsgroups: alt.binaries.test\\r\\n\\r\\n'\n"
      "for name, body in (('single-yenc.txt', module), ('single-sab.txt', sab)):\n"
      "    open(name, 'wb').write(head + b'=ybegin line=128 size=%d name=photo 1.jpg\\r\\n' % len(data) +\n"
      "        body(data) + b'=yend size=%d crc32=%08x\\r\\n' % (len(data), zlib.crc32(data)))\n"
      "n, step, parts = 4, 40000, []\n"
      "for k in range(n):\n"
      "    p = data[k * step:(k + 1) * step]\n"
      "    parts.append(head + b'=ybegin part=%d total=%d line=128 size=%d name=set.iso\\r\\n' % (k + 1, n, len(data)) +\n"
      "        b'=ypart begin=%d end=%d\\r\\n' % (k * step + 1, k * step + len(p)) + (module if k % 2 else sab)(p) +\n"
      "        b'=yend size=%d part=%d pcrc32=%08x crc32=%08x\\r\\n' % (len(p), k + 1, zlib.crc32(p), zlib.crc32(data)))\n"
      "    open('set.%03d' % (k + 1), 'wb').write(parts[-1])\n"
      "open('set-in-one.txt', 'wb').write(b''.join(parts))\n"
      "open('set-shuffled.txt', 'wb').write(parts[2] + parts[0] + parts[3] + parts[1])\n";
  txtest::WriteFile(dir / "make.py", script);
  ASSERT_TRUE(txtest::Run("cd '" + dir.Path() + "' && " + python + " make.py"));
  const std::vector<std::vector<std::string>> inputs = {
      {"single-yenc.txt"}, {"single-sab.txt"}, {"set.001", "set.002", "set.003", "set.004"},
      {"set-in-one.txt"}, {"set-shuffled.txt"}};
  for (const std::vector<std::string>& files : inputs) {
    SCOPED_TRACE(files[0]);
    EXPECT_TRUE(Uudeview(dir, files).Data == data);
    const auto [got, check] = FilterRead(dir, files);
    EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
    EXPECT_EQ(check, kUueCheckMatched | kUueCheckComplete);
  }
}

// yEnc of the test's own encoder in every layout, each read by uudeview
// (which takes lines of up to 253 characters and leaves the dots of news
// transport doubled) and by sabyenc3's reader of one news article (which
// undoes them) where they can: where they give the file whole, the filter
// gives the same bytes; where uudeview finds a part missing or a CRC that
// differs, so does the filter.
TEST(RealEncoders, YencAgainstOtherReaders) {
  const std::string python = YencPython();
  ASSERT_FALSE(python.empty()) << "python3-yenc and python3-sabyenc are not installed";
  ASSERT_TRUE(txtest::HaveTool("uudeview")) << "uudeview is not installed";
  txtest::ScratchDir dir;
  std::string data = txtest::RandomData(60000, 21);
  for (size_t i = 0; i < data.size(); i += 128) data[i] = '\x04';  // many lines begin with "."
  txtest::YencStyle wide;
  wide.Line = 256;
  txtest::YencStyle odd;
  odd.Line = 77;
  txtest::YencStyle dots;
  dots.EscapeEdges = false;
  dots.DoubleDots = true;
  const std::vector<std::string> parts = txtest::YencParts("set.bin", data, 25000);
  std::string badPart = parts[1];
  badPart.replace(badPart.find("pcrc32=") + 7, 8, "00000000");
  constexpr unsigned kUu = 1;   // uudeview reads it
  constexpr unsigned kSab = 2;  // sabyenc3 reads it (one block)
  struct Case {
    const char* Name;
    std::vector<std::string> Files;  // contents of post.001, post.002, ...
    unsigned Readers;
    bool Whole;        // the data is the file
    const char* Said;  // what uudeview says when something is wrong
    uint32_t Check;
  };
  const uint32_t good = kUueCheckMatched | kUueCheckComplete;
  const Case cases[] = {
      {"line 128", {txtest::YencBlock("f.bin", data)}, kUu | kSab, true, "", good},
      {"line 256", {txtest::YencBlock("f.bin", data, wide)}, kSab, true, "", good},
      {"odd lines", {txtest::YencBlock("f.bin", data, odd)}, kUu | kSab, true, "", good},
      {"dot-doubled lines", {txtest::YencBlock("f.bin", data, dots)}, kSab, true, "", good},
      {"parts in numbered files", {parts[0], parts[1], parts[2]}, kUu, true, "", good},
      {"parts in one file out of order", {parts[2] + parts[0] + parts[1]}, kUu, true, "", good},
      {"a part missing", {parts[0] + parts[2]}, kUu, false, "Missing Part",
       kUueCheckMatched | kUueCheckFailed | kUueCheckPartMissing | kUueCheckComplete},
      {"a part's CRC differs", {parts[0] + badPart + parts[2]}, kUu, true, "PCRC32 mismatch",
       kUueCheckMatched | kUueCheckFailed | kUueCheckCrcFailed | kUueCheckComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> files;
    for (size_t i = 0; i < c.Files.size(); ++i) {
      files.push_back("post.00" + std::to_string(i + 1));
      txtest::WriteFile(dir / files.back(), "Subject: f.bin\r\n\r\n" + c.Files[i]);
    }
    if ((c.Readers & kUu) != 0) {
      const Decoded other = Uudeview(dir, files);
      if (c.Whole) {
        EXPECT_TRUE(other.Data == data) << other.Said;
      }
      if (c.Said[0] != '\0') {
        EXPECT_NE(other.Said.find(c.Said), std::string::npos) << other.Said;
      }
    }
    if ((c.Readers & kSab) != 0) {
      const std::string run = python + " -c \"import sabyenc3,sys; d=sabyenc3.decode_usenet_chunks("
                              "[open(sys.argv[1],'rb').read()]); open(sys.argv[2],'wb').write(d[0])\" '" +
                              (dir / files[0]) + "' '" + (dir / "sab.out") + "'";
      ASSERT_TRUE(txtest::Run(run));
      EXPECT_TRUE(txtest::ReadFile(dir / "sab.out") == data);
    }
    const auto [got, check] = FilterRead(dir, files);
    if (c.Whole) {
      EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
    } else {
      EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
    }
    EXPECT_EQ(check, c.Check);
  }
}

}  // namespace
