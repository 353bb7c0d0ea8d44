// Opening a stream: the object chosen, the character set by file type and
// byte-order mark, the reset state, the name copy; tell, seek and close; and
// an open without memory for its reader or name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/proc.h"
#include "core/reader.h"
#include "platform/memory.h"
#include "platform/memory_fault.h"
#include "tests/support/harness.h"

namespace {

using txf::Proc;
using txtest::Bytes;

Proc& P(void* proc) { return *static_cast<Proc*>(proc); }

// Doc starts its StreamInfo as 0xDEADBEEF, so a field the open leaves alone still shows that
// value. Passing no info changes more than the charset: for type 4000 and FF FE, Flags3 and
// SeekPos are 0x600 and 2 with info, but 0 and 0 without.
TEST(StreamOpen, CharsetByFileTypeAndMark) {
  struct Case {
    const char* Name;
    int32_t Type;
    std::string Text;
    bool Info;
    uint32_t Charset;  // 0xDEADBEEF: not written
    uint16_t Flags3;
    uint16_t Dbcs;
    uint32_t SeekPos;
  };
  const Case cases[] = {
      {"ascii7 with FF FE", 4000, "\xFF\xFE" "a", true, 0x14B00000, 0x600, 0, 2},
      {"ascii7 with FF FE, no info", 4000, "\xFF\xFE" "a", false, 0xDEADBEEF, 0, 0, 0},
      {"unicode without mark", 4003, "a\0", true, 0x14B00000, 0x600, 0, 0},
      {"unicode with FE FF", 4003, "\xFE\xFF" "\0a", true, 0x14B00000, 0x200, 0, 2},
      {"unicode without info", 4003, "a\0", false, 0xDEADBEEF, 0, 0, 0},
      {"shift-jis ignores a mark", 4009, "\xFF\xFE" "a", true, 0x13A40000, 0, 4009, 0},
      {"one byte FF", 4000, "\xFF", true, 0x00010100, 0, 0, 0},
      {"FE alone then text", 4005, "\xFE" "a", true, 0x00030100, 0, 0, 0},
      {"mail", 1132, "\xFF\xFE", true, 0x00010100, 0, 0, 0},
      {"undeclared ansi with mark", 1999, "\xFE\xFF", true, 0x14B00000, 0x200, 0, 2},
      {"undeclared ansi", 1999, "x", true, 0x00030100, 0, 0, 0},
      {"ascii8", 4004, "x", true, 0x00010100, 0, 0, 0},
      {"ansi7", 4002, "x", true, 0x00030100, 0, 0, 0},
      {"mac7", 4007, "x", true, 0x00020100, 0, 0, 0},
      {"mac8", 4008, "x", true, 0x00020100, 0, 0, 0},
      {"gb", 4010, "x", true, 0x13A80000, 0, 4010, 0},
      {"hangul", 4011, "x", true, 0x13B50000, 0, 4011, 0},
      {"big5", 4012, "x", true, 0x13B60000, 0, 4012, 0},
      {"latin2", 4013, "\xFF\xFE", true, 0x13540100, 0, 0, 0},
      {"euc", 4014, "x", true, 0x13A40000, 0, 4014, 0},
      {"jis", 4015, "x", true, 0x13A40000, 0, 4015, 0},
      {"cyrillic 1251", 1118, "x", true, 0x14E30100, 0, 0, 0},
      {"koi8-r", 1119, "x", true, 0x000A0101, 0, 0, 0},
      {"4001", 4001, "\xFF\xFE", true, 0x00030100, 0, 0, 0},
      {"4006", 4006, "\xFF\xFE", true, 0x00030100, 0, 0, 0},
      {"0", 0, "\xFF\xFE", true, 0x00030100, 0, 0, 0},
      {"-1", -1, "\xFF\xFE", true, 0x00030100, 0, 0, 0},
      {"high half ignored", 0x10000 + 4009, "x", true, 0x13A40000, 0, 4009, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    txtest::Doc doc(c.Text, static_cast<uint32_t>(c.Type), "a.txt", c.Info);
    EXPECT_EQ(doc.Info().Charset, c.Charset);
    EXPECT_EQ(doc.Info().HostWord, 0xDEADBEEFu);
    EXPECT_EQ(P(doc.Proc()).Flags3, c.Flags3);
    EXPECT_EQ(P(doc.Proc()).DbcsType, c.Dbcs);
    EXPECT_EQ(P(doc.Proc()).SeekPos, c.SeekPos);
    // SeekPos is only a stored number. The reader's own position has to agree with it, so that
    // reading starts at byte 2 after a mark that was recognized.
    EXPECT_EQ(txf::ReaderTell(txf::StreamReaderOf(P(doc.Proc()))), c.SeekPos);
    // The type is kept in 16 bits: 0x10000 + 4009 is stored as 4009 and gets the same answers, and
    // -1 is stored as 65535.
    EXPECT_EQ(P(doc.Proc()).FileType, static_cast<uint16_t>(c.Type));
  }
}

TEST(StreamOpen, ResetsOnlyTheListedFields) {
  txtest::FaultyIo io("text");
  void* proc = VwAllocProc();
  Proc& p = P(proc);
  // Everything before SelfHandle is filled, so a field the open does not reset shows up as 0x77;
  // the bytes from SelfHandle on keep what VwAllocProc put there. VwLocalUp and VwSetUser come
  // after the fill, or it could overwrite what they store.
  std::memset(proc, 0x77, offsetof(Proc, SelfHandle));
  uint32_t where;
  VwLocalUp(0, &where, proc);
  VwSetUser(1, 2, proc);
  StreamInfo info{};
  EXPECT_EQ(VwStreamOpen(io.Io(), kTypeAnsi8, "n", &info, proc), 0u);
  EXPECT_EQ(p.SeekPos, 0u);
  EXPECT_EQ(p.PrevUnit, 0u);
  EXPECT_EQ(p.Scan.Flags, 0u);
  EXPECT_EQ(p.Scan.Flags2, 0u);
  EXPECT_EQ(p.AuxPos, 0xFFFFFFFFu);
  EXPECT_EQ(p.BlockLinePos, 0xFFFFFFFFu);
  EXPECT_EQ(p.ObjectCount, 0u);
  EXPECT_EQ(p.Flags3, 0u);
  EXPECT_EQ(p.DbcsType, 0u);
  // EncKind, names, boundaries and table keep what they held.
  EXPECT_EQ(static_cast<uint16_t>(p.Scan.EncKind), 0x7777u);
  EXPECT_EQ(p.Scan.NameLen, 0x77u);
  EXPECT_EQ(static_cast<unsigned char>(p.Scan.Boundary[10]), 0x77u);
  EXPECT_EQ(p.Scan.DecodeTable[127], 0x77u);
  EXPECT_EQ(p.User1, 1u);
  // The open has to replace the filling in both fields with the same reader.
  EXPECT_EQ(p.Scan.ScanReader, p.StreamReader);
  VwStreamClose(0, proc);
  VwFreeProc(proc);
}

TEST(StreamOpen, NameCopyHoldsTheNameAndOneByteMore) {
  for (const char* name : {"", "dir/file.001", "x"}) {
    SCOPED_TRACE(name);
    txtest::Doc doc("x", kTypeAnsi8, name);
    const uint32_t handle = P(doc.Proc()).NameCopy;
    ASSERT_NE(handle, 0u);
    // The size counts the characters, the terminator and one byte more: 14 for the 12 characters
    // of "dir/file.001", and 2 for the empty name, which still gets a copy. Only a null name gets
    // none.
    EXPECT_EQ(txf::MemSize(handle), std::strlen(name) + 2);
    EXPECT_STREQ(static_cast<const char*>(txf::MemLock(handle)), name);
    txf::MemUnlock(handle);
  }
  txtest::Doc unnamed("x", kTypeAnsi8, nullptr);
  EXPECT_EQ(P(unnamed.Proc()).NameCopy, 0u);
}

// An object that answers 0 to query 4 and hands out another object for query 10.
struct Wrapper {
  // Has to stay first: the filter is given the address of Table, and GetInfo casts that address
  // back to a Wrapper.
  HostIo Table;
  HostIo* Inner;
  // What GetInfo returns for query 10. Inner is handed over in either case, so the filter has to
  // go by this value and not by the pointer: 0 delivers the object, 1 keeps the reader on the
  // wrapper.
  uint32_t Answer10;
  static uint32_t GetInfo(void* self, uint32_t query, void* answer) {
    auto* w = static_cast<Wrapper*>(self);
    if (query == 4) return 0;
    if (query == 10) {
      *static_cast<HostIo**>(answer) = w->Inner;
      return w->Answer10;
    }
    return 1;
  }
  static uint32_t Seek(void*, uint32_t, uint32_t) { return 0; }
};

TEST(StreamOpen, ReadsTheObjectItsHostObjectDelivers) {
  txtest::FaultyIo inner("\xFF\xFE");
  for (uint32_t answer : {0u, 1u}) {
    SCOPED_TRACE(answer);
    Wrapper wrapper{{}, inner.Io(), answer};
    wrapper.Table.GetInfo = &Wrapper::GetInfo;
    wrapper.Table.Seek = &Wrapper::Seek;
    void* proc = VwAllocProc();
    StreamInfo info{};
    // With answer 1 the reader stays on the wrapper, whose Read entry is null, so that round
    // passes no info and asks for no character set.
    VwStreamOpen(&wrapper.Table, kTypeAnsi8, "w", answer == 0 ? &info : nullptr, proc);
    EXPECT_EQ(txf::StreamReaderOf(P(proc))->Io, answer == 0 ? inner.Io() : &wrapper.Table);
    if (answer == 0) {
      EXPECT_EQ(info.Charset, static_cast<uint32_t>(kCharsetUnicode));
    }
    VwStreamClose(0, proc);
    VwFreeProc(proc);
  }
}

TEST(StreamTellSeek, TellAfterOpenStoresTheSameAndSeekAnswersZero) {
  txtest::Doc doc("\xFE\xFF" "\0a\0b", kTypeAnsi8);
  EXPECT_EQ(P(doc.Proc()).SeekPos, 2u);
  EXPECT_EQ(VwStreamTell(0, doc.Proc()), 0u);
  EXPECT_EQ(P(doc.Proc()).SeekPos, 2u);
  EXPECT_EQ(VwStreamSeek(0, doc.Proc()), 0u);
}

// VwStreamSeek takes its target from SeekPos, not from an argument. When the object refuses, the
// low 16 bits of the answer are 0xFFFF, and both SeekPos and the reader still say 4000, so the
// wanted position is not lost.
TEST(StreamTellSeek, SeekFailureAnswersMinusOneAndKeepsSeekPos) {
  txtest::Doc doc(std::string(5000, 'x'));
  P(doc.Proc()).SeekPos = 4000;
  doc.Io().FailSeek(true);
  EXPECT_EQ(VwStreamSeek(0, doc.Proc()) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(P(doc.Proc()).SeekPos, 4000u);
  EXPECT_EQ(txf::ReaderTell(txf::StreamReaderOf(P(doc.Proc()))), 4000u);
}

TEST(StreamClose, FreesWhatTheOpenMadeAndLeavesTheHostObjectOpen) {
  txf::ScopedMemoryFaults faults;
  txtest::FaultyIo io("text");
  void* proc = VwAllocProc();
  VwStreamOpen(io.Io(), kTypeAnsi8, "name", nullptr, proc);
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 3);  // instance, reader, name copy
  VwStreamClose(0, proc);
  VwStreamClose(0, proc);  // a second close finds nothing left to free
  // Only the instance is left: the close freed the reader and the name copy, while the instance
  // waits for VwFreeProc.
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 1);
  EXPECT_FALSE(io.Closed());
  VwFreeProc(proc);
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
}

TEST(StreamOpen, WithoutMemoryForTheNameTheOpenGoesOn) {
  txf::ScopedMemoryFaults faults;
  txtest::FaultyIo io("text");
  void* proc = VwAllocProc();
  // Set after VwAllocProc, so that the count starts with the open's own allocations.
  txf::MemoryFaults::FailAllocation(2);  // the reader first, then the name copy
  StreamInfo info{};
  EXPECT_EQ(VwStreamOpen(io.Io(), kTypeAnsi8, "name", &info, proc), 0u);
  EXPECT_EQ(P(proc).NameCopy, 0u);
  EXPECT_NE(P(proc).StreamReader, 0u);
  VwStreamClose(0, proc);
  VwFreeProc(proc);
  EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
}

// A missing reader does not make the open fail: it answers 0 and leaves both reader fields 0. The
// calls that follow have to cope with that without reading from the object, and the mark at the
// start is not skipped, so SeekPos stays 0.
TEST(StreamOpen, WithoutMemoryForTheReaderTheTextReadsAsEmpty) {
  for (uint32_t type : {kTypeAnsi8, kTypeAscii7, kTypeUnicode}) {
    SCOPED_TRACE(type);
    txf::ScopedMemoryFaults faults;
    txtest::FaultyIo io("\xFF\xFE" "abc\r\n");
    void* proc = VwAllocProc();
    txtest::RecordingHost host;
    host.Attach(txtest::Api(), proc);
    host.SetBreakAnswers({}, 1);
    txf::MemoryFaults::FailAllocation(1);
    StreamInfo info{};
    EXPECT_EQ(VwStreamOpen(io.Io(), type, "name", &info, proc), 0u);
    EXPECT_EQ(P(proc).StreamReader, 0u);
    EXPECT_EQ(P(proc).Scan.ScanReader, 0u);
    EXPECT_EQ(P(proc).SeekPos, 0u);
    VwStreamRead(0, proc);
    EXPECT_EQ(host.Compact(), "M1,0 B2");
    EXPECT_EQ(VwStreamSeek(0, proc), 0xFFFFFFFFu);
    // 77 is planted to show that the tell really stores: without a reader the position is 0.
    P(proc).SeekPos = 77;
    EXPECT_EQ(VwStreamTell(0, proc), 0u);
    EXPECT_EQ(P(proc).SeekPos, 0u);
    EXPECT_EQ(io.Calls().Reads, 0u);
    VwStreamClose(0, proc);
    VwFreeProc(proc);
    EXPECT_EQ(txf::MemoryFaults::LiveBlocks(), 0);
  }
}

// The save area carries ScanReader, which refers to a reader freed with the first stream.
// VwSetData copies it unchanged, so VwStreamSeek and VwStreamRead must each point it at the
// instance's own StreamReader.
TEST(Snapshot, RestoredIntoAnotherInstanceUsesItsOwnReader) {
  const std::string text = "line one\r\nline two\r\nline three\r\n";
  void* first = VwAllocProc();
  txtest::FaultyIo io1(text);
  VwStreamOpen(io1.Io(), kTypeAnsi8, "a", nullptr, first);
  // Byte 10 is the start of the second line: "line one" takes 8 bytes and its line end 2.
  P(first).SeekPos = 10;
  std::vector<unsigned char> save(kSaveAreaSize);
  VwGetData(save.data(), first);
  // Fetched before the close and the free, after which the first instance may not be touched.
  const uint32_t staleReader = P(first).StreamReader;
  VwStreamClose(0, first);
  VwFreeProc(first);

  txtest::FaultyIo io2(text);
  void* second = VwAllocProc();
  VwStreamOpen(io2.Io(), kTypeAnsi8, "a", nullptr, second);
  VwSetData(save.data(), second);
  EXPECT_EQ(P(second).Scan.ScanReader, staleReader);  // copied as it stood
  EXPECT_EQ(VwStreamSeek(0, second), 0u);
  EXPECT_EQ(P(second).Scan.ScanReader, P(second).StreamReader);
  EXPECT_EQ(txf::ReaderTell(txf::StreamReaderOf(P(second))), 10u);

  // A host-forged address is never used either: the read call re-points it.
  P(second).Scan.ScanReader = 0x1234;
  VwStreamRead(0, second);
  EXPECT_EQ(P(second).Scan.ScanReader, P(second).StreamReader);
  VwStreamClose(0, second);
  VwFreeProc(second);
}

}  // namespace
