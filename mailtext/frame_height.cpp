// The frame's height: text lines by HtmlToText, pictures by their sizes.
#include "mailtext/frame_height.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mailtext/html_parse.h"
#include "mailtext/html_to_text.h"
#include "mailtext/transfer_decode.h"

namespace txview {
namespace {

// A browser's default text in a mail: 16 px, about 7.5 px a character and
// 1.25 times its size a line.
constexpr size_t kCharPx = 8;
constexpr size_t kLinePx = 20;
constexpr size_t kMarginPx = 16;     // the body's margins
constexpr size_t kUnknownPx = 150;   // a picture of no known size
constexpr size_t kMaxPx = 60000;     // past this the frame scrolls
constexpr size_t kMinPx = 48;
// The bytes of a data: URI read for a picture's size: enough for a JPEG's
// frame header behind its metadata.
constexpr size_t kSizeBytes = 96 * 1024;

uint32_t Big16(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}

// A length in CSS pixels ("120", "120px"), or 0.
size_t Pixels(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  size_t n = 0, i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 100000; ++i) n = n * 10 + static_cast<size_t>(v[i] - '0');
  if (i == 0) return 0;
  v.remove_prefix(i);
  while (!v.empty() && v.front() == '.') {
    v.remove_prefix(1);
    while (!v.empty() && v.front() >= '0' && v.front() <= '9') v.remove_prefix(1);
  }
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v.empty() || v == "px" ? n : 0;
}

// The value of a property in a style attribute as the sanitizer writes it
// ("width: 120px; height: 40px").
std::string_view StyleValue(std::string_view style, std::string_view name) {
  size_t at = 0;
  while (at < style.size()) {
    const size_t end = std::min(style.find(';', at), style.size());
    std::string_view d = style.substr(at, end - at);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    const size_t colon = d.find(':');
    if (colon != std::string_view::npos && d.substr(0, colon) == name) return d.substr(colon + 1);
    at = end + 1;
  }
  return {};
}

// Pictures placed in rows and cells: a cell's pictures stand one above the
// other, a row is as tall as its tallest cell.
class Pictures : public HtmlEvents {
 public:
  explicit Pictures(size_t width) : width_(width) { cells_.push_back(0); }

  size_t Height() const { return cells_.front(); }

  void Open(std::string_view name, const HtmlAttribute* attributes, size_t count) override {
    if (name == "tr") {
      rows_.push_back(0);
    } else if (name == "td" || name == "th") {
      cells_.push_back(0);
    } else if (name == "img") {
      cells_.back() += PictureHeight(attributes, count);
    } else if (name == "span") {
      // The placeholder of a remote picture not loaded, sized as it was.
      std::string_view style;
      for (size_t i = 0; i < count; ++i) {
        if (attributes[i].Name == "style") style = attributes[i].Value;
      }
      cells_.back() += Pixels(StyleValue(style, "height"));
    }
  }

  void Close(std::string_view name) override {
    if ((name == "td" || name == "th") && cells_.size() > 1) {
      const size_t cell = cells_.back();
      cells_.pop_back();
      if (!rows_.empty()) {
        rows_.back() = std::max(rows_.back(), cell);
      } else {
        cells_.back() += cell;
      }
    } else if (name == "tr" && !rows_.empty()) {
      const size_t row = rows_.back();
      rows_.pop_back();
      cells_.back() += row;
    }
  }

  void Text(std::string_view) override {}
  void RawText(std::string_view) override {}

 private:
  size_t PictureHeight(const HtmlAttribute* attributes, size_t count) const {
    size_t w = 0, h = 0;
    std::string_view src;
    for (size_t i = 0; i < count; ++i) {
      const HtmlAttribute& a = attributes[i];
      if (a.Name == "width") w = Pixels(a.Value);
      if (a.Name == "height") h = Pixels(a.Value);
      if (a.Name == "src") src = a.Value;
      if (a.Name == "style") {
        if (const size_t sw = Pixels(StyleValue(a.Value, "width")); sw > 0) w = sw;
        if (const size_t sh = Pixels(StyleValue(a.Value, "height")); sh > 0) h = sh;
      }
    }
    if (h == 0 || w == 0) {
      size_t ow = 0, oh = 0;
      if (OwnSize(src, &ow, &oh) && ow > 0) {
        if (h == 0 && w == 0) {
          w = ow;
          h = oh;
        } else if (h == 0) {
          h = oh * w / ow;
        } else if (oh > 0) {
          w = ow * h / oh;
        }
      }
    }
    if (h == 0) return kUnknownPx;
    // Scaled down to the width, as max-width: 100% does.
    return w > width_ ? h * width_ / w : h;
  }

  static bool OwnSize(std::string_view src, size_t* w, size_t* h) {
    const size_t comma = src.find(',');
    if (src.substr(0, 5) != "data:" || comma == std::string_view::npos) return false;
    std::string bytes;
    const std::string_view text = src.substr(comma + 1, kSizeBytes / 3 * 4);
    DecodeBase64(text.substr(0, text.size() / 4 * 4), bytes);
    return PictureSize(bytes, w, h);
  }

  size_t width_;
  std::vector<size_t> cells_;  // the open cells' heights, the document's first
  std::vector<size_t> rows_;   // the open rows' heights
};

}  // namespace

bool PictureSize(std::string_view b, size_t* width, size_t* height) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR") {
    *width = (Big16(b, 16) << 16) | Big16(b, 18);
    *height = (Big16(b, 20) << 16) | Big16(b, 22);
    return true;
  }
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    *width = static_cast<unsigned char>(b[6]) | (static_cast<size_t>(static_cast<unsigned char>(b[7])) << 8);
    *height = static_cast<unsigned char>(b[8]) | (static_cast<size_t>(static_cast<unsigned char>(b[9])) << 8);
    return true;
  }
  if (b.size() < 4 || b.substr(0, 2) != "\xFF\xD8") return false;
  // A JPEG's segments up to its frame header (SOF0 to SOF15 but DHT, JPG
  // and DAC).
  size_t at = 2;
  while (at + 9 < b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return false;
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      *height = Big16(b, at + 5);
      *width = Big16(b, at + 7);
      return true;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    at += 2 + Big16(b, at + 2);
  }
  return false;
}

size_t EstimateFrameHeight(const std::string& fragment, size_t widthPx) {
  const size_t inner = widthPx > 2 * kMarginPx ? widthPx - 2 * kMarginPx : widthPx;
  Charsets charsets;
  const HtmlText text = HtmlToText(fragment, charsets, "utf-8", {}, std::max<size_t>(inner / kCharPx, 16));
  const size_t lines = static_cast<size_t>(std::count(text.Text.begin(), text.Text.end(), '\n'));
  Pictures pictures(inner);
  HtmlCuts cuts;
  ParseHtml(fragment, pictures, cuts);
  const size_t height = 2 * kMarginPx + lines * kLinePx + pictures.Height();
  return std::clamp(height, kMinPx, kMaxPx);
}

}  // namespace txview
