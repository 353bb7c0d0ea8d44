/* txfilter.h -- the interface between a document-viewer host and the txfilter
 * text stream filter: the exported entry points, the I/O object a host hands
 * the filter, the output-routine ids and the records handed to the host.
 *
 * Valid C (C11) and C++. Every argument and result is a 32-bit word; the
 * library is built for 32-bit x86 with the C calling convention (the caller
 * pops its arguments). Where a result is described as 16-bit, only its low
 * half is meaningful. All records are little-endian with the layouts asserted
 * at the end of this file.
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

#define TXF_API TXF_EXTERN_C __attribute__((visibility("default")))

/* ---------------------------------------------------------------------------
 * Host I/O object. Its first seven words are the addresses of its operations;
 * the rest of the object is private to whoever made it. Every operation
 * answers a status in which 0 means success.
 */
typedef struct HostIo HostIo;
typedef struct OpenRequest OpenRequest;

typedef uint32_t (*HostIoClose)(void *io);
typedef uint32_t (*HostIoRead)(void *io, void *dest, uint32_t count, uint32_t *delivered);
typedef uint32_t (*HostIoWrite)(void *io, const void *src, uint32_t count, uint32_t *written);
typedef uint32_t (*HostIoSeek)(void *io, uint32_t whence, uint32_t offset);
typedef uint32_t (*HostIoTell)(void *io, uint32_t *offset);
typedef uint32_t (*HostIoGetInfo)(void *io, uint32_t query, void *answer);
/* Only the low 16 bits of the status count. kind is 9 and flags 1. */
typedef uint32_t (*HostIoOpen)(void **made, uint32_t kind, OpenRequest *request, uint32_t flags);

struct HostIo {
  HostIoClose Close;     /* slot 0: closes the object */
  HostIoRead Read;       /* slot 1: reads up to count bytes */
  HostIoWrite Write;     /* slot 2: never called by the filter */
  HostIoSeek Seek;       /* slot 3: whence 0 from the start, 2 from the end */
  HostIoTell Tell;       /* slot 4: current offset */
  HostIoGetInfo GetInfo; /* slot 5: host-defined queries */
  HostIoOpen Open;       /* slot 6: opens a sibling file by name; may be null */
};

/* The record whose address Open receives. */
struct OpenRequest {
  HostIo *Object; /* the object through whose table Open is called */
  char Name[256]; /* NUL-terminated name of the file to open */
};

/* ---------------------------------------------------------------------------
 * Output routines, registered by id with VwSetSoRtn. The filter calls them
 * with the arguments listed here followed by the two user words of the
 * instance (VwSetUser).
 */
enum TxRoutineId {
  kOutChar = 1,        /* (character) */
  kOutSpecial = 2,     /* (code: kSpecialTab, kSpecialFormFeed, kSpecialLineSeparator) */
  kOutBreak = 5,       /* (break type, 0) -> 1 asks the filter to stop */
  kOutSection = 18,    /* (0, 0, 0) */
  kOutFailure = 20,    /* (0) -> the answer VwDoSpecial passes on */
  kOutTagBegin = 49,   /* (tag id, tag index, address of the tag data) */
  kOutTagEnd = 50,     /* (tag id, tag index) */
  kOutMode = 88,       /* (word, word) */
  kOutObjectName = 96, /* (address of an ObjectNameRecord) */
  kOutObjectType = 97, /* (object type code) */
  kOutControl = 99,    /* (word, word, word, word) */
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
  kObjectTypeBase64 = 0x13302
};

/* First words of the OutControl calls around an object announcement. */
enum TxControl {
  kControlObjectPlace = 193, /* (193, 256, block position, kind word) */
  kControlObjectDone = 194,  /* (194, 0, 0, 0) */
  kControlLabel = 8          /* (8, 2, 1, 0) before the label, (8, 2, 0, 0) after it */
};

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

/* VwGetInfo queries. */
enum TxInfoQuery {
  kInfoSaveSize = 1,
  kInfoRoutineOffset = 2,
  kInfoSlot52Offset = 3,
  kInfoBlockLinePosOffset = 4,
  kInfoBreakSlotOffset = 5,
  kInfoFileTypeCount = 6,
  kInfoFileTypes = 7,
  kInfoBuildDate = 8,
  kInfoBuildTime = 9,
  kInfoMarker = 12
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
  kRtnStreamReadRecord = 17,
  kRtnDoSpecial = 18,
  kRoutineTableSize = 22
};

/* Sizes of the instance record and of its snapshot area. */
enum TxSizes {
  kProcSize = 856,
  kSaveAreaSize = 412
};

/* UueGetInfo queries. */
enum TxUueInfoQuery {
  kUueInfoBaseName = 3, /* the attachment name without its directory part */
  kUueInfoRefused = 4,  /* always answers -10 */
  kUueInfoFullName = 6, /* the attachment name as written */
  kUueInfoKind = 14     /* writes u32 2 */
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
 */
TXF_API void VwGetRtns(uint32_t *table, uint32_t version) TXF_NOEXCEPT;
TXF_API void *VwAllocProc(void) TXF_NOEXCEPT;
/* Releases the record itself: call it once, after VwStreamClose, and use
 * neither the record nor any stream made from it afterwards. A second call
 * reads memory that is no longer the record's. */
TXF_API void VwFreeProc(void *proc) TXF_NOEXCEPT;
TXF_API void VwLocalUp(uint32_t word, uint32_t *where, void *proc) TXF_NOEXCEPT;
TXF_API void VwLocalDown(uint32_t word, uint32_t *where) TXF_NOEXCEPT;
TXF_API void VwSetSoRtn(uint32_t id, void *routine, void *proc) TXF_NOEXCEPT;
TXF_API void VwSetUser(uint32_t user1, uint32_t user2, void *proc) TXF_NOEXCEPT;
TXF_API void VwGetData(void *save, void *proc) TXF_NOEXCEPT;
TXF_API void VwSetData(const void *save, void *proc) TXF_NOEXCEPT;
TXF_API uint32_t VwGetInfo(void *out, uint32_t query) TXF_NOEXCEPT;
TXF_API void VwGetSectionData(void) TXF_NOEXCEPT;
TXF_API void VwSetSectionData(void) TXF_NOEXCEPT;
TXF_API void VwStreamReadRecord(void) TXF_NOEXCEPT;

TXF_API uint32_t VwStreamOpen(void *io, uint32_t fileType, const char *name, void *info,
                              void *proc) TXF_NOEXCEPT;
/* Frees the text's reader, through which every attachment stream of the text
 * reads: close each stream (UueClose) before this call. */
TXF_API uint32_t VwStreamClose(uint32_t ignored, void *proc) TXF_NOEXCEPT;
TXF_API uint32_t VwStreamSeek(uint32_t ignored, void *proc) TXF_NOEXCEPT;
TXF_API uint32_t VwStreamTell(uint32_t ignored, void *proc) TXF_NOEXCEPT;
TXF_API uint32_t VwStreamSection(uint32_t ignored, void *proc) TXF_NOEXCEPT;
/* One read call. On UTF-16 text it returns only when OutBreak answers 1, and
 * after the end of the stream every chunk is an end break (kBreakEnd) again:
 * a host must answer 1 to kBreakEnd, or the call never returns. */
TXF_API uint32_t VwStreamRead(uint32_t ignored, void *proc) TXF_NOEXCEPT;

TXF_API uint32_t VwDoSpecial(uint32_t ignored1, uint32_t position, uint32_t *out, uint32_t kind,
                             uint32_t ignored5, uint32_t ignored6, void *proc) TXF_NOEXCEPT;
/* An attachment stream lives from VwDoSpecial to UueClose, which frees it:
 * after UueClose, and after VwStreamClose of its text, it must not be used,
 * through these entry points or through its own operation table. While it
 * is read the text is not: the stream moves the text's reader, which
 * VwStreamSeek puts back before the next read call. */
TXF_API uint32_t UueClose(void *s) TXF_NOEXCEPT;
TXF_API uint32_t UueRead(void *s, void *buf, uint32_t count, uint32_t *delivered) TXF_NOEXCEPT;
TXF_API uint32_t UueSeek(void *s, uint32_t whence, int32_t offset) TXF_NOEXCEPT;
TXF_API uint32_t UueTell(void *s, uint32_t *pos) TXF_NOEXCEPT;
TXF_API uint32_t UueGetInfo(void *s, uint32_t query, void *out) TXF_NOEXCEPT;

/* Load-time entry point: (module, reason, reserved); does nothing, answers 1. */
TXF_API uint32_t DllMain(void *module, uint32_t reason, void *reserved) TXF_NOEXCEPT;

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
