// The HTML of a mail made safe to show in a page: read by ParseHtml and
// written anew from an allow-list of elements and attributes, so that
// nothing can run (no script, no event handler, no javascript: link, no
// plugin, no frame, no form), load (no remote picture unless asked for, no
// CSS url(), no @import, no link or base element) or leave the frame but a
// link the reader follows (http, https and mailto only, opened apart from
// the page). What it keeps is text and layout: headings, paragraphs,
// lists, tables with their layout attributes, quotations, preformatted text,
// inline markup, links, pictures, and the style properties of
// css_sanitize.h, in style attributes and in the mail's own style sheets.
//
// The result is a fragment for the body of a document of its own, meant for
// <iframe sandbox srcdoc="..."> (FrameDocument writes that document; the
// caller escapes it for the attribute).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace txview {

// The most a sanitized fragment holds (pictures included), unless the
// caller sets another bound.
constexpr size_t kMaxSanitizedBytes = 64u << 20;
// Elements within elements written; a deeper one is written as its content.
constexpr size_t kMaxSanitizedNesting = 256;

// The picture a cid: URL names, given its Content-ID (percent-decoded,
// without angle brackets): a data:image/TYPE;base64,... URI (TYPE png, jpeg,
// gif, webp or bmp), or empty for none. Asked once for each Content-ID.
using PictureLookup = std::function<std::string(std::string_view contentId)>;

struct SanitizeOptions {
  PictureLookup Pictures;     // null: every cid: picture stands as its alternative text
  bool RemoteImages = false;  // http and https pictures load; else a placeholder stands for each
  size_t MaxBytes = kMaxSanitizedBytes;
};

// The class of the element that stands for a remote picture not loaded
// (a span holding the picture's alternative text, or its host when it has
// none, titled "picture from HOST, not loaded"; sized as the picture was,
// when the mail gave its size in attributes).
inline constexpr char kRemotePictureClass[] = "txview-remote-picture";

struct SanitizedHtml {
  std::string Html;                      // the fragment: the body's content, then a style element if the mail had style sheets
  std::vector<std::string> Notes;        // what was cut, one line each, as txview shows its notes ("[...]")
  std::vector<std::string> RemoteHosts;  // the hosts of remote pictures, each once, in the order met
  size_t RemotePictures = 0;             // remote pictures (and table backgrounds), loaded or not
};

// The fragment for utf8, the text of an HTML part in UTF-8 (HtmlToUtf8
// gives it from the part's bytes; ill-formed sequences are read as U+FFFD).
SanitizedHtml SanitizeHtml(std::string_view utf8, const SanitizeOptions& options);

// The document for the frame's srcdoc: its own content security policy (no
// script, no connection, no frame, no form; pictures from data: only, or
// also from http and https with remoteImages), the style of the
// placeholders, and the fragment as its body.
std::string FrameDocument(const SanitizedHtml& html, bool remoteImages);
// The same document in pieces, for a fragment too large to copy: the head,
// the fragment, the tail.
std::string FrameDocumentHead(bool remoteImages);
inline constexpr char kFrameDocumentTail[] = "\n</body>\n</html>\n";

}  // namespace txview
