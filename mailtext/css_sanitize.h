// The CSS of a mail kept to what lays its text out: declarations of an
// allow-list of properties (colours, fonts, text, boxes, borders, tables,
// lists, sizes) whose values are made of keywords, numbers, colours,
// strings and the functions rgb(), rgba(), hsl(), hsla() and calc() only,
// so that nothing in them can load (url(), image-set(), @import), run
// (expression(), behavior, -moz-binding, javascript:) or be hidden by an
// escape (no backslash passes). What is kept is written anew from what was
// read, never copied as it stood.
#pragma once

#include <string>
#include <string_view>

namespace txview {

// The declarations of a style attribute that are kept, as
// "name: value; name: value"; empty when none is.
std::string SanitizeStyle(std::string_view css);

// A style sheet (the content of a style element), rule by rule: rules whose
// selectors are plain (names, classes, ids, attributes, pseudo-classes,
// combinators) with their kept declarations, and @media blocks of such
// rules; every other at-rule (@import, @font-face, @charset, @namespace,
// @page, @keyframes, @supports, ...) is left out with its block. The result
// holds no '<' (it is the content of a style element as it is written) and
// no backslash.
std::string SanitizeStyleSheet(std::string_view css);

// Whether a CSS property is one SanitizeStyle keeps.
bool IsAllowedCssProperty(std::string_view name);

}  // namespace txview
