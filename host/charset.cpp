// Charset codes to iconv names, and the conversion of a run of characters to
// UTF-8 that replaces each bad character by U+FFFD and goes on.
#include "charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host_error.h"
#include "txfilter.h"

namespace txhost {
namespace {

// Converts characters from the filter to UTF-8 and makes the result fit for a terminal. A
// CharsetDecoder collects characters as encoded bytes, runs them through iconv when flushed, and
// hands out the converted text. For sets wider than one byte it also records where each character
// starts, so that a failure costs exactly one character. VisibleText is a separate step on
// finished UTF-8 and shares only AppendUtf8 and the replacement character with the decoder.
constexpr uint32_t kReplacement = 0xFFFD;

struct CharsetName {
  uint32_t Code;
  const char* Iconv;
  const char* Description;
};

// The iconv names must match the bytes Put writes: UTF-16LE is right because Put stores the low
// byte of a code unit first.
constexpr CharsetName kCharsets[] = {
    {kCharsetAscii, "ASCII", "ASCII"},
    {kCharsetMac, "MACINTOSH", "Macintosh"},
    {kCharsetAnsi, "WINDOWS-1252", "ANSI (Windows-1252)"},
    {kCharsetKoi8r, "KOI8-R", "KOI8-R"},
    {kCharsetLatin2, "CP852", "Latin 2 (code page 852)"},
    {kCharsetShiftJis, "CP932", "Shift-JIS (code page 932)"},
    {kCharsetGb, "CP936", "Chinese GB (code page 936)"},
    {kCharsetKorean, "CP949", "Korean (code page 949)"},
    {kCharsetBig5, "CP950", "Chinese Big 5 (code page 950)"},
    {kCharsetUnicode, "UTF-16LE", "Unicode (UTF-16)"},
    {kCharsetCyrillic, "CP1251", "Cyrillic (Windows-1251)"},
};

const CharsetName* Find(uint32_t charset) {
  for (const CharsetName& c : kCharsets) {
    if (c.Code == charset) return &c;
  }
  return nullptr;
}

bool IsDoubleByte(uint32_t charset) {
  return charset == kCharsetShiftJis || charset == kCharsetGb || charset == kCharsetKorean ||
         charset == kCharsetBig5;
}

iconv_t Handle(void* cd) { return static_cast<iconv_t>(cd); }

}  // namespace

const char* CharsetIconvName(uint32_t charset) {
  const CharsetName* c = Find(charset);
  return c != nullptr ? c->Iconv : nullptr;
}

std::string CharsetDescription(uint32_t charset) {
  if (const CharsetName* c = Find(charset)) return c->Description;
  char buf[32];
  std::snprintf(buf, sizeof buf, "unknown set 0x%08X", charset);
  return buf;
}

// Surrogates and values above 0x10FFFF have no UTF-8 form and become U+FFFD, so callers may pass
// any number. Example: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Both throws come before a handle is stored. The destructor does not run for a constructor that
// throws, so it can close the handle without a test.
CharsetDecoder::CharsetDecoder(uint32_t charset) : charset_(charset) {
  const char* name = CharsetIconvName(charset);
  if (name == nullptr) throw HostError("unknown character set " + CharsetDescription(charset));
  width_ = charset == kCharsetUnicode ? Width::Utf16 : IsDoubleByte(charset) ? Width::Double : Width::Single;
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw HostError(std::string("the C library cannot convert ") + name + " to UTF-8");
  }
  cd_ = cd;
}

CharsetDecoder::~CharsetDecoder() { iconv_close(Handle(cd_)); }

void CharsetDecoder::Put(uint32_t ch) {
  // Taken before any byte is added, as it is the offset where this character starts.
  const size_t at = bytes_.size();
  switch (width_) {
    case Width::Single:
      // Every byte is a character of its own: no start offsets are kept.
      if (ch > 0xFF) return PutInvalid();
      bytes_ += static_cast<char>(ch);
      return;
    case Width::Double:
      if (ch > 0xFFFF) return PutInvalid();
      // The lead byte goes first: 0x82A0 is stored as 82 A0. A value up to 0xFF is a one-byte
      // character and gets no lead byte.
      if (ch > 0xFF) bytes_ += static_cast<char>(ch >> 8);
      bytes_ += static_cast<char>(ch & 0xFF);
      break;
    case Width::Utf16:
      if (ch > 0xFFFF) return PutInvalid();
      bytes_ += static_cast<char>(ch & 0xFF);
      bytes_ += static_cast<char>(ch >> 8);
      break;
  }
  starts_.push_back(static_cast<uint32_t>(at));
}

// Pending characters are converted first, so that the replacement lands behind them in the output.
// The final conversion also empties bytes_, and a waiting half of a surrogate pair becomes a
// U+FFFD of its own.
void CharsetDecoder::PutInvalid() {
  Convert(true);
  AppendUtf8(out_, kReplacement);
}

void CharsetDecoder::Convert(bool final) {
  char* in = bytes_.data();
  size_t inLeft = bytes_.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t rc = iconv(Handle(cd_), &in, &inLeft, &o, &oLeft);
    // Saved at once, since the append below may allocate and change errno.
    const int err = errno;
    out_.append(buf, static_cast<size_t>(o - buf));
    // A full output buffer is no failure: iconv has moved in and inLeft forward, and the next
    // round goes on from there.
    if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
    if (err == EINVAL && !final) break;  // an incomplete sequence waits for more
    // The character at the failing offset, and only it, is replaced.
    const uint32_t bad = static_cast<uint32_t>(in - bytes_.data());
    size_t skipTo = bad + 1;
    if (width_ != Width::Single) {
      // The first start beyond the failing offset is where the next character begins. With starts
      // 0, 2, 4 and a failure at 2, skipTo is 4 and both bytes go; for the last character it is
      // the end of bytes_.
      const auto next = std::upper_bound(starts_.begin(), starts_.end(), bad);
      skipTo = next != starts_.end() ? *next : bytes_.size();
    }
    AppendUtf8(out_, kReplacement);
    inLeft -= skipTo - bad;
    in = bytes_.data() + skipTo;
    // Puts iconv back into its initial state before it goes on behind the gap.
    iconv(Handle(cd_), nullptr, nullptr, nullptr, nullptr);
  }
  // What is left is an incomplete sequence, moved to the front with its offsets. For 'A' and
  // 0xD83D the bytes are 41 00 3D D8 with starts 0 and 2; used is 2, so 3D D8 stays with start 0,
  // and the next Put completes the pair.
  const uint32_t used = static_cast<uint32_t>(in - bytes_.data());
  bytes_.erase(0, used);
  starts_.erase(starts_.begin(), std::lower_bound(starts_.begin(), starts_.end(), used));
  for (uint32_t& s : starts_) s -= used;
}

void CharsetDecoder::Flush(std::string& out, bool final) {
  Convert(final);
  out += out_;
  out_.clear();
}

// Flushes as final, so nothing of this run waits for a later one.
std::string CharsetDecoder::Decode(const std::vector<uint32_t>& chars) {
  for (uint32_t ch : chars) Put(ch);
  std::string out;
  Flush(out);
  return out;
}

namespace {

// The next code point of UTF-8 text at i, advancing i; U+FFFD for a bad byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  // The caller must ensure that i is below the size. At least one byte is always consumed, so a
  // loop over the text ends.
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  // Lead bytes above 0xF4 got extra = 2 from the line above and need the second test.
  if (extra < 0 || b0 > 0xF4) return kReplacement;
  uint32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed but read again as a start: E2 41 gives U+FFFD and then
    // 'A'.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // Rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values above
  // 0x10FFFF pass here and are replaced by AppendUtf8.
  const uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
  return cp < min ? kReplacement : cp;
}

}  // namespace

std::string VisibleText(std::string_view utf8) {
  // Most text is printable ASCII and stays as it is.
  bool plain = true;
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c >= 0x7F) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = NextCodePoint(utf8, i);
    if (cp == '\t' || cp == '\n' || cp == '\f') {
      out += static_cast<char>(cp);
    } else if (cp < 0x20) {
      // Escape, 0x1B, becomes U+241B; a carriage return is also made visible, as U+240D.
      AppendUtf8(out, 0x2400 + cp);
    } else if (cp == 0x7F) {
      AppendUtf8(out, 0x2421);
    } else if (cp >= 0x80 && cp < 0xA0) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace txhost
