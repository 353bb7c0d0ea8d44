/* txfilter.h -- the interface between a document-viewer host and the txfilter
 * text stream filter: the exported entry points with what each expects of
 * the host, the I/O object a host hands the filter, the output-routine ids,
 * every number of the protocol, and the records handed to the host.
 *
 * Valid C (C11) and C++. Every argument and result is a 32-bit word; the
 * library is built for 32-bit x86: a shared library for Linux and a DLL for
 * Windows (txfilter.dll, the entry points exported by their plain names).
 * Where a result is described as 16-bit, only its low half is meaningful. All
 * records are little-endian with the layouts asserted at the end of this
 * file.
 *
 * Calling conventions. The entry points and the HostIo operations are
 * TXF_CALL: on Windows the convention of the platform's own libraries
 * (__stdcall: the called function pops its arguments), elsewhere the C
 * convention. A host declares its HostIo operations and its pointers to entry
 * points with TXF_CALL. The output routines use the C convention (the caller
 * pops its arguments) on every platform: the filter's default routine takes
 * any arguments, and a routine may declare fewer than the filter passes. A
 * host on Windows declares them as plain C functions (__cdecl, when its
 * compiler's default is another).
 */
#ifndef TXFILTER_H
#define TXFILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TXF_EXTERN_C extern "C"
#define TXF_NOEXCEPT noexcept
#define TXF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TXF_EXTERN_C
#define TXF_NOEXCEPT
#define TXF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(_WIN32)
#define TXF_CALL __stdcall
/* The DLL exports exactly the entry points, by the names of its .def file. */
#define TXF_API TXF_EXTERN_C
#else
#define TXF_CALL
#define TXF_API TXF_EXTERN_C __attribute__((visibility("default")))
#endif

/* ---------------------------------------------------------------------------
 * Host I/O object. Its first seven words are the addresses of its operations;
 * the rest of the object is private to whoever made it. Every operation
 * answers a status in which 0 means success. The filter reads the text only
 * through the object given to VwStreamOpen (or the one it delivers, below),
 * and opens the part files of an attachment only through that object's Open.
 * It never closes an object of the host; it closes those it opened.
 */
typedef struct HostIo HostIo;
typedef struct OpenRequest OpenRequest;

typedef uint32_t (TXF_CALL *HostIoClose)(void *io);
typedef uint32_t (TXF_CALL *HostIoRead)(void *io, void *dest, uint32_t count, uint32_t *delivered);
typedef uint32_t (TXF_CALL *HostIoWrite)(void *io, const void *src, uint32_t count, uint32_t *written);
typedef uint32_t (TXF_CALL *HostIoSeek)(void *io, uint32_t whence, uint32_t offset);
typedef uint32_t (TXF_CALL *HostIoTell)(void *io, uint32_t *offset);
typedef uint32_t (TXF_CALL *HostIoGetInfo)(void *io, uint32_t query, void *answer);
/* Only the low 16 bits of the status count. kind is kOpenKindSibling and
 * flags kOpenFlagsSibling; on success *made is the new object. */
typedef uint32_t (TXF_CALL *HostIoOpen)(void **made, uint32_t kind, OpenRequest *request, uint32_t flags);

struct HostIo {
  HostIoClose Close;     /* slot 0: closes the object */
  HostIoRead Read;       /* slot 1: reads up to count bytes (the filter asks 2048); 0 delivered is the end */
  HostIoWrite Write;     /* slot 2: never called by the filter */
  HostIoSeek Seek;       /* slot 3: whence kSeekFromStart or kSeekFromEnd */
  HostIoTell Tell;       /* slot 4: current offset */
  HostIoGetInfo GetInfo; /* slot 5: host-defined queries; the filter asks TxHostInfoQuery */
  HostIoOpen Open;       /* slot 6: opens a sibling file by name; may be null */
};

/* Origins of a seek: the whence of HostIo.Seek (the filter passes the start
 * and the end) and of UueSeek. */
enum TxSeekOrigin {
  kSeekFromStart = 0,
  kSeekFromCurrent = 1,
  kSeekFromEnd = 2
};

/* The constant arguments of HostIo.Open, which the filter calls through the
 * text's own object to open a part file of an attachment by its name. The
 * host opens exactly the name asked for, or fails. */
enum TxOpenArgument {
  kOpenKindSibling = 9,  /* second argument: a file beside the text */
  kOpenFlagsSibling = 1  /* fourth argument */
};

/* The queries VwStreamOpen makes of the host's object. When the object
 * answers 0 to both, the filter reads the object it delivers instead. */
enum TxHostInfoQuery {
  kHostInfoDelivers = 4,     /* (null): 0 when the object delivers another to read */
  kHostInfoDeliveredIo = 10  /* (address of a HostIo address): 0 with that object */
};

/* The record whose address Open receives. */
struct OpenRequest {
  HostIo *Object; /* the object through whose table Open is called */
  char Name[256]; /* NUL-terminated name of the file to open */
};

/* ---------------------------------------------------------------------------
 * Output routines, registered by id with VwSetSoRtn. The filter calls them
 * with the arguments listed here followed by the two user words of the
 * instance (VwSetUser), and calls no other id.
 */
enum TxRoutineId {
  kOutChar = 1,        /* (character) */
  kOutSpecial = 2,     /* (code: kSpecialTab, kSpecialFormFeed, kSpecialLineSeparator) */
  kOutBreak = 5,       /* (break type, 0) -> 1 asks the filter to stop */
  kOutSection = 18,    /* (0, 0, 0) */
  kOutFailure = 20,    /* (0) -> the answer VwDoSpecial passes on */
  kOutTagBegin = 49,   /* (tag id, tag index, address of the tag data) */
  kOutTagEnd = 50,     /* (tag id, tag index) */
  kOutMode = 88,       /* (word, word): TxModeWord */
  kOutObjectName = 96, /* (address of an ObjectNameRecord) */
  kOutObjectType = 97, /* (object type code) */
  kOutControl = 99,    /* (word, word, word, word): TxControl */
  kRoutineIdFirst = 1,
  kRoutineIdLast = 104,
  kRoutineSlotCount = 104
};

/* Codes of OutSpecial. */
enum TxSpecialCode {
  kSpecialTab = 1,
  kSpecialFormFeed = 4,
  kSpecialLineSeparator = 5
};

/* Break types: the first argument of OutBreak. */
enum TxBreakType {
  kBreakLine = 1,     /* the line ended at a line terminator */
  kBreakEnd = 2,      /* the end of the stream */
  kBreakForced = 11   /* the line or chunk was cut at its length limit */
};

/* The two words of OutMode: (kModeText, kModeTextArg) at the start of every
 * read call and after an object's label, (kModeLabel, kModeLabelArg) before
 * the label. */
enum TxModeWord {
  kModeText = 1,
  kModeTextArg = 0,
  kModeLabel = 0,
  kModeLabelArg = 255
};

/* Tag ids of OutTagBegin and OutTagEnd. */
static const uint32_t kTagField = 0xA0010004u;  /* mail field or preamble line: FieldTagRecord */
static const uint32_t kTagObject = 0x8003000Cu; /* embedded object: ObjectTagData */

/* Kind words of a FieldTagRecord. */
enum TxFieldKind {
  kFieldKindPreamble = 1,
  kFieldKindFrom = 4,
  kFieldKindSubject = 5,
  kFieldKindDate = 23
};

/* Object type codes of OutObjectType. */
enum TxObjectType {
  kObjectTypeUuencode = 0x13300, /* uuencode and tables of the text's own */
  kObjectTypeXxencode = 0x13301,
  kObjectTypeBase64 = 0x13302,
  kObjectTypeYenc = 0x13303
};

/* The words of the OutControl calls around an object announcement, in the
 * order made: (kControlObjectPlace, kControlPlaceArg, block position, kind
 * word), (kControlObjectDone, 0, 0, 0), then around the label
 * (kControlLabel, kControlLabelArg, kControlLabelBegins, 0) and
 * (kControlLabel, kControlLabelArg, kControlLabelEnds, 0). */
enum TxControl {
  kControlObjectPlace = 193,
  kControlPlaceArg = 256,
  kControlObjectDone = 194,
  kControlLabel = 8,
  kControlLabelArg = 2,
  kControlLabelBegins = 1,
  kControlLabelEnds = 0
};

/* The encodings of an announced object: the low half of its kind word. */
enum TxObjectEncoding {
  kEncodingUuencode = 2,
  kEncodingXxencode = 3,
  kEncodingTable = 4,      /* an alphabet the text declares in a "table" directive */
  kEncodingTableExtra = 5, /* the same, with one character more on each full line */
  kEncodingBase64 = 6,     /* a base64 part of a MIME message */
  /* A yEnc block, from its "=ybegin" line (with line=, size= and name=,
   * the name being the rest of the line) to its "=yend" line, in a text or
   * in a text part of a MIME message that is neither base64 nor
   * quoted-printable. Its object type is kObjectTypeYenc and its name the
   * name= of the "=ybegin" line. The parts of a multi-part file
   * ("=ybegin part=N", "=ypart begin=B end=E") are one object: announced at
   * its first part ("part=1"), or at the first part met when no first part
   * came before it; the other parts of the set are hidden without an
   * announcement. Its stream delivers the parts in the order of their
   * begin=, found after the announcement in the text and the numbered part
   * files that follow it, then before the announcement in the text; the
   * data ends where the next part is not found. Lines may have any
   * length (past the line limit they are read in pieces and decoded
   * whole); a line that begins ".." begins with one "." (news transport
   * doubles it); an "=" at a line's end escapes the next line's first
   * byte. The sizes and CRC32s the block gives are checked as the data is
   * read: kUueInfoCheck. */
  kEncodingYenc = 9
};

/* The kind word of an announced object, the fourth word of its
 * OutControl(kControlObjectPlace, ...) and the fourth argument of
 * VwDoSpecial: the scanning state's MIME flags in the high half (0 outside a
 * MIME message), the encoding in the low half. A host hands the word back
 * whole; these two take it apart and put it together. */
typedef struct TxObjectKind {
  uint16_t Flags;    /* MIME flags; 0x100 and more inside a MIME message */
  uint16_t Encoding; /* one of TxObjectEncoding */
} TxObjectKind;

static inline uint32_t TxPackObjectKind(TxObjectKind kind) {
  return (uint32_t)kind.Flags << 16 | kind.Encoding;
}

static inline TxObjectKind TxUnpackObjectKind(uint32_t word) {
  TxObjectKind kind;
  kind.Flags = (uint16_t)(word >> 16);
  kind.Encoding = (uint16_t)(word & 0xFFFFu);
  return kind;
}

/* File-type ids given to VwStreamOpen. */
enum TxFileType {
  kTypeCyrillic1251 = 1118,
  kTypeCyrillicKoi8r = 1119,
  kTypeTextMail = 1132,
  kTypeUndeclaredAnsi = 1999,
  kTypeAscii7 = 4000,
  kTypeAnsi7 = 4002,
  kTypeUnicode = 4003,
  kTypeAscii8 = 4004,
  kTypeAnsi8 = 4005,
  kTypeMac7 = 4007,
  kTypeMac8 = 4008,
  kTypeShiftJis = 4009,
  kTypeChineseGb = 4010,
  kTypeKoreanHangul = 4011,
  kTypeChineseBig5 = 4012,
  kTypeLatin2 = 4013,
  kTypeJapaneseEuc = 4014,
  kTypeJis7 = 4015,
  kFileTypeCount = 16 /* declared types, answered by VwGetInfo query 6 */
};

/* Character-set codes written into StreamInfo.Charset. */
enum TxCharset {
  kCharsetAscii = 0x00010100,
  kCharsetMac = 0x00020100,
  kCharsetAnsi = 0x00030100,
  kCharsetKoi8r = 0x000A0101,
  kCharsetLatin2 = 0x13540100,   /* code page 852 */
  kCharsetShiftJis = 0x13A40000, /* code page 932 */
  kCharsetGb = 0x13A80000,       /* code page 936 */
  kCharsetKorean = 0x13B50000,   /* code page 949 */
  kCharsetBig5 = 0x13B60000,     /* code page 950 */
  kCharsetUnicode = 0x14B00000,  /* code page 1200 */
  kCharsetCyrillic = 0x14E30100  /* code page 1251 */
};

/* VwGetInfo queries and what each writes where out points. */
enum TxInfoQuery {
  kInfoSaveSize = 1,           /* u16: kSaveAreaSize */
  kInfoRoutineOffset = 2,      /* u16: offset of the first routine slot in the instance */
  kInfoSlot52Offset = 3,       /* u16: offset of the slot of routine id 52 */
  kInfoBlockLinePosOffset = 4, /* u16: offset of the position of the block being announced */
  kInfoBreakSlotOffset = 5,    /* u16: offset of the slot of OutBreak */
  kInfoFileTypeCount = 6,      /* u16: kFileTypeCount */
  kInfoFileTypes = 7,          /* kFileTypeCount u16: the declared file types */
  kInfoBuildDate = 8,          /* 12 bytes: "Mmm dd yyyy" and a NUL */
  kInfoBuildTime = 9,          /* 9 bytes: "hh:mm:ss" and a NUL */
  kInfoReserved10 = 10,        /* u16: 0 */
  kInfoReserved11 = 11,        /* u16: 0 */
  kInfoMarker = 12,            /* u32: kFilterMarker */
  kInfoReserved13 = 13         /* u32: 0 */
};

/* The fixed marker answered by VwGetInfo query 12. */
static const uint32_t kFilterMarker = 0x31465854u; /* "TXF1" */

/* Entries of the RoutineTable filled by VwGetRtns. */
enum TxRoutineTableEntry {
  kRtnStreamOpen = 0,
  kRtnStreamSection = 1,
  kRtnStreamRead = 2,
  kRtnStreamTell = 3,
  kRtnStreamSeek = 4,
  kRtnGetInfo = 5,
  kRtnGetData = 6,
  kRtnSetData = 7,
  kRtnLocalUp = 8,
  kRtnLocalDown = 9,
  kRtnAllocProc = 10,
  kRtnFreeProc = 11,
  kRtnSetUser = 12,
  kRtnSetSoRtn = 13,
  kRtnStreamClose = 14,
  kRtnReserved15 = 15, /* always written 0 */
  kRtnReserved16 = 16, /* always written 0 */
  kRtnStreamReadRecord = 17,
  kRtnDoSpecial = 18,  /* written from kRtnVersionDoSpecial on */
  kRtnReserved19 = 19, /* written 0 from kRtnVersionReserved on */
  kRtnReserved20 = 20,
  kRtnReserved21 = 21,
  kRoutineTableSize = 22
};

/* The versions of VwGetRtns from which it writes more entries; below them
 * those entries keep what the host had. */
enum TxRoutineTableVersion {
  kRtnVersionDoSpecial = 19, /* entry 18 */
  kRtnVersionReserved = 22   /* entries 19 to 21 */
};

/* Sizes of the instance record and of its snapshot area. */
enum TxSizes {
  kProcSize = 856,
  kSaveAreaSize = 412
};

/* UueGetInfo queries. The names are NUL-terminated, at most 256 bytes with
 * the NUL, and empty for a base64 part of a MIME message. */
enum TxUueInfoQuery {
  kUueInfoBaseName = 3, /* the name behind its last backslash, slash or colon */
  kUueInfoRefused = 4,  /* always answers -10, so that a text opened on a stream reads it directly */
  kUueInfoFullName = 6, /* the name as written */
  kUueInfoKind = 14,    /* writes u32 2 */
  kUueInfoCheck = 16    /* writes u32 TxUueCheck bits: what the data read so far showed of its checks */
};

/* The answer of kUueInfoCheck. The checks are made as the data is first
 * read from its start: a part's size and CRC32 once the data has been read
 * through that part, the size and CRC32 of the whole at the end of the data.
 * An encoding without checks (all but yEnc) always answers
 * kUueCheckNone. A host that wants the final word reads the data to its end
 * first (a read that delivers 0 bytes, or UueSeek from the end). */
enum TxUueCheck {
  kUueCheckNone = 0,            /* nothing checked yet, or nothing to check */
  kUueCheckMatched = 0x1,       /* at least one size or CRC32 was checked and matched */
  kUueCheckFailed = 0x2,        /* at least one did not, or a part is missing: the data is not the file */
  kUueCheckComplete = 0x4,      /* the data was read to its end and every check it gives was made */
  kUueCheckCrcFailed = 0x10,    /* a CRC32 differed: pcrc32= of a part, or crc32= of the file */
  kUueCheckSizeFailed = 0x20,   /* a size differed: size= of a part or of the file, or begin= to end= */
  kUueCheckPartMissing = 0x40   /* the data ended before the file's size= where a part was not found */
};

/* Results, as the 32-bit words the entry points answer. 16-bit results are
 * sign-extended, so their low half is the 16-bit value. */
static const uint32_t kResultOk = 0u;
static const uint32_t kResultSeekFailed = 0xFFFFFFFFu; /* -1: a reader seek failed */
static const uint32_t kResultUueRefused = 0xFFFFFFFCu; /* -4: no reader, or a seek outside the data */
static const uint32_t kResultUueInfoRefused = 0xFFFFFFF6u; /* -10: UueGetInfo query 4 */

/* ---------------------------------------------------------------------------
 * Records handed to the host.
 */

/* The host's stream information record: the filter writes only Charset. */
typedef struct StreamInfo {
  uint32_t HostWord; /* not touched by the filter */
  uint32_t Charset;  /* one of TxCharset */
} StreamInfo;

/* One line of text. */
typedef struct LineRecord {
  uint32_t Pos;       /* stream offset of the line's first byte; 0 for a built record */
  uint16_t Len;       /* bytes in Text */
  char Text[1024];    /* the bytes, with two NULs behind them after reading */
  uint16_t LineFlags; /* what the line turned out to be */
} LineRecord;

/* Data of a kTagField tag: a kind word followed by the value as a line. */
typedef struct FieldTagRecord {
  uint32_t Kind;   /* one of TxFieldKind */
  LineRecord Line; /* the value, NUL-terminated, Pos 0 and LineFlags 0 */
} FieldTagRecord;

/* Argument of OutObjectName. */
typedef struct ObjectNameRecord {
  uint32_t Zero0; /* 0 */
  uint32_t Zero1; /* 0 */
  char Name[256]; /* the object's name, NUL-terminated */
} ObjectNameRecord;

/* Data of a kTagObject tag. */
typedef struct ObjectTagData {
  uint32_t Zero;           /* 0 */
  ObjectNameRecord Object; /* the same name as OutObjectName received */
} ObjectTagData;

/* ---------------------------------------------------------------------------
 * Exported entry points. Every entry point that concerns one document takes
 * the instance record (proc) as its last argument.
 *
 * A host calls them in this order:
 *   1. VwGetRtns once; then per document VwAllocProc, VwLocalUp, VwSetSoRtn
 *      for each routine it supplies, and VwSetUser.
 *   2. VwStreamOpen, then VwStreamRead again and again. Between read calls:
 *      VwStreamTell and VwGetData keep a place, VwSetData and VwStreamSeek
 *      go back to it; VwDoSpecial opens an announced object as an attachment
 *      stream, which UueRead, UueSeek, UueTell and UueGetInfo use until
 *      UueClose, after which VwStreamSeek puts the text back.
 *   3. VwStreamClose, then VwFreeProc.
 * Every call runs on the caller's thread and returns when its work is done.
 * The calls for one instance, and for the streams opened from it, must not
 * overlap; different instances are independent.
 */

/* Fills the host's routine table with the addresses of the entry points, by
 * TxRoutineTableEntry: version (its low 16 bits) decides how much, see
 * TxRoutineTableVersion; the table has room for kRoutineTableSize words
 * when version is kRtnVersionReserved or more. A null table is left alone.
 * Needs no instance. */
TXF_API void TXF_CALL VwGetRtns(uint32_t *table, uint32_t version) TXF_NOEXCEPT;

/* A new instance record of kProcSize bytes, zero-filled; null when memory is
 * exhausted. Its routine slots are zero until VwLocalUp, which comes next. */
TXF_API void *TXF_CALL VwAllocProc(void) TXF_NOEXCEPT;

/* Frees an instance record (null: nothing). Call it once, after
 * VwStreamClose; neither the record nor any stream made from it is used
 * afterwards, and a second call reads memory that is no longer the
 * record's. */
TXF_API void TXF_CALL VwFreeProc(void *proc) TXF_NOEXCEPT;

/* Stores word where `where` points (when not null) and sets every routine
 * slot to the default routine, which does nothing and answers 1: a read call
 * then stops at its first break, and VwDoSpecial out of memory answers 1.
 * Call it before VwSetSoRtn, which it would undo, and before any entry point
 * that can call a routine. */
TXF_API void TXF_CALL VwLocalUp(uint32_t word, uint32_t *where, void *proc) TXF_NOEXCEPT;

/* Stores word where `where` points (when not null); nothing else. */
TXF_API void TXF_CALL VwLocalDown(uint32_t word, uint32_t *where) TXF_NOEXCEPT;

/* Registers routine under id (its low 16 bits, signed): ids 1 to 104 have a
 * slot, any other id changes nothing; a null routine registers the default
 * one. The filter calls only the ids of TxRoutineId. Register at least
 * OutBreak and answer 1 to the break after which the read call is to
 * return: the read call of UTF-16 text returns only then. */
TXF_API void TXF_CALL VwSetSoRtn(uint32_t id, void *routine, void *proc) TXF_NOEXCEPT;

/* The two words every routine receives as its last two arguments. */
TXF_API void TXF_CALL VwSetUser(uint32_t user1, uint32_t user2, void *proc) TXF_NOEXCEPT;

/* Copies the save area, the first kSaveAreaSize bytes of the record, where
 * save points: all the reading carries from one read call to the next. Take
 * it between read calls, after VwStreamTell. */
TXF_API void TXF_CALL VwGetData(void *save, void *proc) TXF_NOEXCEPT;

/* Copies kSaveAreaSize bytes from save into the save area, a snapshot of
 * this instance or of another one opened on the same text. It does not move
 * the reader: VwStreamSeek follows before the next read call. */
TXF_API void TXF_CALL VwSetData(const void *save, void *proc) TXF_NOEXCEPT;

/* Writes the answer to query (TxInfoQuery, its low 16 bits) where out
 * points, which has room for it, and answers 1; any other query, or a null
 * out, writes nothing and answers 0. Needs no instance. */
TXF_API uint32_t TXF_CALL VwGetInfo(void *out, uint32_t query) TXF_NOEXCEPT;

/* These three do nothing. */
TXF_API void TXF_CALL VwGetSectionData(void) TXF_NOEXCEPT;
TXF_API void TXF_CALL VwSetSectionData(void) TXF_NOEXCEPT;
TXF_API void TXF_CALL VwStreamReadRecord(void) TXF_NOEXCEPT;

/* Binds the instance to the text of io, a HostIo (or the object it delivers,
 * see TxHostInfoQuery), and answers 0, always. The file type (TxFileType,
 * low 16 bits; any other reads as ANSI) chooses the character set, which is
 * written into info's Charset (TxCharset) when info is not null; for the
 * types that allow one, a UTF-16 byte-order mark decides instead. With a
 * null info the text is read as single-byte text. name (may be null) is the
 * text's file name: the part files of an attachment are opened by it with
 * its digits changed. The routines and user words stay as registered.
 * Without io, or without memory for the reader, the text reads as empty.
 * io stays open until VwStreamClose; the filter never closes it. */
TXF_API uint32_t TXF_CALL VwStreamOpen(void *io, uint32_t fileType, const char *name, void *info,
                                       void *proc) TXF_NOEXCEPT;

/* Frees what VwStreamOpen made; io stays open. Every attachment stream of
 * the text is closed (UueClose) before this call: they read through the
 * text's reader, which it frees. Answers 0. */
TXF_API uint32_t TXF_CALL VwStreamClose(uint32_t ignored, void *proc) TXF_NOEXCEPT;

/* Puts the text's reader at the place the save area holds (the one
 * VwStreamTell recorded, or VwSetData restored). Call it after VwSetData
 * and after reading an attachment stream, before the next read call.
 * Answers kResultOk, or kResultSeekFailed when io's Seek failed (the next
 * read call then reads from that place again) or no text is open. */
TXF_API uint32_t TXF_CALL VwStreamSeek(uint32_t ignored, void *proc) TXF_NOEXCEPT;

/* Records the reader's place in the save area, for VwGetData; the place
 * itself is not answered. Answers 0. */
TXF_API uint32_t TXF_CALL VwStreamTell(uint32_t ignored, void *proc) TXF_NOEXCEPT;

/* Calls OutSection(0, 0, 0) and answers 0. */
TXF_API uint32_t TXF_CALL VwStreamSection(uint32_t ignored, void *proc) TXF_NOEXCEPT;

/* One read call: OutMode(kModeText, kModeTextArg), then the text through
 * the routines (characters, line breaks, mail fields as tags, each encoded
 * block announced as an object in its place) until OutBreak answers 1 or
 * the text ends with kBreakEnd; from then on every read call reports only
 * kBreakEnd again. UTF-16 text is read in chunks until OutBreak answers 1,
 * and after the end of the stream every chunk is an end break (kBreakEnd)
 * again: a host must answer 1 to kBreakEnd, or the call never returns. An
 * object's announcement ends with OutTagEnd of its kTagObject tag;
 * answering 1 to the break after it lets the host open the object before
 * the next line is read. Answers 0. */
TXF_API uint32_t TXF_CALL VwStreamRead(uint32_t ignored, void *proc) TXF_NOEXCEPT;

/* Opens an announced object as an attachment stream and writes its address
 * where out points (when not null): a HostIo whose table holds UueClose,
 * UueRead, UueSeek, UueTell and UueGetInfo, also exported by name. position and kind are the
 * third and fourth words of the object's OutControl(kControlObjectPlace,
 * ...). Answers 0, or whatever OutFailure answers when memory for the
 * stream cannot be had (no stream is made then).
 * What it expects of the host: it calls it between read calls, since the
 * stream reads through the text's own reader, and VwStreamSeek before the
 * next read call; every stream is closed before VwStreamClose. The position
 * and the kind word are all a stream needs: a base64 part of a MIME message
 * ends at the first line that begins with "--" (or at a mailbox's separator
 * line), so the object may be opened from any instance on the text, at any
 * time after its announcement. A stream reads up to 65520 pages of 4096
 * bytes. */
TXF_API uint32_t TXF_CALL VwDoSpecial(uint32_t ignored1, uint32_t position, uint32_t *out, uint32_t kind,
                                      uint32_t ignored5, uint32_t ignored6, void *proc) TXF_NOEXCEPT;

/* Closes the stream with the part file it has open and frees it; the text
 * stays open. Answers 0. A stream lives from VwDoSpecial to UueClose: after
 * UueClose, and after VwStreamClose of its text, it must not be used,
 * through these entry points or through its own operation table. While it
 * is read the text is not: the stream moves the text's reader, which
 * VwStreamSeek puts back before the next read call. */
TXF_API uint32_t TXF_CALL UueClose(void *s) TXF_NOEXCEPT;

/* Copies up to count decoded bytes from the stream's place into buf and
 * moves the place on; *delivered (when delivered is not null) gets the
 * number, fewer than count only at the end of the data, 0 at or behind it.
 * Answers 0, or kResultUueRefused when the stream has no reader. */
TXF_API uint32_t TXF_CALL UueRead(void *s, void *buf, uint32_t count, uint32_t *delivered) TXF_NOEXCEPT;

/* Moves the stream's place (whence: TxSeekOrigin, low 16 bits): to offset
 * from the start, by offset from the place, or to offset bytes before the
 * last byte (0 is the last byte), which first decodes the data to its end.
 * Answers 0, or kResultUueRefused for a place before 0 or behind the last
 * byte, or for a stream without a reader; the place then stays. */
TXF_API uint32_t TXF_CALL UueSeek(void *s, uint32_t whence, int32_t offset) TXF_NOEXCEPT;

/* Writes the stream's place where pos points (when not null). Answers 0, or
 * kResultUueRefused when the stream has no reader. */
TXF_API uint32_t TXF_CALL UueTell(void *s, uint32_t *pos) TXF_NOEXCEPT;

/* Answers a TxUueInfoQuery into out, which has room for 256 bytes: 0, or
 * kResultUueInfoRefused for kUueInfoRefused; any other query writes
 * nothing and answers 0. */
TXF_API uint32_t TXF_CALL UueGetInfo(void *s, uint32_t query, void *out) TXF_NOEXCEPT;

/* Load-time entry point: (module, reason, reserved); does nothing, answers 1. */
TXF_API uint32_t TXF_CALL DllMain(void *module, uint32_t reason, void *reserved) TXF_NOEXCEPT;

/* ---------------------------------------------------------------------------
 * Layouts.
 */
TXF_STATIC_ASSERT(sizeof(void *) == 4, "txfilter is a 32-bit interface");

TXF_STATIC_ASSERT(sizeof(HostIo) == 28, "HostIo size");
TXF_STATIC_ASSERT(offsetof(HostIo, Close) == 0, "HostIo.Close");
TXF_STATIC_ASSERT(offsetof(HostIo, Read) == 4, "HostIo.Read");
TXF_STATIC_ASSERT(offsetof(HostIo, Write) == 8, "HostIo.Write");
TXF_STATIC_ASSERT(offsetof(HostIo, Seek) == 12, "HostIo.Seek");
TXF_STATIC_ASSERT(offsetof(HostIo, Tell) == 16, "HostIo.Tell");
TXF_STATIC_ASSERT(offsetof(HostIo, GetInfo) == 20, "HostIo.GetInfo");
TXF_STATIC_ASSERT(offsetof(HostIo, Open) == 24, "HostIo.Open");

TXF_STATIC_ASSERT(sizeof(TxObjectKind) == 4, "TxObjectKind size");
TXF_STATIC_ASSERT(offsetof(TxObjectKind, Flags) == 0, "TxObjectKind.Flags");
TXF_STATIC_ASSERT(offsetof(TxObjectKind, Encoding) == 2, "TxObjectKind.Encoding");

TXF_STATIC_ASSERT(sizeof(OpenRequest) == 260, "OpenRequest size");
TXF_STATIC_ASSERT(offsetof(OpenRequest, Object) == 0, "OpenRequest.Object");
TXF_STATIC_ASSERT(offsetof(OpenRequest, Name) == 4, "OpenRequest.Name");

TXF_STATIC_ASSERT(sizeof(StreamInfo) == 8, "StreamInfo size");
TXF_STATIC_ASSERT(offsetof(StreamInfo, HostWord) == 0, "StreamInfo.HostWord");
TXF_STATIC_ASSERT(offsetof(StreamInfo, Charset) == 4, "StreamInfo.Charset");

TXF_STATIC_ASSERT(sizeof(LineRecord) == 1032, "LineRecord size");
TXF_STATIC_ASSERT(offsetof(LineRecord, Pos) == 0, "LineRecord.Pos");
TXF_STATIC_ASSERT(offsetof(LineRecord, Len) == 4, "LineRecord.Len");
TXF_STATIC_ASSERT(offsetof(LineRecord, Text) == 6, "LineRecord.Text");
TXF_STATIC_ASSERT(offsetof(LineRecord, LineFlags) == 1030, "LineRecord.LineFlags");

TXF_STATIC_ASSERT(sizeof(FieldTagRecord) == 1036, "FieldTagRecord size");
TXF_STATIC_ASSERT(offsetof(FieldTagRecord, Kind) == 0, "FieldTagRecord.Kind");
TXF_STATIC_ASSERT(offsetof(FieldTagRecord, Line) == 4, "FieldTagRecord.Line");
TXF_STATIC_ASSERT(offsetof(FieldTagRecord, Line.Pos) == 4, "FieldTagRecord.Line.Pos");
TXF_STATIC_ASSERT(offsetof(FieldTagRecord, Line.Len) == 8, "FieldTagRecord.Line.Len");
TXF_STATIC_ASSERT(offsetof(FieldTagRecord, Line.Text) == 10, "FieldTagRecord.Line.Text");
TXF_STATIC_ASSERT(offsetof(FieldTagRecord, Line.LineFlags) == 1034, "FieldTagRecord.Line.LineFlags");

TXF_STATIC_ASSERT(sizeof(ObjectNameRecord) == 264, "ObjectNameRecord size");
TXF_STATIC_ASSERT(offsetof(ObjectNameRecord, Zero0) == 0, "ObjectNameRecord.Zero0");
TXF_STATIC_ASSERT(offsetof(ObjectNameRecord, Zero1) == 4, "ObjectNameRecord.Zero1");
TXF_STATIC_ASSERT(offsetof(ObjectNameRecord, Name) == 8, "ObjectNameRecord.Name");

TXF_STATIC_ASSERT(sizeof(ObjectTagData) == 268, "ObjectTagData size");
TXF_STATIC_ASSERT(offsetof(ObjectTagData, Zero) == 0, "ObjectTagData.Zero");
TXF_STATIC_ASSERT(offsetof(ObjectTagData, Object) == 4, "ObjectTagData.Object");
TXF_STATIC_ASSERT(offsetof(ObjectTagData, Object.Zero0) == 4, "ObjectTagData.Object.Zero0");
TXF_STATIC_ASSERT(offsetof(ObjectTagData, Object.Zero1) == 8, "ObjectTagData.Object.Zero1");
TXF_STATIC_ASSERT(offsetof(ObjectTagData, Object.Name) == 12, "ObjectTagData.Object.Name");

#endif /* TXFILTER_H */
