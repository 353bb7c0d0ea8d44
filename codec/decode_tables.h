// Internal to the filter; a host must not include this header.
// The decode tables: the constant alphabets of uuencode, xxencode and base64,
// their fast forms for the decoders, and the table of a text's own alphabet
// that a "table" directive declares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/scan_state.h"

namespace txf {

using DecodeTableBytes = std::array<uint8_t, kTableSize>;

// Value of a character outside a table's alphabet.
inline constexpr uint8_t kNotInAlphabet = 255;
// Largest count an encoded line can carry (a 6-bit value).
inline constexpr uint8_t kMaxLineCount = 63;

// The table in which the character at position i of alphabet has the value i
// and every other code is outside the alphabet.
constexpr DecodeTableBytes TableFromAlphabet(std::string_view alphabet) {
  DecodeTableBytes table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

inline constexpr std::string_view kUuencodeAlphabet =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view kXxencodeAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(kUuencodeAlphabet.size() == 64 && kXxencodeAlphabet.size() == 64 &&
              kBase64Alphabet.size() == 64);

// The constant decode tables: the 6-bit value of each character code below
// 128, or 255 outside the alphabet.
// Blank to "_", and the grave accent as 0: many encoders write it for a zero
// value, since trailing blanks do not survive every mail path.
inline constexpr DecodeTableBytes kUuencodeTable = [] {
  DecodeTableBytes table = TableFromAlphabet(kUuencodeAlphabet);
  table['`'] = 0;
  return table;
}();
// "+", "-", digits, capitals, small letters.
inline constexpr DecodeTableBytes kXxencodeTable = TableFromAlphabet(kXxencodeAlphabet);
// Capitals, small letters, digits, "+", "/"; "=" is padding, outside the alphabet.
inline constexpr DecodeTableBytes kBase64Table = TableFromAlphabet(kBase64Alphabet);

static_assert(kUuencodeTable[' '] == 0 && kUuencodeTable['`'] == 0 && kUuencodeTable['M'] == 45 &&
              kUuencodeTable['_'] == 63 && kUuencodeTable['a'] == kNotInAlphabet &&
              kUuencodeTable[0] == kNotInAlphabet);
static_assert(kXxencodeTable['+'] == 0 && kXxencodeTable['-'] == 1 && kXxencodeTable['0'] == 2 &&
              kXxencodeTable['A'] == 12 && kXxencodeTable['h'] == 45 && kXxencodeTable['z'] == 63 &&
              kXxencodeTable[' '] == kNotInAlphabet);
static_assert(kBase64Table['A'] == 0 && kBase64Table['a'] == 26 && kBase64Table['0'] == 52 &&
              kBase64Table['+'] == 62 && kBase64Table['/'] == 63 && kBase64Table['='] == kNotInAlphabet &&
              kBase64Table['-'] == kNotInAlphabet);

// The value of a character in a 128-entry table; codes of 128 and above lie
// outside every alphabet.
inline uint8_t TableValue(const uint8_t* table, char ch) {
  const auto code = static_cast<uint8_t>(ch);
  return code < kTableSize ? table[code] : kNotInAlphabet;
}

// One group of four 6-bit values as its three bytes, in 8-bit arithmetic:
// the bits an out-of-alphabet value (255) carries beyond six are shifted out
// or masked, so any value gives some byte and none is rejected.
inline void DecodeGroup(uint8_t x0, uint8_t x1, uint8_t x2, uint8_t x3, uint8_t* out) {
  out[0] = static_cast<uint8_t>((x0 << 2) | ((x1 >> 4) & 0x03));
  out[1] = static_cast<uint8_t>((x1 << 4) | ((x2 >> 2) & 0x0F));
  out[2] = static_cast<uint8_t>((x2 << 6) | (x3 & 0x3F));
}

// The constant tables again over all 256 codes, those from 128 up outside
// the alphabet, so that the decoders look a code up without a test.
using FullTableBytes = std::array<uint8_t, 256>;
constexpr FullTableBytes FullTable(const DecodeTableBytes& table) {
  FullTableBytes full{};
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = i < table.size() ? table[i] : kNotInAlphabet;
  return full;
}
inline constexpr FullTableBytes kFullUuencode = FullTable(kUuencodeTable);
inline constexpr FullTableBytes kFullXxencode = FullTable(kXxencodeTable);
// The full form of table when its bytes are those of a constant table, else null.
const uint8_t* FullTableOf(const uint8_t* table);
// True when each of the count codes is in the alphabet of the constant table
// whose full form is full: sixteen at a time with SSE2.
bool CodesInAlphabet(const uint8_t* full, const uint8_t* codes, unsigned count);

// Groups of four codes (4 x groups at codes) of the constant alphabet whose
// full form is full, all of them in the alphabet, into three bytes each at
// out: exactly 3 x groups bytes. out may be codes itself or lie before them
// (in place).
// Sixteen codes at a time with SSSE3.
void DecodeAlphabetGroups(const uint8_t* full, const uint8_t* codes, unsigned groups, uint8_t* out);
// The same for codes not yet checked, out apart from codes: true when every
// code lies in the alphabet and out holds the bytes; false, with the 3 x
// groups bytes at out of no use, when one does not.
bool DecodeCheckedGroups(const uint8_t* full, const uint8_t* codes, unsigned groups, uint8_t* out);

// The declared-table step: a table equal to a constant one selects its kind;
// any other is loaded into DecodeTable with kFlagsTableLoaded and kind kTable.
void TakeDeclaredTable(ScanState* scan, const uint8_t* table);
// At the start of a block outside MIME mode: loads the constant table for
// EncKind unless a table is loaded already, and marks it loaded.
void LoadBlockTable(ScanState* scan);

}  // namespace txf
