// Charset codes to iconv names, and the conversion of a run of characters to
// UTF-8 that replaces each bad character by U+FFFD and goes on. Each
// character is converted once by the platform: iconv, or on Windows the
// system's code pages.
#include "host/filter_charset.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/sse2.h"
#include "base/utf8.h"
#include "host/host_error.h"
#include "txfilter.h"

namespace txhost {
namespace {

using txbase::EncodeUtf8;
using txbase::kReplacement;
using txbase::VisibleCodePoint;

struct CharsetName {
  uint32_t Code;
  const char* Iconv;
  uint32_t CodePage;  // Windows' number of the set
  const char* Description;
};

constexpr CharsetName kCharsets[] = {
    {kCharsetAscii, "ASCII", 20127, "ASCII"},
    {kCharsetMac, "MACINTOSH", 10000, "Macintosh"},
    {kCharsetAnsi, "WINDOWS-1252", 1252, "ANSI (Windows-1252)"},
    {kCharsetKoi8r, "KOI8-R", 20866, "KOI8-R"},
    {kCharsetLatin2, "CP852", 852, "Latin 2 (code page 852)"},
    {kCharsetShiftJis, "CP932", 932, "Shift-JIS (code page 932)"},
    {kCharsetGb, "CP936", 936, "Chinese GB (code page 936)"},
    {kCharsetKorean, "CP949", 949, "Korean (code page 949)"},
    {kCharsetBig5, "CP950", 950, "Chinese Big 5 (code page 950)"},
    {kCharsetUnicode, "UTF-16LE", 1200, "Unicode (UTF-16)"},
    {kCharsetCyrillic, "CP1251", 1251, "Cyrillic (Windows-1251)"},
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

// The platform's conversion of one set to UTF-8: an iconv descriptor, or on
// Windows the code page's number.
#if defined(_WIN32)
void* OpenConversion(const CharsetName& set) {
  if (IsValidCodePage(set.CodePage)) return reinterpret_cast<void*>(static_cast<uintptr_t>(set.CodePage));
  errno = EINVAL;
  return nullptr;
}
void CloseConversion(void*) {}
// The UTF-8 of one character's bytes at out (room for 16); false when they
// are no character of the set.
bool ConvertOne(void* conversion, const char* in, size_t count, char* out, size_t* len) {
  const UINT codePage = static_cast<UINT>(reinterpret_cast<uintptr_t>(conversion));
  wchar_t wide[4];
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in, static_cast<int>(count), wide, 4);
  const int n = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, out, 16, nullptr, nullptr) : 0;
  *len = n > 0 ? static_cast<size_t>(n) : 0;
  return n > 0;
}
#else
iconv_t Handle(void* cd) { return static_cast<iconv_t>(cd); }
void* OpenConversion(const CharsetName& set) {
  iconv_t cd = iconv_open("UTF-8", set.Iconv);
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}
void CloseConversion(void* cd) { iconv_close(Handle(cd)); }
bool ConvertOne(void* cd, const char* in, size_t count, char* out, size_t* len) {
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = count;
  char* o = out;
  size_t oLeft = 16;
  const size_t rc = iconv(Handle(cd), &inPtr, &inLeft, &o, &oLeft);
  *len = static_cast<size_t>(o - out);
  if (rc != static_cast<size_t>(-1) && inLeft == 0) return true;
  iconv(Handle(cd), nullptr, nullptr, nullptr, nullptr);
  return false;
}
#endif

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

namespace {

// The tables of the single-byte sets, made once in the process for each set
// (and visibility) and only read after: a text costs a copy of one, not a
// conversion of every byte.
struct SingleTable {
  uint32_t Charset;
  bool Visible;
  std::array<CharsetDecoder::Encoded, 256> Chars;
  bool AsciiSame;
};
std::mutex gTablesMutex;
std::vector<std::unique_ptr<const SingleTable>> gTables;

const SingleTable* KnownTable(uint32_t charset, bool visible) {
  std::lock_guard<std::mutex> lock(gTablesMutex);
  for (const auto& t : gTables) {
    if (t->Charset == charset && t->Visible == visible) return t.get();
  }
  return nullptr;
}

}  // namespace

CharsetDecoder::CharsetDecoder(uint32_t charset, bool visible) : charset_(charset), visible_(visible) {
  const CharsetName* set = Find(charset);
  if (set == nullptr) throw HostError("unknown character set " + CharsetDescription(charset));
  width_ = charset == kCharsetUnicode ? Width::Utf16 : IsDoubleByte(charset) ? Width::Double : Width::Single;
  if (width_ == Width::Utf16) return;  // UTF-16 is decoded without iconv
  if (width_ == Width::Single) {
    if (const SingleTable* known = KnownTable(charset, visible)) {
      single_ = known->Chars.data();
      asciiSame_ = known->AsciiSame;
      return;
    }
  }
  cd_ = OpenConversion(*set);
  if (cd_ == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    throw HostError(std::string("the C library cannot convert ") + set->Iconv + " to UTF-8 (" + std::strerror(errno) +
                    ")");
  }
  if (width_ == Width::Single) {
    // Every character of these sets is one byte and the sets keep no state,
    // so each byte converts the same wherever it stands.
    auto table = std::make_unique<SingleTable>();
    table->Charset = charset;
    table->Visible = visible;
    Encoded* chars = table->Chars.data();
    for (unsigned b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      chars[b] = Convert(&byte, 1);
      if (chars[b].Len > 4) chars[b].Len = static_cast<uint8_t>(EncodeUtf8(chars[b].Bytes, kReplacement));
    }
    asciiSame_ = true;
    for (unsigned b = 0x20; b < 0x7F; ++b) {
      asciiSame_ = asciiSame_ && chars[b].Len == 1 && static_cast<uint8_t>(chars[b].Bytes[0]) == b;
    }
    table->AsciiSame = asciiSame_;
    single_ = chars;
    std::lock_guard<std::mutex> lock(gTablesMutex);
    gTables.push_back(std::move(table));
  } else {
    double_.assign(0x10000, Encoded{});
  }
}

CharsetDecoder::~CharsetDecoder() {
  if (cd_ != nullptr) CloseConversion(cd_);
}

// The bytes of one character as the platform converts them; what does not
// convert, and whatever follows it, becomes one U+FFFD.
CharsetDecoder::Encoded CharsetDecoder::Convert(const char* bytes, size_t count) {
  char buf[24];
  size_t len = 0;
  if (!ConvertOne(cd_, bytes, count < 2 ? count : 2, buf, &len)) len += EncodeUtf8(buf + len, kReplacement);
  Encoded e{};
  std::string shown;
  if (visible_) {
    txbase::AppendVisible(shown, std::string_view(buf, len));
  } else {
    shown.assign(buf, len);
  }
  if (shown.size() > sizeof e.Bytes) shown = "\xEF\xBF\xBD";  // U+FFFD
  e.Len = static_cast<uint8_t>(shown.size());
  std::memcpy(e.Bytes, shown.data(), shown.size());
  return e;
}

void CharsetDecoder::AppendReplacement() {
  char* p = out_.Reserve(4);
  out_.Commit(p + EncodeUtf8(p, kReplacement));
}

void CharsetDecoder::PutUtf16(uint32_t unit) {
  char buf[8];
  size_t n = 0;
  if (highSurrogate_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      n = EncodeUtf8(buf, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      highSurrogate_ = 0;
      out_.Append(buf, n);
      return;
    }
    n = EncodeUtf8(buf, kReplacement);  // a first half without its second
    highSurrogate_ = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    highSurrogate_ = unit;
  } else {
    n += EncodeUtf8(buf + n, visible_ ? VisibleCodePoint(unit) : unit);  // a lone second half becomes U+FFFD
  }
  out_.Append(buf, n);
}

void CharsetDecoder::PutDouble(uint32_t ch) {
  Encoded& e = double_[ch];
  if (e.Len == 0) {
    const char bytes[2] = {static_cast<char>(ch >> 8), static_cast<char>(ch & 0xFF)};
    e = ch > 0xFF ? Convert(bytes, 2) : Convert(bytes + 1, 1);
  }
  out_.Append(e.Bytes, e.Len);
}

void CharsetDecoder::Put(uint32_t ch) {
  switch (width_) {
    case Width::Single:
      if (ch > 0xFF) {
        AppendReplacement();
      } else {
        out_.Append(single_[ch].Bytes, single_[ch].Len);
      }
      return;
    case Width::Double:
      if (ch > 0xFFFF) {
        AppendReplacement();
      } else {
        PutDouble(ch);
      }
      return;
    case Width::Utf16:
      PutUtf16(ch > 0xFFFF ? kReplacement : ch);
      return;
  }
}

#if TXBASE_SSE2
// Sixteen characters at a time while all of them are printable ASCII, which
// the single-byte sets convert to themselves: answers how many were copied.
[[gnu::target("sse2")]] static size_t CopyPrintableAscii(const uint16_t* chars, size_t count, char* out) {
  const __m128i low = _mm_set1_epi16(0x1F);
  const __m128i high = _mm_set1_epi16(0x7F);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i + 8));
    // Signed compares: a code from 0x8000 up is negative, so it fails too.
    const __m128i ok = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(a, low), _mm_cmplt_epi16(a, high)),
                                     _mm_and_si128(_mm_cmpgt_epi16(b, low), _mm_cmplt_epi16(b, high)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
  return i;
}
#endif

void CharsetDecoder::Put(const uint16_t* chars, size_t count) {
  if (width_ != Width::Single) {
    for (size_t i = 0; i < count; ++i) Put(chars[i]);
    return;
  }
  // A single-byte character is at most three bytes of UTF-8.
  char* p = out_.Reserve(4 * count + 16);
  size_t i = 0;
  while (i < count) {
#if TXBASE_SSE2
    if (asciiSame_ && count - i >= 16 && txbase::HaveSse2()) {
      const size_t n = CopyPrintableAscii(chars + i, count - i, p);
      i += n;
      p += n;
    }
#endif
    // The next sixteen characters one by one (or the rest).
    const size_t end = count - i < 16 ? count : i + 16;
    for (; i < end; ++i) {
      const uint16_t ch = chars[i];
      if (ch > 0xFF) {
        p += EncodeUtf8(p, kReplacement);
        continue;
      }
      const Encoded& e = single_[ch];
      std::memcpy(p, e.Bytes, 4);
      p += e.Len;
    }
  }
  out_.Commit(p);
}

std::string_view CharsetDecoder::Pending(bool final) {
  if (final && highSurrogate_ != 0) {
    highSurrogate_ = 0;
    AppendReplacement();
  }
  return out_.View();
}

void CharsetDecoder::Flush(std::string& out, bool final) {
  out += Pending(final);
  out_.Clear();
}

std::string CharsetDecoder::Decode(const std::vector<uint32_t>& chars) {
  for (uint32_t ch : chars) Put(ch);
  std::string out;
  Flush(out);
  return out;
}

}  // namespace txhost
