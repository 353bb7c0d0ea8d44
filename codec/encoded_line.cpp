// Encoded lines of uuencoded, xxencoded and declared-alphabet blocks: the
// expected line lengths, the classification of a line and its decoding in
// place.
#include "codec/encoded_line.h"

#include <cstring>

#include "codec/decode_tables.h"

namespace txf {
namespace {

constexpr uint16_t kPadded = 1;
constexpr uint16_t kUnpadded = 0;
// Longer than any line a valid count gives (85): a count outside the
// alphabet (255) then expects length 0, which no line with a first character has.
constexpr uint16_t kLongestEncodedLine = 88;
// Groups and characters a line of the largest count needs.
constexpr unsigned kMaxGroups = (kMaxLineCount + 2u) / 3u;
constexpr unsigned kMaxGroupChars = 1 + 4 * kMaxGroups;

bool IsPrintable(uint8_t code) { return code >= 0x20 && code <= 0x7E; }

// What one line's tests learn about its alphabet, so that classifying and
// then decoding it look at the table and at the codes once.
struct AlphabetMemo {
  const uint8_t* Table = nullptr;  // the table asked about
  const uint8_t* Full = nullptr;   // its full form, null for no constant table
  int Whole = -1;                  // every code of the line in the alphabet; -1 not asked yet

  AlphabetMemo() = default;
  // The full form of table found beforehand (FullTableOf(table)).
  AlphabetMemo(const uint8_t* table, const uint8_t* full) : Table(table), Full(full) {}

  const uint8_t* FullOf(const uint8_t* table) {
    if (table != Table) {
      Table = table;
      Full = FullTableOf(table);
      Whole = -1;
    }
    return Full;
  }
};

// TableValue without a branch: a code past the table gives kNotInAlphabet.
inline uint8_t ValueOf(const uint8_t* table, uint8_t code) {
  return static_cast<uint8_t>(table[code & 0x7F] | static_cast<uint8_t>(-(code >> 7)));
}

}  // namespace

uint16_t EncodedLineLength(uint16_t count, uint16_t padded) {
  // 16-bit arithmetic throughout, as the record widths are.
  uint16_t length;
  if (padded) {
    const uint16_t groups = static_cast<uint16_t>(static_cast<uint16_t>(count + 2) / 3);
    length = static_cast<uint16_t>(4 * groups + 1);
  } else {
    const uint16_t bits = static_cast<uint16_t>(4 * count + 2);
    length = static_cast<uint16_t>(bits / 3 + 1);
  }
  return length > kLongestEncodedLine ? 0 : length;
}

namespace {

uint16_t InAlphabetMemo(const uint8_t* text, uint16_t length, const uint8_t* table, AlphabetMemo& memo) {
  // The last character is left out: encoders disagree on what fills the end
  // of the final group, and some add a check character there.
  const unsigned checked = length > 0 ? length - 1u : 0u;
  // The constant alphabets are ranges of codes, tested sixteen at a time; a
  // line whole in the alphabet answers the decoder's question as well.
  if (const uint8_t* full = memo.FullOf(table)) {
    if (memo.Whole < 0) memo.Whole = CodesInAlphabet(full, text, length) ? 1 : 0;
    return memo.Whole == 1 || CodesInAlphabet(full, text, checked) ? 1 : 0;
  }
  unsigned i = 0;
  // Without a branch per character: a value of the alphabet is below 64, so
  // bit 7 of the OR of all values (and of the codes themselves, for those
  // past the table) is set exactly when some character is outside it.
  unsigned acc = 0;
  for (; i + 4 <= checked; i += 4) {
    acc |= table[text[i] & 0x7F] | text[i];
    acc |= table[text[i + 1] & 0x7F] | text[i + 1];
    acc |= table[text[i + 2] & 0x7F] | text[i + 2];
    acc |= table[text[i + 3] & 0x7F] | text[i + 3];
  }
  for (; i < checked; ++i) acc |= table[text[i] & 0x7F] | text[i];
  return (acc & 0x80) == 0 ? 1 : 0;
}

}  // namespace

uint16_t LineInAlphabet(const LineRecord* line, const uint8_t* table) {
  AlphabetMemo memo;
  return InAlphabetMemo(reinterpret_cast<const uint8_t*>(line->Text), StoredLength(*line), table, memo);
}

namespace {

// The classification of the length characters at text.
uint16_t ClassifyMemo(const uint8_t* text, uint16_t length, const ScanState* scan, AlphabetMemo& memo) {
  if (length == 0) return 0;
  const uint8_t first = text[0];
  if (!IsPrintable(first)) return 0;

  if (!(scan->Flags & kFlagsTableLoaded)) {
    const uint8_t uu = kUuencodeTable[first];
    const uint8_t xx = kXxencodeTable[first];
    const uint16_t uuPadded = EncodedLineLength(uu, kPadded);
    if ((length == uuPadded || (first == 'M' && length == uuPadded + 1)) &&
        InAlphabetMemo(text, length, kUuencodeTable.data(), memo)) {
      return static_cast<uint16_t>(EncodingKind::kUuencode);
    }
    if (length == EncodedLineLength(xx, kPadded) && InAlphabetMemo(text, length, kXxencodeTable.data(), memo)) {
      return static_cast<uint16_t>(EncodingKind::kXxencode);
    }
    if (length == EncodedLineLength(uu, kUnpadded) && InAlphabetMemo(text, length, kUuencodeTable.data(), memo)) {
      return static_cast<uint16_t>(EncodingKind::kUuencode);
    }
    if (length == EncodedLineLength(xx, kUnpadded) && InAlphabetMemo(text, length, kXxencodeTable.data(), memo)) {
      return static_cast<uint16_t>(EncodingKind::kXxencode);
    }
    return 0;
  }

  const uint8_t* table = scan->DecodeTable;
  const uint16_t padded = EncodedLineLength(table[first], kPadded);
  if (length == padded) {
    return InAlphabetMemo(text, length, table, memo) ? static_cast<uint16_t>(EncodingKind::kTable) : 0;
  }
  // A count character outside the alphabet expects no length at all, so the
  // extra character of a full line cannot make a one-character line of it.
  const bool extraAllowed = scan->EncKind == EncodingKind::kTableExtra || first == 'M';
  if (extraAllowed && padded != 0 && length == padded + 1) {
    return InAlphabetMemo(text, length, table, memo) ? static_cast<uint16_t>(EncodingKind::kTableExtra) : 0;
  }
  if (length == EncodedLineLength(table[first], kUnpadded) && InAlphabetMemo(text, length, table, memo)) {
    return static_cast<uint16_t>(EncodingKind::kTable);
  }
  return 0;
}

// The groups of four codes at codes into three bytes each at bytes, which may
// be the codes less one (in place: each group is read before its bytes are
// written, and they land in front of the next group's codes). Tables other
// than the constant ones store three bytes a group; the general forms may
// store a fourth byte behind the last group. whole: the codes are known to
// lie in the alphabet.
void DecodeGroups(const uint8_t* codes, unsigned groups, const uint8_t* table, bool whole, AlphabetMemo& memo,
                  uint8_t* bytes) {
  const uint8_t* full = memo.FullOf(table);
  if (full != nullptr && (whole || CodesInAlphabet(full, codes, 4 * groups))) {
    DecodeAlphabetGroups(full, codes, groups, bytes);
  } else if (full != nullptr) {
    for (unsigned g = 0; g < groups; ++g, codes += 4) {
      DecodeGroup(full[codes[0]], full[codes[1]], full[codes[2]], full[codes[3]], bytes + 3 * g);
    }
  } else {
    for (unsigned g = 0; g < groups; ++g, codes += 4) {
      DecodeGroup(ValueOf(table, codes[0]), ValueOf(table, codes[1]), ValueOf(table, codes[2]),
                  ValueOf(table, codes[3]), bytes + 3 * g);
    }
  }
}

// The count of a line whose first character is first; a count character
// outside the alphabet promises no bytes.
unsigned CountOf(const uint8_t* table, uint8_t first) {
  const uint8_t count = TableValue(table, static_cast<char>(first));
  return count > kMaxLineCount ? 0 : count;
}

uint16_t DecodeMemo(LineRecord* line, const ScanState* scan, AlphabetMemo& memo) {
  if (!(scan->Flags & kFlagsTableLoaded)) return 0;
  const uint16_t length = StoredLength(*line);
  if (length == 0) {
    line->Len = 0;
    return 0;
  }
  const uint8_t* table = scan->DecodeTable;
  const unsigned count = CountOf(table, static_cast<uint8_t>(line->Text[0]));
  const unsigned groups = (count + 2u) / 3u;
  const unsigned needed = 1 + 4 * groups;

  // Characters the groups need beyond the end of the line read as NUL (their
  // bits land only in bytes beyond the count), never as what lies behind Len.
  const char* chars = line->Text;
  char padded[kMaxGroupChars];
  if (length < needed) {
    std::memcpy(padded, line->Text, length);
    std::memset(padded + length, 0, needed - length);
    chars = padded;
  }
  const bool whole = chars == line->Text && memo.FullOf(table) != nullptr && memo.Whole == 1;
  DecodeGroups(reinterpret_cast<const uint8_t*>(chars) + 1, groups, table, whole, memo,
               reinterpret_cast<uint8_t*>(line->Text));
  line->Len = static_cast<uint16_t>(count);
  line->LineFlags |= kLineDecoded;
  return static_cast<uint16_t>(count);
}

}  // namespace

uint16_t ClassifyEncodedLine(const LineRecord* line, const ScanState* scan) {
  AlphabetMemo memo;
  return ClassifyMemo(reinterpret_cast<const uint8_t*>(line->Text), StoredLength(*line), scan, memo);
}

uint16_t DecodeEncodedLine(LineRecord* line, const ScanState* scan) {
  AlphabetMemo memo;
  return DecodeMemo(line, scan, memo);
}

uint16_t ClassifyAndDecodeEncodedLine(LineRecord* line, const ScanState* scan) {
  AlphabetMemo memo;
  const uint16_t kind = ClassifyMemo(reinterpret_cast<const uint8_t*>(line->Text), StoredLength(*line), scan, memo);
  if (kind != 0) DecodeMemo(line, scan, memo);
  return kind;
}

uint16_t DecodeDataLineAt(const uint8_t* text, uint16_t length, const ScanState* scan, const uint8_t* full,
                          uint8_t* out, unsigned room) {
  if (length == 3 && std::memcmp(text, "end", 3) == 0) return 0;
  const uint8_t* table = scan->DecodeTable;
  AlphabetMemo memo(table, full);
  if (ClassifyMemo(text, length, scan, memo) == 0) return 0;
  const unsigned count = CountOf(table, text[0]);
  const unsigned groups = (count + 2u) / 3u;
  if (count == 0 || count > room || 1 + 4 * groups > length) return 0;
  if (out != nullptr) {
    if (3 * groups + 1 > room) return 0;
    DecodeGroups(text + 1, groups, table, memo.Whole == 1, memo, out);
  }
  return static_cast<uint16_t>(count);
}

}  // namespace txf
