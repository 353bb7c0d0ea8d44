// txview's conversion of mail text to UTF-8 (mailtext/mail_charset.h) beside the
// host's conversion of the filter's characters (host/filter_charset.h) and plain
// iconv, over 4 MiB of Windows-1252, UTF-8 and Shift-JIS text: line by line
// as the view meets it, and in one piece.
#include <iconv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/texts.h"
#include "host/filter_charset.h"
#include "mailtext/mail_charset.h"

namespace {

constexpr size_t kTextBytes = 4u << 20;

// Windows-1252 text: mostly ASCII words with some accented letters, as
// European mail is.
std::string Latin1Text() {
  const std::string noise = txbench::RandomBytes(kTextBytes, 41);
  std::string out;
  for (size_t i = 0; out.size() < kTextBytes; ++i) {
    const auto r = static_cast<uint8_t>(noise[i % noise.size()]);
    if (r < 6) {
      out += static_cast<char>(0xE0 + r);  // à .. æ
    } else if (r < 40) {
      out += ' ';
    } else if (r < 44) {
      out += '\n';
    } else {
      out += static_cast<char>('a' + r % 26);
    }
  }
  return out;
}

std::vector<std::string_view> Lines(const std::string& text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::string_view(text).substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

std::string PlainIconv(iconv_t cd, const std::string& text) {
  std::string out(4 * text.size() + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* o = out.data();
  size_t oLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0 && iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
    ++in;  // a byte that does not convert
    --inLeft;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

txbench::Result Bench(const std::string& name, const std::string& mailName, const std::string& text, bool lines) {
  txview::Charsets charsets;
  txview::TextDecoder* d = charsets.Find(mailName);
  const std::vector<std::string_view> cut = Lines(text);
  std::string out;
  return txbench::Measure(name, static_cast<double>(text.size()), [&] {
    out.clear();
    if (lines) {
      // As the view takes them: each line converted, then handed on.
      for (std::string_view line : cut) out += d->Converted(line);
    } else {
      d->Decode(text, out);
    }
  });
}

txbench::Result BenchIconv(const std::string& name, const char* from, const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", from);
  txbench::Result r = txbench::Measure(name, static_cast<double>(text.size()), [&] { PlainIconv(cd, text); });
  iconv_close(cd);
  return r;
}

// The host's table conversion of the filter's characters, which arrive as
// 16-bit values, line by line as the document hands them on.
txbench::Result BenchHost(const std::string& text) {
  std::vector<uint16_t> chars(text.begin(), text.end());
  for (size_t i = 0; i < text.size(); ++i) chars[i] = static_cast<unsigned char>(text[i]);
  const std::vector<std::string_view> cut = Lines(text);
  txhost::CharsetDecoder decoder(kCharsetAnsi);
  std::string out;
  return txbench::Measure("charset/cp1252-lines-host", static_cast<double>(text.size()), [&] {
    out.clear();
    size_t at = 0;
    for (std::string_view line : cut) {
      decoder.Put(chars.data() + at, line.size());
      decoder.Flush(out);
      at += line.size();
    }
  });
}

// txview's conversion of the same characters, visible, through the set's
// table, line by line as the reader hands them on.
txbench::Result BenchChars(const std::string& text) {
  std::vector<uint16_t> chars(text.size());
  for (size_t i = 0; i < text.size(); ++i) chars[i] = static_cast<unsigned char>(text[i]);
  const std::vector<std::string_view> cut = Lines(text);
  std::unique_ptr<txview::TextDecoder> decoder = txview::TextDecoder::Open("WINDOWS-1252", true);
  std::string out;
  return txbench::Measure("charset/cp1252-lines-chars", static_cast<double>(text.size()), [&] {
    out.clear();
    size_t at = 0;
    for (std::string_view line : cut) {
      size_t from = 0;
      out += decoder->ConvertedChars(chars.data() + at, line.size(), &from);
      at += line.size();
    }
  });
}

const std::string& Latin1() {
  static const std::string text = Latin1Text();
  return text;
}

const std::string& Utf8() {
  static const std::string text = PlainIconv(iconv_open("UTF-8", "WINDOWS-1252"), Latin1());
  return text;
}

const std::string& ShiftJis() {
  static const std::string text = [] {
    std::string t = txbench::MakeText(kTextBytes, kTypeShiftJis, 43);
    for (char& c : t) c = c == '\r' ? ' ' : c;
    return t;
  }();
  return text;
}

const bool kRegistered =
    txbench::Register("charset/cp1252-lines", [] { return Bench("charset/cp1252-lines", "windows-1252", Latin1(), true); }) &&
    txbench::Register("charset/cp1252-whole", [] { return Bench("charset/cp1252-whole", "windows-1252", Latin1(), false); }) &&
    txbench::Register("charset/cp1252-lines-host", [] { return BenchHost(Latin1()); }) &&
    txbench::Register("charset/cp1252-lines-chars", [] { return BenchChars(Latin1()); }) &&
    txbench::Register("charset/cp1252-iconv", [] { return BenchIconv("charset/cp1252-iconv", "WINDOWS-1252", Latin1()); }) &&
    txbench::Register("charset/utf8-lines", [] { return Bench("charset/utf8-lines", "utf-8", Utf8(), true); }) &&
    txbench::Register("charset/utf8-whole", [] { return Bench("charset/utf8-whole", "utf-8", Utf8(), false); }) &&
    txbench::Register("charset/utf8-iconv", [] { return BenchIconv("charset/utf8-iconv", "UTF-8", Utf8()); }) &&
    txbench::Register("charset/sjis-lines", [] { return Bench("charset/sjis-lines", "shift_jis", ShiftJis(), true); }) &&
    txbench::Register("charset/sjis-iconv", [] { return BenchIconv("charset/sjis-iconv", "CP932", ShiftJis()); });

}  // namespace
