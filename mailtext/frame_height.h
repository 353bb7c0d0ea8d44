// How tall a mail's HTML stands in a frame of a given width, estimated
// without a browser: a page without script cannot ask the frame's document
// its height, so the frame is given the height this estimate says (and
// scrolls where it falls short). The estimate lays the sanitized fragment
// out roughly as a browser does: blocks one above the other with their
// margins, text as lines of its font size at an average width of its
// characters, pictures at the size their attributes or style give (or their
// own, from a PNG, GIF or JPEG data: URI) scaled to the width, tables as
// rows as tall as their tallest cell, the cells sharing the table's width.
// Style sheets are not read; style attributes are, for sizes, fonts and
// display: none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace txview {

// The frame's height for a sanitized fragment (SanitizeHtml) in a frame
// widthPx wide, in CSS pixels; at most kMaxFrameHeight.
size_t EstimateFrameHeight(const std::string& fragment, size_t widthPx);
// The same for count widths at once, from one reading of the fragment.
void EstimateFrameHeights(const std::string& fragment, const size_t* widths, size_t* heights, size_t count);
constexpr size_t kMaxFrameHeight = 60000;

// The size of a PNG, GIF or JPEG picture from its first bytes; false when
// they tell none.
bool PictureSize(std::string_view bytes, size_t* width, size_t* height);

}  // namespace txview
