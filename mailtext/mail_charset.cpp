// Charset names of mail to converters, and the three ways of conversion:
// the UTF-8 check, the byte table and iconv.
#include "mailtext/mail_charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/sse2.h"
#include "base/utf8.h"
#include "mailtext/ascii.h"


namespace txview {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr uint32_t kReplacementEntry = 0xEFu | 0xBFu << 8 | 0xBDu << 16 | 3u << 24;

struct Alias {
  const char* Name;        // lowered
  const char* Conversion;  // what it is converted as
};

// Names that mail writes for a set that a larger one contains (some as
// Python's email package writes them), and the names of UTF-8: text labelled so is in practice in the larger set, as web
// pages labelled so are read.
constexpr Alias kAliases[] = {
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"unicode-1-1-utf-8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"}, {"unicode11utf8", "UTF-8"},
    {"us-ascii", "WINDOWS-1252"}, {"ascii", "WINDOWS-1252"}, {"ansi_x3.4-1968", "WINDOWS-1252"},
    {"iso646-us", "WINDOWS-1252"}, {"us", "WINDOWS-1252"}, {"iso-8859-1", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"}, {"iso88591", "WINDOWS-1252"}, {"iso_8859-1", "WINDOWS-1252"},
    {"iso_8859-1:1987", "WINDOWS-1252"}, {"latin1", "WINDOWS-1252"}, {"l1", "WINDOWS-1252"},
    {"cp819", "WINDOWS-1252"}, {"ibm819", "WINDOWS-1252"}, {"csisolatin1", "WINDOWS-1252"},
    {"iso-ir-100", "WINDOWS-1252"}, {"x-cp1252", "WINDOWS-1252"},
    {"iso-8859-9", "WINDOWS-1254"}, {"iso8859-9", "WINDOWS-1254"}, {"iso_8859-9", "WINDOWS-1254"},
    {"latin5", "WINDOWS-1254"}, {"l5", "WINDOWS-1254"},
    {"tis-620", "WINDOWS-874"}, {"iso-8859-11", "WINDOWS-874"}, {"dos-874", "WINDOWS-874"},
    {"gb2312", "GB18030"}, {"gb_2312", "GB18030"}, {"gb_2312-80", "GB18030"}, {"gbk", "GB18030"},
    {"x-gbk", "GB18030"}, {"csgb2312", "GB18030"}, {"euc-cn", "GB18030"}, {"chinese", "GB18030"},
    {"cp936", "GB18030"}, {"eucgb2312_cn", "GB18030"},
    {"big5", "BIG5-HKSCS"}, {"cn-big5", "BIG5-HKSCS"}, {"x-x-big5", "BIG5-HKSCS"}, {"csbig5", "BIG5-HKSCS"},
    {"big5_tw", "BIG5-HKSCS"},
    {"shift_jis", "CP932"}, {"shift-jis", "CP932"}, {"sjis", "CP932"}, {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"}, {"csshiftjis", "CP932"}, {"windows-31j", "CP932"}, {"ms932", "CP932"},
    {"euc-kr", "CP949"}, {"ks_c_5601-1987", "CP949"}, {"ks_c_5601-1989", "CP949"}, {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"}, {"korean", "CP949"}, {"cseuckr", "CP949"}, {"windows-949", "CP949"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"x-mac-roman", "MACINTOSH"}, {"mac", "MACINTOSH"},
};

// The characters of charset names: letters, digits and . _ : + - ( ).
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '+' ||
         c == '-' || c == '(' || c == ')';
}

#if TXBASE_SSE2
// How many of the first bytes (in steps of sixteen) are ASCII.
[[gnu::target("sse2")]] size_t AsciiRun(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(v) != 0) break;
  }
  return i;
}

// The same, copying them to o as it goes; with printable, only 0x20 to 0x7E.
[[gnu::target("sse2")]] size_t CopyAscii(const unsigned char* p, size_t n, char* o, bool printable) {
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed: the bytes from 0x80 on are below 0x20 as well.
    const __m128i out = printable ? _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del)) : v;
    if (_mm_movemask_epi8(out) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
  }
  return i;
}
// Characters, sixteen at a time, to their bytes while they are ASCII
// (printable ASCII with printable); answers how many, the ASCII ones at the
// start of the sixteen where others stand among them too. It writes sixteen
// bytes past what it answers at most.
[[gnu::target("sse2")]] inline size_t CopyAsciiChars(const uint16_t* p, size_t n, char* o, bool printable) {
  const __m128i low = _mm_set1_epi16(printable ? 0x1F : -1);
  const __m128i high = _mm_set1_epi16(printable ? 0x7F : 0x80);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
    // Signed: characters from 0x8000 on are below the low bound.
    const __m128i inA = _mm_and_si128(_mm_cmpgt_epi16(a, low), _mm_cmplt_epi16(a, high));
    const __m128i inB = _mm_and_si128(_mm_cmpgt_epi16(b, low), _mm_cmplt_epi16(b, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(a, b));
    const auto in = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(inA, inB)));
    if (in != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~in));
  }
  return i;
}

// Characters of a single-byte set through its table (see
// TextDecoder::ConvertedChars), runs of ASCII sixteen at a time; answers
// where the output ends, and how far they go from *at on.
[[gnu::target("sse2")]] char* CharsThroughTableSse2(const uint16_t* chars, size_t count, const uint32_t* table,
                                                    bool printable, char* o, size_t* at, size_t* first,
                                                    uint16_t* seen) {
  // In locals, which the stores through o cannot touch.
  size_t i = *at;
  size_t from = *first;
  uint16_t all = *seen;
  while (count - i >= 16) {
    const size_t run = CopyAsciiChars(chars + i, count - i, o, printable);
    o += run;
    i += run;
    if (count - i < 16) break;
    if (from == std::string_view::npos) from = i;
    const uint16_t c = chars[i++];
    all |= c;
    const uint32_t e = table[c & 0xFF];
    std::memcpy(o, &e, 4);
    o += e >> 24;
  }
  *at = i;
  *first = from;
  *seen = all;
  return o;
}
#else
size_t AsciiRun(const unsigned char*, size_t) { return 0; }
size_t CopyAscii(const unsigned char*, size_t, char*, bool) { return 0; }
char* CharsThroughTableSse2(const uint16_t*, size_t, const uint32_t*, bool, char* o, size_t*, size_t*, uint16_t*) {
  return o;
}
#endif

// Copies the ASCII bytes (printable ones only, with printable) from p[i] on,
// sixteen at a time, to o; advances both.
inline void CopyAsciiRun(const unsigned char* p, size_t n, size_t& i, char*& o, bool printable = false) {
  if (n - i < 16) return;
  const size_t run = CopyAscii(p + i, n - i, o, printable);
  o += run;
  i += run;
}

// One UTF-8 sequence at p: its length when Valid, else the length of its
// maximal ill-formed part (Cut: it reaches the end of the bytes and could go
// on in more of them).
struct Sequence {
  size_t Length;
  bool Valid;
  bool Cut;
};

inline Sequence ScanSequence(const unsigned char* p, size_t n) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {1, true, false};
  size_t need;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false, false};
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= n) return {i, false, true};
    if (p[i] < low || p[i] > high) return {i, false, false};
    low = 0x80;
    high = 0xBF;
  }
  return {need + 1, true, false};
}

// Room for more bytes at the end of out; answers where to write. Shrink
// with out.resize once written.
char* Extend(std::string& out, size_t more) {
  const size_t used = out.size();
  // (Twice what is used, for appends one after the other; no more than
  // what is asked for a first large one.)
  if (out.capacity() < used + more) out.reserve(std::max(used + more, 2 * used));
  out.resize(used + more);
  return out.data() + used;
}

iconv_t Handle(void* cd) { return static_cast<iconv_t>(cd); }

}  // namespace

std::string ConversionName(std::string_view mailName) {
  while (!mailName.empty() && (mailName.front() == ' ' || mailName.front() == '\t' || mailName.front() == '"')) {
    mailName.remove_prefix(1);
  }
  while (!mailName.empty() && (mailName.back() == ' ' || mailName.back() == '\t' || mailName.back() == '"')) {
    mailName.remove_suffix(1);
  }
  if (mailName.empty() || mailName.size() > kMaxCharsetName) return {};
  std::string lowered;
  for (char c : mailName) {
    const char l = AsciiLower(c);
    if (!NameChar(l)) return {};
    lowered += l;
  }
  for (const Alias& a : kAliases) {
    if (lowered == a.Name) return a.Conversion;
  }
  return std::string(mailName);
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const bool sse2 = txbase::HaveSse2();
  size_t i = 0;
  while (i < n) {
    if (sse2 && n - i >= 16) i += AsciiRun(p + i, n - i);
    // Up to sixteen bytes one sequence at a time (or the rest).
    const size_t stop = n - i < 16 ? n : i + 16;
    while (i < stop) {
      if (p[i] < 0x80) {
        ++i;
        continue;
      }
      const Sequence s = ScanSequence(p + i, n - i);
      if (!s.Valid) return false;
      i += s.Length;
    }
  }
  return true;
}

bool IsUtf8Text(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return IsValidUtf8(bytes);
  }
  return false;
}

namespace {

// The checked copy of UTF-8 at o, which has room for 3 n bytes; answers the
// end of what was written. With visible, control characters are shown as
// txbase::VisibleText shows them.
char* ValidUtf8Into(const unsigned char* p, size_t n, char* o, bool visible = false) {
  const bool sse2 = txbase::HaveSse2();
  size_t i = 0;
  while (i < n) {
    if (sse2) CopyAsciiRun(p, n, i, o, visible);
    const size_t stop = n - i < 16 ? n : i + 16;
    while (i < stop) {
      if (p[i] < 0x80 && (!visible || (p[i] >= 0x20 && p[i] < 0x7F))) {
        *o++ = static_cast<char>(p[i++]);
        continue;
      }
      // The common letters of two and three bytes, checked without a
      // sequence scan: no C1 control, nothing overlong, no surrogate.
      const unsigned char c = p[i];
      if (c >= 0xC3 && c <= 0xDF && n - i >= 2 && (p[i + 1] & 0xC0) == 0x80) {
        std::memcpy(o, p + i, 2);
        o += 2;
        i += 2;
        continue;
      }
      if (c >= 0xE1 && c <= 0xEF && c != 0xED && n - i >= 3 && (p[i + 1] & 0xC0) == 0x80 &&
          (p[i + 2] & 0xC0) == 0x80) {
        std::memcpy(o, p + i, 3);
        o += 3;
        i += 3;
        continue;
      }
      const Sequence s = ScanSequence(p + i, n - i);
      if (s.Valid && visible && (s.Length == 1 || (s.Length == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0))) {
        // A control character.
        const uint32_t cp = txbase::VisibleCodePoint(s.Length == 1 ? p[i] : p[i + 1]);
        if (cp < 0x80) {
          *o++ = static_cast<char>(cp);
        } else {
          *o++ = static_cast<char>(0xE0 | cp >> 12);
          *o++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
          *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
      } else if (s.Valid) {
        for (size_t k = 0; k < s.Length; ++k) *o++ = static_cast<char>(p[i + k]);
      } else {
        std::memcpy(o, kReplacement, 3);
        o += 3;
      }
      i += s.Length;
    }
  }
  return o;
}

// A table entry (UTF-8 in the low three bytes, the length in the high one)
// as a visible decoder gives it.
uint32_t VisibleEntry(uint32_t e) {
  const auto b0 = static_cast<unsigned char>(e);
  const auto b1 = static_cast<unsigned char>(e >> 8);
  const uint32_t len = e >> 24;
  uint32_t cp = 0;
  if (len == 1) {
    cp = b0;
  } else if (len == 2) {
    cp = (b0 & 0x1Fu) << 6 | (b1 & 0x3Fu);
  } else {
    return e;  // three bytes: no control character
  }
  const uint32_t shown = txbase::VisibleCodePoint(cp);
  if (shown == cp) return e;
  if (shown < 0x80) return shown | 1u << 24;
  return (0xE0u | shown >> 12) | (0x80u | (shown >> 6 & 0x3F)) << 8 | (0x80u | (shown & 0x3F)) << 16 | 3u << 24;
}

}  // namespace

namespace {

void AppendCheckedUtf8(std::string_view bytes, std::string& out, bool visible) {
  // An ill-formed byte becomes three.
  const size_t room = 3 * bytes.size();
  char* o = Extend(out, room);
  char* end = ValidUtf8Into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), o, visible);
  out.resize(out.size() - room + static_cast<size_t>(end - o));
}

}  // namespace

void AppendValidUtf8(std::string_view bytes, std::string& out) { AppendCheckedUtf8(bytes, out, false); }

namespace {

// The tables of the single-byte sets, made once in the process for each
// conversion name (and visibility) and only read after: a message costs a
// copy of one, not a conversion of every byte.
struct SetTable {
  std::string Name;
  bool Visible;
  std::array<uint32_t, 256> Entries;
  bool AsciiSame;
};
std::mutex gTablesMutex;
std::vector<std::unique_ptr<const SetTable>> gTables;

const SetTable* KnownTable(const std::string& name, bool visible) {
  std::lock_guard<std::mutex> lock(gTablesMutex);
  for (const auto& t : gTables) {
    if (t->Visible == visible && t->Name == name) return t.get();
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TextDecoder> TextDecoder::Open(const std::string& conversionName, bool visible) {
  if (conversionName.empty()) return nullptr;
  if (conversionName == "UTF-8") {
    return std::unique_ptr<TextDecoder>(new TextDecoder(conversionName, Method::kUtf8, visible));
  }
  if (const SetTable* known = KnownTable(conversionName, visible)) {
    std::unique_ptr<TextDecoder> d(new TextDecoder(conversionName, Method::kTable, visible));
    d->table_ = known->Entries.data();
    d->asciiSame_ = known->AsciiSame;
    return d;
  }
  iconv_t cd = iconv_open("UTF-8", conversionName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A set the C library knows that it cannot open for want of memory is no
    // unknown set.
    if (errno == ENOMEM) throw std::bad_alloc();
    return nullptr;
  }
  std::unique_ptr<TextDecoder> d(new TextDecoder(conversionName, Method::kTable, visible));
  d->cd_ = cd;
  auto table = std::make_unique<SetTable>();
  uint32_t* entries = table->Entries.data();
  // A set whose every byte converts alone, to one character, with no state
  // left behind, is a single-byte set: each byte then converts the same
  // wherever it stands, and the table is exact.
  for (unsigned b = 0; b < 256 && d->method_ == Method::kTable; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* inPtr = &in;
    size_t inLeft = 1;
    char buf[16];
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t rc = iconv(cd, &inPtr, &inLeft, &o, &oLeft);
    const size_t len = static_cast<size_t>(o - buf);
    if (rc == static_cast<size_t>(-1) && errno == EILSEQ) {
      entries[b] = kReplacementEntry;
    } else if (rc == static_cast<size_t>(-1) || inLeft != 0 || len == 0 || len > 3) {
      d->method_ = Method::kIconv;
    } else {
      // One character: len bytes of one code point (a second one would need
      // a lead byte of its own, which the length test above cannot tell, so
      // it is checked).
      const auto lead = static_cast<unsigned char>(buf[0]);
      const size_t expect = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
      if (expect != len) {
        d->method_ = Method::kIconv;
        break;
      }
      uint32_t e = static_cast<uint32_t>(len) << 24;
      for (size_t k = 0; k < len; ++k) e |= static_cast<uint32_t>(static_cast<unsigned char>(buf[k])) << (8 * k);
      entries[b] = e;
    }
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (d->method_ == Method::kTable) {
    if (visible) {
      for (uint32_t& e : table->Entries) e = VisibleEntry(e);
    }
    d->asciiSame_ = true;
    for (unsigned b = visible ? 0x20 : 0; b < (visible ? 0x7Fu : 0x80u); ++b) {
      d->asciiSame_ = d->asciiSame_ && entries[b] == (b | 1u << 24);
    }
    // The table is all it needs now, and all the next decoder of the set will.
    iconv_close(Handle(d->cd_));
    d->cd_ = nullptr;
    table->Name = conversionName;
    table->Visible = visible;
    table->AsciiSame = d->asciiSame_;
    d->table_ = entries;
    std::lock_guard<std::mutex> lock(gTablesMutex);
    gTables.push_back(std::move(table));
  }
  return d;
}

TextDecoder::~TextDecoder() {
  if (cd_ != nullptr) iconv_close(Handle(cd_));
}

void TextDecoder::Reset() {
  waiting_.clear();
  if (cd_ != nullptr) iconv(Handle(cd_), nullptr, nullptr, nullptr, nullptr);
}

void TextDecoder::Decode(std::string_view bytes, std::string& out, bool final) {
  switch (method_) {
    case Method::kUtf8:
      DecodeUtf8(bytes, out, final);
      return;
    case Method::kTable:
      DecodeTable(bytes, out);
      return;
    case Method::kIconv:
      if (!visible_) {
        DecodeIconv(bytes, out, final);
        return;
      }
      spill_.clear();
      DecodeIconv(bytes, spill_, final);
      txbase::AppendVisible(out, spill_);
      return;
  }
}

void TextDecoder::DecodeUtf8(std::string_view bytes, std::string& out, bool final) {
  if (!waiting_.empty()) {
    // The cut character, completed by the first of these bytes or found
    // ill-formed. Its waiting bytes are a valid start, so the sequence takes
    // all of them.
    char buf[4];
    const size_t w = waiting_.size();
    std::memcpy(buf, waiting_.data(), w);
    const size_t take = bytes.size() < 4 - w ? bytes.size() : 4 - w;
    if (take > 0) std::memcpy(buf + w, bytes.data(), take);
    const Sequence s = ScanSequence(reinterpret_cast<const unsigned char*>(buf), w + take);
    if (s.Cut) {
      // Still cut: all of bytes were taken.
      if (final) {
        out += kReplacement;
        waiting_.clear();
      } else {
        waiting_.append(bytes);
      }
      return;
    }
    AppendCheckedUtf8(std::string_view(buf, s.Length), out, visible_);
    bytes.remove_prefix(s.Length - w);
    waiting_.clear();
  }
  if (!final) {
    // A sequence cut at the end waits (at most three bytes).
    size_t start = bytes.size() > 3 ? bytes.size() - 3 : 0;
    for (size_t i = bytes.size(); i > start; --i) {
      const auto b = static_cast<unsigned char>(bytes[i - 1]);
      if (b < 0x80) break;
      if (b >= 0xC0) {
        const Sequence s = ScanSequence(reinterpret_cast<const unsigned char*>(bytes.data()) + i - 1,
                                        bytes.size() - (i - 1));
        if (s.Cut) {
          waiting_.assign(bytes.substr(i - 1));
          bytes = bytes.substr(0, i - 1);
        }
        break;
      }
    }
  }
  AppendCheckedUtf8(bytes, out, visible_);
}

char* TextDecoder::TableInto(const unsigned char* p, size_t n, char* o) const {
  const bool fast = asciiSame_ && txbase::HaveSse2();
  size_t i = 0;
  while (i < n) {
    if (fast) CopyAsciiRun(p, n, i, o, visible_);
    // Up to sixteen bytes from the table (or the rest).
    const size_t end = n - i < 16 ? n : i + 16;
    for (; i < end; ++i) {
      const uint32_t e = table_[p[i]];
      std::memcpy(o, &e, 4);
      o += e >> 24;
    }
  }
  return o;
}

void TextDecoder::DecodeTable(std::string_view bytes, std::string& out) const {
  // Each byte gives at most three; the last store writes four.
  const size_t room = 3 * bytes.size() + 1;
  char* o = Extend(out, room);
  char* end = TableInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), o);
  out.resize(out.size() - room + static_cast<size_t>(end - o));
}

std::string_view TextDecoder::Converted(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t room = 3 * bytes.size() + 1;
  if (method_ == Method::kIconv || (method_ == Method::kUtf8 && !waiting_.empty())) {
    converted_.clear();
    Decode(bytes, converted_, true);
    return converted_;
  }
  if (room > bufferSize_) {
    bufferSize_ = 2 * room;
    buffer_ = std::make_unique<char[]>(bufferSize_);
  }
  char* end = method_ == Method::kTable ? TableInto(p, bytes.size(), buffer_.get())
                                        : ValidUtf8Into(p, bytes.size(), buffer_.get(), visible_);
  return {buffer_.get(), static_cast<size_t>(end - buffer_.get())};
}

std::string_view TextDecoder::ConvertedChars(const uint16_t* chars, size_t count, size_t* tableAt) {
  const size_t room = 3 * count + 16;
  if (room > bufferSize_) {
    bufferSize_ = 2 * room;
    buffer_ = std::make_unique<char[]>(bufferSize_);
  }
  char* const start = buffer_.get();
  return {start, static_cast<size_t>(CharsInto(chars, count, start, tableAt) - start)};
}

char* TextDecoder::CharsInto(const uint16_t* chars, size_t count, char* out, size_t* tableAt) const {
  char* o = out;
  uint16_t seen = 0;  // the characters from the table ORed: one above 0xFF shows in it
  size_t i = 0;
  size_t first = std::string_view::npos;
  if (asciiSame_ && txbase::HaveSse2()) o = CharsThroughTableSse2(chars, count, table_, visible_, o, &i, &first, &seen);
  if (first == std::string_view::npos && i < count) first = i;
  for (; i < count; ++i) {
    const uint16_t c = chars[i];
    seen |= c;
    const uint32_t e = table_[c & 0xFF];
    std::memcpy(o, &e, 4);
    o += e >> 24;
  }
  *tableAt = first;
  if (seen > 0xFF) {
    // No character of a single-byte set: U+FFFD each.
    o = out;
    for (i = 0; i < count; ++i) {
      const uint32_t e = chars[i] <= 0xFF ? table_[chars[i]] : kReplacementEntry;
      std::memcpy(o, &e, 4);
      o += e >> 24;
    }
  }
  return o;
}

void TextDecoder::DecodeIconv(std::string_view bytes, std::string& out, bool final) {
  std::string joined;
  if (!waiting_.empty()) {
    joined = waiting_ + std::string(bytes);
    waiting_.clear();
    bytes = joined;
  }
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t room = 4 * inLeft + 16;
  size_t used = out.size();
  out.resize(used + room);
  for (;;) {
    char* o = out.data() + used;
    size_t oLeft = out.size() - used;
    const size_t rc = inLeft > 0 ? iconv(Handle(cd_), &in, &inLeft, &o, &oLeft) : 0;
    const int error = errno;
    used = static_cast<size_t>(o - out.data());
    if (rc != static_cast<size_t>(-1)) break;
    if (error == E2BIG) {
      out.resize(out.size() + 4 * inLeft + 16);
      continue;
    }
    if (error == EINVAL && !final) {
      // A character cut at the end: its bytes wait for the next call.
      waiting_.assign(in, inLeft);
      inLeft = 0;
      break;
    }
    // A byte that does not convert (or a cut character at the very end).
    if (out.size() - used < 3) out.resize(used + 3 + 4 * inLeft + 16);
    std::memcpy(out.data() + used, kReplacement, 3);
    used += 3;
    if (error == EINVAL) {
      inLeft = 0;
      break;
    }
    ++in;
    --inLeft;
  }
  if (final) {
    // The shift state goes back to its start (for a UTF-8 target this writes
    // nothing).
    if (out.size() - used < 16) out.resize(used + 16);
    char* o = out.data() + used;
    size_t oLeft = out.size() - used;
    iconv(Handle(cd_), nullptr, nullptr, &o, &oLeft);
    used = static_cast<size_t>(o - out.data());
  }
  out.resize(used);
}

TextDecoder* Charsets::Find(std::string_view mailName) {
  // The names remembered: a mail may name any number of charsets, but only
  // those iconv knows take a decoder, and so many are a bound.
  constexpr size_t kRemembered = 1024;
  std::string key;
  for (char c : mailName) key += AsciiLower(c);
  if (auto it = byMailName_.find(key); it != byMailName_.end()) return it->second;
  const std::string conversion = ConversionName(mailName);
  TextDecoder* decoder = nullptr;
  if (!conversion.empty()) {
    std::string conversionKey;
    for (char c : conversion) conversionKey += AsciiLower(c);
    auto it = byConversionName_.find(conversionKey);
    if (it != byConversionName_.end()) {
      decoder = it->second.get();
    } else if (std::unique_ptr<TextDecoder> opened = TextDecoder::Open(conversion, visible_)) {
      decoder = byConversionName_.emplace(conversionKey, std::move(opened)).first->second.get();
    }
  }
  if (byMailName_.size() < kRemembered) byMailName_.emplace(std::move(key), decoder);
  return decoder;
}

bool Charsets::Decode(std::string_view mailName, std::string_view bytes, std::string& out) {
  TextDecoder* d = Find(mailName);
  if (d == nullptr) return false;
  d->Decode(bytes, out, true);
  return true;
}

}  // namespace txview
