// Multi-part attachment sets: an attachment whose encoded lines go on in
// files named like the text with the next number in them. The number's digit
// run is found in the text's own name; part files are opened only through
// the Open operation of the text's own I/O object, by that name with the
// digits changed.
#include <cstdio>
#include <cstring>

#include "attach/uue_stream.h"

namespace txf {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

HostIo* TextObject(const UueStream* s) { return s->BaseReader != nullptr ? s->BaseReader->Io : nullptr; }

// Opens a named sibling of the text; null when it cannot be opened.
HostIo* OpenSibling(UueStream* s, const char* name) {
  HostIo* text = TextObject(s);
  if (text == nullptr || text->Open == nullptr || name[0] == '\0') return nullptr;
  OpenRequest request;
  std::memset(&request, 0, sizeof request);
  request.Object = text;
  std::memcpy(request.Name, name, strnlen(name, sizeof request.Name - 1));
  void* made = nullptr;
  if ((text->Open(&made, kOpenKindSibling, &request, kOpenFlagsSibling) & 0xFFFF) != 0 || made == nullptr) return nullptr;
  return static_cast<HostIo*>(made);
}

void ReadPartName(const UueStream* s, uint16_t index, char* name) {
  name[0] = '\0';
  const auto* names = static_cast<const char*>(MemLock(s->PartNames));
  if (names == nullptr) return;
  std::memcpy(name, names + index * kPartNameSize, kPartNameSize);
  name[kPartNameSize - 1] = '\0';
  MemUnlock(s->PartNames);
}

}  // namespace

Reader* OpenPartReader(UueStream* s, const char* name) {
  HostIo* io = OpenSibling(s, name);
  if (io == nullptr) return nullptr;
  Reader* reader = ReaderOpen(io);
  if (reader == nullptr) {
    io->Close(io);
    s->MemoryFailed = 1;
  }
  return reader;
}

void FormatPartName(char* destination, const char* pattern, uint16_t number) {
  destination[0] = '\0';
  const std::size_t len = strnlen(pattern, kPartNameSize - 1);
  std::size_t marks = 0;
  for (std::size_t i = 0; i < len; ++i) marks += static_cast<uint8_t>(pattern[i]) == kPartMark ? 1 : 0;
  if (marks == 0) return;

  // The number padded with zeros to the width of the run, or whole when wider.
  char digits[8];
  const int count = number == 0 ? 0 : std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(number));
  char field[kPartNameSize];
  std::size_t width = 0;
  for (std::size_t pad = static_cast<std::size_t>(count); pad < marks && width < sizeof field; ++pad) field[width++] = '0';
  for (int d = 0; d < count && width < sizeof field; ++d) field[width++] = digits[d];

  // A name that would not fit is no name.
  if (len - marks + width > kPartNameSize - 1) return;
  std::size_t out = 0;
  bool written = false;
  for (std::size_t i = 0; i < len; ++i) {
    if (static_cast<uint8_t>(pattern[i]) != kPartMark) {
      destination[out++] = pattern[i];
    } else if (!written) {
      written = true;
      std::memcpy(destination + out, field, width);
      out += width;
    }
  }
  destination[out] = '\0';
}

uint16_t ProbePart(const char* name, UueStream* s) {
  HostIo* io = OpenSibling(s, name);
  if (io == nullptr) return 0;
  io->Close(io);
  return 1;
}

uint16_t MakePartPattern(char* pattern, const char* name, UueStream* s) {
  const std::size_t len = strnlen(name, kPartNameSize - 1);
  for (int k = 1;; ++k) {
    std::memcpy(pattern, name, len);
    pattern[len] = '\0';
    // Walk from the end, counting runs of digits by their last digit.
    int runs = 0;
    std::size_t i = len;
    while (i > 0) {
      if (!IsDigit(pattern[i - 1])) {
        --i;
        continue;
      }
      const std::size_t last = i;
      while (i > 0 && IsDigit(pattern[i - 1])) --i;
      if (++runs < k) continue;
      // The k-th run from the right, [i, last); one at the very start is never used.
      if (i == 0) return 0;
      uint16_t value = 0;
      for (std::size_t j = i; j < last; ++j) {
        value = static_cast<uint16_t>(value * 10 + (pattern[j] - '0'));
        pattern[j] = static_cast<char>(kPartMark);
      }
      char next[kPartNameSize];
      FormatPartName(next, pattern, static_cast<uint16_t>(value + 1));
      if (ProbePart(next, s) != 0) return value;
      break;
    }
    if (runs < k) {
      pattern[len] = '\0';
      return 0;
    }
  }
}

// The list grows by doubling, so that a set of many parts costs a few
// reallocations rather than one copy of the whole list per part.
bool AddPartName(const char* name, UueStream* s) {
  if (s->PartCount == 0xFFFF) return false;  // the count is 16-bit
  if (s->PartCount == s->PartCapacity) {
    constexpr uint32_t kFirstCapacity = 4;
    const uint32_t doubled = s->PartCapacity == 0 ? kFirstCapacity : 2u * s->PartCapacity;
    const uint32_t capacity = doubled < 0xFFFF ? doubled : 0xFFFF;
    const uint32_t bytes = capacity * static_cast<uint32_t>(kPartNameSize);
    const MemHandle grown =
        s->PartNames == 0 ? MemAlloc(kMemMovable, bytes) : MemReAlloc(s->PartNames, bytes, kMemMovable);
    if (grown == 0) return false;
    s->PartNames = grown;
    s->PartCapacity = static_cast<uint16_t>(capacity);
  }
  auto* names = static_cast<char*>(MemLock(s->PartNames));
  if (names == nullptr) return false;
  char* entry = names + s->PartCount * kPartNameSize;
  std::memset(entry, 0, kPartNameSize);
  if (name != nullptr) {
    std::memcpy(entry, name, strnlen(name, kPartNameSize - 1));
    std::memcpy(s->PartName, entry, kPartNameSize);
  }
  MemUnlock(s->PartNames);
  ++s->PartCount;
  return true;
}

void PreparePartSet(UueStream* s, const char* name) {
  // A name that does not fit a part entry, or that holds the mark byte
  // itself, cannot name its siblings: such a text is read as one file.
  const std::size_t len = strnlen(name, kPartNameSize);
  if (len >= kPartNameSize || std::memchr(name, kPartMark, len) != nullptr) return;
  s->PartNumber = MakePartPattern(s->PartPattern, name, s);
  if (!AddPartName(name, s)) {
    // Without the list no part can be entered: a set found here could not
    // be read whole.
    if (s->PartPattern[0] != '\0' && std::memchr(s->PartPattern, kPartMark, len) != nullptr) {
      s->MemoryFailed = 1;
      EndDataAt(s, 0);  // no data at all: a seek anywhere is behind it
    }
    s->PartPattern[0] = '\0';
    s->PartNumber = 0;
  }
}

bool PartFileStep(UueStream* s) {
  const uint16_t finished = s->CurrentPart;
  CloseScanPart(s);
  if (s->MemoryFailed != 0 || s->PartCount == 0) return false;
  // A MIME part ends with the file it is in: a message sent in pieces is
  // split into messages of their own (message/partial), never by going on
  // with a part's lines in the next file. Numbered part files are the way
  // of uuencoded, xxencoded and declared-table postings.
  if ((s->BlockScan.Flags2 & kFlags2Mime) != 0) return false;

  char name[kPartNameSize];
  const bool known = finished + 1u < s->PartCount;
  uint16_t number = s->PartNumber;
  if (known) {
    // A part entered before: the list names the file that follows.
    ReadPartName(s, static_cast<uint16_t>(finished + 1), name);
  } else {
    // A part never entered: the next number names it.
    if (s->PartNumber == 0xFFFF) return false;
    number = static_cast<uint16_t>(s->PartNumber + 1);
    FormatPartName(name, s->PartPattern, number);
    if (name[0] == '\0' || std::strcmp(name, s->PartName) == 0) return false;
  }

  Reader* reader = OpenPartReader(s, name);
  if (reader == nullptr) return false;
  if (!known && !AddPartName(name, s)) {
    HostIo* io = ReaderClose(reader);
    io->Close(io);
    s->MemoryFailed = 1;
    return false;
  }
  SetScanReader(s->Scan, reader);
  s->PartNumber = number;
  s->CurrentPart = static_cast<uint16_t>(known ? finished + 1 : s->PartCount - 1);
  return true;
}

}  // namespace txf
