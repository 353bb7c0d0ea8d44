// Internal to the filter; a host must not include this header (a host sees
// only the seven-word operation table at the start of the stream).
// The attachment stream: random access to the decoded bytes of one announced
// attachment, decoded page by page from the encoded lines of the text and of
// the numbered part files its data continues in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codec/base64.h"
#include "codec/crc32.h"
#include "core/proc.h"
#include "core/reader.h"
#include "core/scan_state.h"
#include "platform/memory.h"

namespace txf {

inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint16_t kNoPage = 0xFFFF;
inline constexpr uint16_t kIndexGrowth = 16;  // the index's capacity is a multiple of this
// Page numbers and the entry count are 16-bit and the capacity is a multiple
// of the growth step, so an attachment holds at most this many pages.
inline constexpr uint16_t kMaxPages = 0x10000 - kIndexGrowth;
inline constexpr std::size_t kPartNameSize = 256;
inline constexpr uint8_t kPartMark = 0xFD;  // marks the digit run of a part pattern

// Where the first byte of a page comes from.
struct PageIndexEntry {
  uint16_t PartIndex;  // index in PartNames of the part file holding the byte
  uint16_t ByteIndex;  // index of the byte within the line's decoded bytes
  uint32_t LinePos;    // stream offset, in that file, of the line holding it
  uint32_t Carry;      // a base64 body's group open before that line (PackCarry)
};
static_assert(sizeof(PageIndexEntry) == 12);
static_assert(offsetof(PageIndexEntry, PartIndex) == 0);
static_assert(offsetof(PageIndexEntry, ByteIndex) == 2);
static_assert(offsetof(PageIndexEntry, LinePos) == 4);
static_assert(offsetof(PageIndexEntry, Carry) == 8);

// One part of a multi-part yEnc set found so far (a single block is one part
// from 1 to its size).
struct YencPartEntry {
  uint16_t File;     // index in PartNames of the file that holds it (0: the text)
  uint16_t Flags2;   // the MIME state at its "=ybegin" line
  uint32_t DataPos;  // stream offset, in that file, of the line after its header lines
  uint32_t Begin;    // offset from 1 of its first byte in the file (=ypart begin=)
  uint32_t End;      // of its last byte (=ypart end=); kNoPosition when not given
};
static_assert(sizeof(YencPartEntry) == 16);
static_assert(offsetof(YencPartEntry, File) == 0);
static_assert(offsetof(YencPartEntry, Flags2) == 2);
static_assert(offsetof(YencPartEntry, DataPos) == 4);
static_assert(offsetof(YencPartEntry, Begin) == 8);
static_assert(offsetof(YencPartEntry, End) == 12);

// What the stream of a yEnc block reads.
enum class YencMode : uint16_t {
  kNone = 0,    // no yEnc block
  kSingle = 1,  // one block: its data to its "=yend" line
  kSet = 2,     // the parts of a multi-part file, in the order of their begin=
};
// Where the search for a set's parts has got to.
enum class YencSearch : uint16_t {
  kAhead = 0,   // from the announced part on, through the text and its numbered part files
  kBefore = 1,  // the text from its start to the announced part
  kDone = 2,    // everything has been looked through
};
inline constexpr uint16_t kNoYencPart = 0xFFFF;

struct UueStream {
  HostIo Table;                    // the stream's operations, as a host object
  ScanState Scan;                  // the stream's own scanning state
  Reader* BaseReader;              // the text's reader; never closed here
  LineRecord Line;                 // the line in hand
  uint16_t LineIndex;              // next decoded byte of Line not yet in a page
  char StreamName[kPartNameSize];  // the attachment's name from its "begin " line
  char PartPattern[kPartNameSize];  // the text's name with one digit run marked, or empty
  uint16_t PartNumber;             // number of the part file entered last
  MemHandle PartNames;             // names of the part files entered, 256 bytes each
  uint16_t PartCount;              // names in PartNames
  uint16_t PartCapacity;           // names PartNames has room for
  uint32_t ReadPos;                // offset of the next byte UueRead delivers
  uint32_t LoadedEnd;              // last offset of the furthest page the data was followed through
  uint32_t DataEnd;                // offset of the last data byte, once known; 0xFFFFFFFF for none
  uint16_t DataEndKnown;           // 1 once the end of the data was met
  uint16_t MemoryFailed;           // 1 once a block could not be had: no further data
  MemHandle PageIndex;             // PageIndexEntry records
  uint16_t PageCount;              // entries in use
  uint16_t PageCapacity;           // entries the index has room for
  MemHandle PageBuffer;            // bytes of one page, 4096
  uint16_t CurrentPage;            // page whose bytes PageBuffer holds, kNoPage for none
  uint16_t PageFrom;               // first offset in the page PageBuffer holds
  uint16_t PageTo;                 // one past the last; 4096 also once the data ended in the page
  uint16_t CurrentPart;            // index in PartNames of the file ScanReader reads
  char PartName[kPartNameSize];    // the name added to PartNames last
  Base64Carry Carry;               // a base64 body's group open after the line in hand
  uint32_t LineCarry;              // the same before the line in hand was read (PackCarry)
  uint16_t FinalLine;              // 1 when the line in hand is the last of the data
  uint16_t CursorPage;             // page of the next byte the line in hand gives; kNoPage for none
  uint16_t CursorOffset;           // that byte's offset in its page, below 4096
  uint32_t CursorReaderPos;        // ScanReader's position behind the line in hand
  ScanState BlockScan;             // Scan as the block started, from which every page is rebuilt
  // A yEnc block (YencMode not kNone).
  YencMode Yenc;                   // what the data is
  uint16_t YencPart;               // index in YencParts of the part being read
  uint8_t YencEscape;              // an "=" that ended the data before the next line
  uint32_t YencSize;               // size= of the announced "=ybegin" line; kNoPosition when not given
  uint32_t YencNext;               // offset in the data of the byte after the line in hand
  MemHandle YencParts;             // YencPartEntry records of the parts found so far
  uint16_t YencPartCount;          // entries in YencParts
  uint16_t YencPartCapacity;       // entries it has room for
  uint32_t YencAnnounced;          // stream offset in the text of the announced "=ybegin" line
  YencSearch Search;               // where the search for parts has got to
  uint16_t SearchFile;             // index in PartNames of the file it goes on in
  uint32_t SearchPos;              // stream offset there of the line it goes on with
  ScanState SearchScan;            // its scan state there
  // The checks, made as the data is first read from its start.
  uint32_t CheckedEnd;             // offset in the data up to which every byte was checked
  uint16_t CheckPart;              // the part being checked; kNoYencPart between parts
  Crc32Run PartCrc;                // CRC-32 of its bytes checked so far
  uint32_t PartBytes;              // their number
  uint32_t FileCrc;                // CRC-32 of the data of the parts checked before it
  uint32_t GivenCrc;               // crc32= of the file, as an "=yend" line gave it
  uint16_t HasGivenCrc;            // 1 when one did
  uint16_t CheckBits;              // TxUueCheck bits
  MemHandle SelfHandle;            // the block holding this stream
};

static_assert(std::is_standard_layout_v<UueStream> && std::is_trivially_copyable_v<UueStream>);
static_assert(offsetof(UueStream, Table) == 0, "the operation table leads the stream");
static_assert(sizeof(HostIo) == 28);

inline UueStream* StreamOf(void* address) { return static_cast<UueStream*>(address); }

// The stream's operations, which the entry points of its table call.
// Opens the object announced at position with the kind word, through the
// text's reader, and stores the stream's address where out points (when
// given); its table becomes operations. Answers 0, or OutFailure's answer
// when memory for the stream cannot be had.
uint32_t OpenAttachment(Proc& proc, uint32_t position, uint32_t* out, uint32_t kind, const HostIo& operations);
// Frees the stream and closes the part file it has open; the text's reader
// stays open. A null stream is nothing to close.
uint32_t CloseAttachment(UueStream* stream);
// Up to count decoded bytes from ReadPos; fewer only at the end of the data.
uint32_t ReadAttachment(UueStream* stream, void* buffer, uint32_t count, uint32_t* delivered);
// Whence (low 16 bits): kSeekFromStart, kSeekFromCurrent (from ReadPos) or
// kSeekFromEnd (back from the last byte).
uint32_t SeekAttachment(UueStream* stream, uint32_t whence, int32_t offset);
uint32_t TellAttachment(const UueStream* stream, uint32_t* position);
// The name queries and the kind query; see TxUueInfoQuery.
uint32_t AttachmentInfo(const UueStream* stream, uint32_t query, void* out);

// Page cache.
// Appends the entry of the next page; false when the index cannot grow.
bool AddPageIndexEntry(UueStream* stream);
// The page buffer, locked, holding the bytes of page from from to to (to at
// most 4096), or those of them before the end of the data; null when there
// is no byte at from (the data ends before it, the page is not indexed yet,
// or memory failed). ReleasePage unlocks it.
const uint8_t* FillPage(UueStream* stream, uint16_t page, uint32_t from, uint32_t to);
void ReleasePage(UueStream* stream);
// The bytes of page from from to its end, or to the end of the data,
// decoded straight into dest, past the page buffer; answers their number,
// 0 when there is no byte at from.
uint32_t ReadPageInto(UueStream* stream, uint16_t page, uint32_t from, uint8_t* dest);
// Whether the page buffer holds the byte at offset of page.
bool PageHolds(const UueStream* stream, uint16_t page, uint32_t offset);
// Follows the data through the newest indexed page without keeping its
// bytes, which indexes the page after it; false when the data ended on the
// way or could not be followed.
bool ReachNewestPage(UueStream* stream);
// Marks the data as ending at the byte before offset end (exclusive end).
void EndDataAt(UueStream* stream, uint32_t end);
// Closes the part file's reader and object if ScanReader is one, and falls
// back to the text's reader.
void CloseScanPart(UueStream* stream);
// Opens a reader over the named part file through the text object's Open;
// null when it cannot be opened.
Reader* OpenPartReader(UueStream* stream, const char* name);
// Points ScanReader at the part file of the index; false when it cannot be
// opened (ScanReader is then the text's reader).
bool SelectPart(UueStream* stream, uint16_t part);

// yEnc blocks.
// At the line that starts the announced block: reads its header, finds the
// part the data starts with, and leaves Line's Pos, LineCarry and the reader
// at it for the first page's entry.
void OpenYenc(UueStream* stream);
// The yEnc form of NextDataLine.
void NextYencLine(UueStream* stream);
// Sets the stream's yEnc state for a page whose first line starts at offset
// start of the data, from the carry of its index entry; after Scan has been
// set to BlockScan and before the first line is read.
void RestoreYencPage(UueStream* stream, uint32_t carry, uint32_t start);
// Whole data lines straight from the reader's window into out (room bytes;
// null: only followed), the line in hand then spent. Answers the bytes; 0
// and false when no line was taken.
bool ReadYencRun(UueStream* stream, uint8_t* out, uint32_t room, uint32_t* bytes);
// The TxUueCheck bits so far.
uint32_t YencCheckBits(const UueStream* stream);

// Multi-part sets.
uint16_t MakePartPattern(char* pattern, const char* name, UueStream* stream);
void FormatPartName(char* destination, const char* pattern, uint16_t number);
uint16_t ProbePart(const char* name, UueStream* stream);
// Appends a name to PartNames; false when the list cannot grow.
bool AddPartName(const char* name, UueStream* stream);
// Prepares the set from the text's own name (entry 0 of the list).
void PreparePartSet(UueStream* stream, const char* name);
// At the end of the part file being read: switches ScanReader to the file
// the data continues in. False when the data ends here.
bool PartFileStep(UueStream* stream);

}  // namespace txf
