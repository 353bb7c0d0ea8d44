// The host's fast paths against plain references: characters converted from
// a table (and printable ASCII sixteen at a time) against iconv one character
// at a time, the quick checks of a line against the plain ones, and the
// file read in blocks against the file's bytes, also when
// the file is cut short while it is read; a file too large for 32-bit
// positions is refused.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "host/file_io.h"
#include "host/filter_charset.h"
#include "txfilter.h"

namespace txhost {
namespace {

using txbase::FindLineEnd;
using txbase::IsVisible;
using txbase::IsVisibleValid;
using txbase::VisibleText;

// One character on its own through iconv; U+FFFD when it does not convert.
std::string IconvOne(const char* name, const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", name);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buf[32];
  char* out = buf;
  size_t outLeft = sizeof buf;
  const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  std::string result(buf, static_cast<size_t>(out - buf));
  if (rc == static_cast<size_t>(-1) || inLeft > 0) result += "\xEF\xBF\xBD";
  return result;
}

TEST(HostFastPaths, SingleByteSetsAgreeWithIconv) {
  const uint32_t sets[] = {kCharsetAscii, kCharsetMac, kCharsetAnsi, kCharsetKoi8r, kCharsetLatin2, kCharsetCyrillic};
  std::mt19937 rng(3);
  for (uint32_t set : sets) {
    SCOPED_TRACE(CharsetDescription(set));
    // Runs of printable ASCII broken by one other byte at every offset of a
    // block of sixteen, and every byte value once.
    std::vector<uint16_t> chars;
    for (unsigned b = 0; b < 256; ++b) chars.push_back(static_cast<uint16_t>(b));
    for (int run = 0; run < 40; ++run) {
      for (int i = 0; i < 16 + run; ++i) chars.push_back(static_cast<uint16_t>(0x20 + rng() % 0x5F));
      chars.push_back(static_cast<uint16_t>(rng() % 256));
    }
    chars.push_back(0x1234);  // not a byte: U+FFFD
    std::string want;
    for (uint16_t ch : chars) {
      want += ch > 0xFF ? std::string("\xEF\xBF\xBD") : IconvOne(CharsetIconvName(set), std::string(1, static_cast<char>(ch)));
    }
    CharsetDecoder plain(set);
    plain.Put(chars.data(), chars.size());
    std::string got;
    plain.Flush(got);
    EXPECT_EQ(got, want);
    CharsetDecoder visible(set, true);
    visible.Put(chars.data(), chars.size());
    std::string shown;
    visible.Flush(shown);
    EXPECT_EQ(shown, VisibleText(want));
  }
}

TEST(HostFastPaths, DoubleByteAndUtf16Characters) {
  // Shift-JIS pairs and single bytes, each converted on its own.
  CharsetDecoder sjis(kCharsetShiftJis);
  const uint16_t codes[] = {0x82A0, 0x41, 0xB1, 0x8140, 0x81, 0xFFFF, 0x889F};
  std::string want;
  for (uint16_t c : codes) {
    sjis.Put(c);
    want += IconvOne("CP932", c > 0xFF ? std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)}
                                       : std::string(1, static_cast<char>(c)));
  }
  std::string got;
  sjis.Flush(got);
  EXPECT_EQ(got, want);

  struct Case {
    const char* name;
    std::vector<uint16_t> units;
    bool final;
    const char* utf8;
  } cases[] = {
      {"pair", {0xD83D, 0xDE00}, true, "\xF0\x9F\x98\x80"},
      {"first half alone", {0xD83D, 0x41}, true, "\xEF\xBF\xBD" "A"},
      {"second half alone", {0xDE00, 0x41}, true, "\xEF\xBF\xBD" "A"},
      {"first half at the end", {0x41, 0xD83D}, true, "A\xEF\xBF\xBD"},
      {"first half waits", {0x41, 0xD83D}, false, "A"},
      {"byte-order mark kept", {0xFEFF}, true, "\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CharsetDecoder utf16(kCharsetUnicode);
    utf16.Put(c.units.data(), c.units.size());
    std::string out;
    utf16.Flush(out, c.final);
    EXPECT_EQ(out, c.utf8);
  }
  // A waiting first half joins the second half of the next run.
  CharsetDecoder utf16(kCharsetUnicode);
  std::string out;
  utf16.Put(0xD83D);
  utf16.Flush(out, false);
  utf16.Put(0xDE00);
  utf16.Flush(out);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

// The quick checks of a line against the plain ones they stand for:
// IsVisible (and IsVisibleValid, of valid UTF-8) says whether VisibleText
// leaves a text as it is, FindLineEnd
// finds what find_first_of finds; both over pieces of every length, at every
// place in a block of sixteen.
TEST(HostFastPaths, LineChecksAgreeWithThePlainOnes) {
  const std::string pieces[] = {"plain text ", "caf\xC3\xA9 ", "\xE6\x97\xA5\xE6\x9C\xAC ", "\xF0\x9F\x98\x80",
                                "\t", "\f", "\r", "\n", "\x01", "\x7F", "\xC2\x85", "\xC2\xA0", "\xEF\xBF\xBD",
                                "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80",
                                "\xE2\x82"};
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) text += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(text);
    EXPECT_EQ(IsVisible(text), VisibleText(text) == text);
    // The first thirteen pieces are valid UTF-8, and so is any row of them.
    std::string valid;
    for (int k = 0; k < count; ++k) valid += pieces[rng() % 13];
    EXPECT_EQ(IsVisibleValid(valid), VisibleText(valid) == valid) << valid;
    EXPECT_EQ(FindLineEnd(text), text.find_first_of("\r\n"));
  }
}

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/txf-fileio-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

uint32_t ReadAt(HostIo* io, uint32_t at, std::string* out, uint32_t count) {
  if (io->Seek(io, 0, at) != 0) return 99;
  out->assign(count, '\0');
  uint32_t got = 0;
  const uint32_t rc = io->Read(io, out->data(), count, &got);
  out->resize(rc == 0 ? got : 0);
  return rc;
}

TEST(HostFastPaths, BlockReadsGiveTheFileBytes) {
  std::mt19937 rng(7);
  std::string bytes(700 * 1024 + 123, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  TempFile file(bytes);
  FileIo io;
  ASSERT_TRUE(io.OpenFile(file.Path()));
  HostIo* h = io.Io();
  // Reads that cross the 128 KiB blocks, end at the end, or start past it.
  std::vector<uint32_t> starts = {0, 256 * 1024 - 1000, 512 * 1024 - 1, static_cast<uint32_t>(bytes.size()) - 500,
                                  static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()) + 10};
  for (int i = 0; i < 200; ++i) starts.push_back(rng() % static_cast<uint32_t>(bytes.size()));
  for (uint32_t at : starts) {
    SCOPED_TRACE(at);
    std::string got;
    ASSERT_EQ(ReadAt(h, at, &got, 3000), 0u);
    EXPECT_EQ(got, at < bytes.size() ? bytes.substr(at, 3000) : std::string());
    uint32_t tell = 0;
    ASSERT_EQ(h->Tell(h, &tell), 0u);
    EXPECT_EQ(tell, at + got.size());
  }
  // Whence 2 counts from the end.
  ASSERT_EQ(h->Seek(h, 2, static_cast<uint32_t>(-4)), 0u);
  std::string tail(4, '\0');
  uint32_t got = 0;
  ASSERT_EQ(h->Read(h, tail.data(), 4, &got), 0u);
  EXPECT_EQ(tail, bytes.substr(bytes.size() - 4));
}

// A file cut short while it is read: the read that meets the cut fails
// (instead of the data simply ending), the object says so, and no later
// read delivers anything. Bytes read into the block before the cut are
// still delivered. Cut behind the block read last, and before it.
TEST(HostFastPaths, AFileCutShortWhileReadFailsEveryReadFromTheCutOn) {
  for (const bool blockBehindTheCut : {true, false}) {
    SCOPED_TRACE(blockBehindTheCut);
    TempFile file(std::string(600 * 1024, 'x'));
    FileIo io;
    ASSERT_TRUE(io.OpenFile(file.Path()));
    HostIo* h = io.Io();
    std::string got;
    // Reads the block from there: 300 to 428 KiB, or 1000 bytes on.
    const uint32_t first = blockBehindTheCut ? 300 * 1024 : 1000;
    ASSERT_EQ(ReadAt(h, first, &got, 100), 0u);
    ASSERT_EQ(truncate(file.Path().c_str(), 260 * 1024), 0);
    ASSERT_EQ(ReadAt(h, first + 2000, &got, 100), 0u);
    EXPECT_EQ(got, std::string(100, 'x'));
    EXPECT_EQ(io.Fault(), "");
    EXPECT_EQ(ReadAt(h, 500 * 1024, &got, 100), 1u);
    EXPECT_EQ(io.Fault(), file.Path() + ": cut short while it was read (614400 bytes when opened, 266240 now)");
    EXPECT_EQ(ReadAt(h, 1000, &got, 100), 1u);
    EXPECT_EQ(ReadAt(h, 260 * 1024 - 10, &got, 100), 1u);
  }
}

// A file that cannot be addressed with 32-bit positions is refused at the
// open, named with its size; one that can still opens (both sparse).
TEST(HostFastPaths, AFileTooLargeToAddressIsRefused) {
  TempFile file("");
  ASSERT_EQ(truncate(file.Path().c_str(), static_cast<off_t>(FileIo::kMaxSize) + 1), 0);
  FileIo io;
  EXPECT_FALSE(io.OpenFile(file.Path()));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(io.OpenProblem(), "File too large: 4294967295 bytes, more than the 4294967294 the filter can address");
  ASSERT_EQ(truncate(file.Path().c_str(), static_cast<off_t>(FileIo::kMaxSize)), 0);
  ASSERT_TRUE(io.OpenFile(file.Path()));
  HostIo* h = io.Io();
  std::string got;
  ASSERT_EQ(ReadAt(h, static_cast<uint32_t>(FileIo::kMaxSize) - 3, &got, 100), 0u);
  EXPECT_EQ(got, std::string(3, '\0'));
  EXPECT_EQ(ReadAt(h, static_cast<uint32_t>(FileIo::kMaxSize), &got, 100), 0u);
  EXPECT_EQ(got, "");
  EXPECT_EQ(io.Fault(), "");
}

}  // namespace
}  // namespace txhost
