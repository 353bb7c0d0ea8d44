// The buffered reader: its position rule, the end marker, seeks inside and
// outside the window, and objects that fail or move under it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/reader.h"
#include "platform/memory_fault.h"
#include "tests/support/faulty_io.h"

namespace txf {
namespace {

// The factor 131 is odd, so 256 neighbouring bytes are all different: 7, 138, 13 and so on. A
// reader that is off by a few positions therefore returns a wrong byte instead of a lucky match.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// The order of the members matters: reader is opened on io, so io has to be built first. The
// destructor closes the reader while io still exists.
struct ReaderFixture {
  explicit ReaderFixture(std::string bytes) : io(std::move(bytes)), reader(ReaderOpen(io.Io())) {}
  ~ReaderFixture() { ReaderClose(reader); }
  txtest::FaultyIo io;
  Reader* reader;
};

// Reading the end counts as one step, so the position goes from 0 to 1. Reading it again does not
// move further, and Count stays at -1 to mark the end.
TEST(Reader, EmptyStreamGivesEndAndReadsOnePastIt) {
  ReaderFixture f("");
  EXPECT_EQ(ReaderGetByte(f.reader), kEndMarker);
  EXPECT_EQ(ReaderTell(f.reader), 1u);
  EXPECT_EQ(ReaderGetByte(f.reader), kEndMarker);
  EXPECT_EQ(f.reader->Count, -1);
  EXPECT_EQ(ReaderTell(f.reader), 1u);
}

TEST(Reader, ExactWindowRefillsOnceMoreForTheEnd) {
  const std::string bytes = Pattern(kReaderBufferSize);
  ReaderFixture f(bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(ReaderGetByte(f.reader), static_cast<unsigned char>(bytes[i])) << i;
    ASSERT_EQ(ReaderTell(f.reader), i + 1);
  }
  // A full window says nothing about whether more follows. Only the second read, which delivers
  // nothing, shows the end.
  EXPECT_EQ(f.io.Calls().Reads, 1u);
  EXPECT_EQ(ReaderGetByte(f.reader), kEndMarker);
  EXPECT_EQ(f.io.Calls().Reads, 2u);
  EXPECT_EQ(ReaderTell(f.reader), kReaderBufferSize + 1);
}

TEST(Reader, StepBackInsideTheWindowCostsNoCall) {
  ReaderFixture f(Pattern(5000));
  ReaderGetByte(f.reader);
  const uint16_t second = ReaderGetByte(f.reader);
  const txtest::IoCalls before = f.io.Calls();
  // The offset is unsigned, so -1 wraps and stands for one step back from the current position,
  // origin 1. The position goes from 2 to 1 and the second byte comes again.
  EXPECT_EQ(ReaderSeek(f.reader, static_cast<uint32_t>(-1), 1), 0);
  EXPECT_EQ(ReaderGetByte(f.reader), second);
  EXPECT_EQ(ReaderSeek(f.reader, 0, 0), 0);  // Base stays in the window
  EXPECT_EQ(ReaderGetByte(f.reader), static_cast<unsigned char>(Pattern(1)[0]));
  EXPECT_EQ(f.io.Calls().Seeks, before.Seeks);
  EXPECT_EQ(f.io.Calls().Reads, before.Reads);
  EXPECT_EQ(f.io.Calls().Tells, before.Tells);
}

TEST(Reader, SeekOnePastTheWindowGoesToTheObject) {
  const std::string bytes = Pattern(5000);
  ReaderFixture f(bytes);
  ReaderGetByte(f.reader);
  const uint32_t seeks = f.io.Calls().Seeks;
  // The window holds offsets 0 to kReaderBufferSize - 1, so this target is the first that can't be
  // served from memory.
  EXPECT_EQ(ReaderSeek(f.reader, kReaderBufferSize, 0), 0);
  EXPECT_EQ(f.io.Calls().Seeks, seeks + 1);
  EXPECT_EQ(ReaderTell(f.reader), kReaderBufferSize);
  EXPECT_EQ(ReaderGetByte(f.reader), static_cast<unsigned char>(bytes[kReaderBufferSize]));
}

TEST(Reader, SeekFromTheEnd) {
  const std::string bytes = Pattern(3000);
  ReaderFixture f(bytes);
  // Origin 2 counts from the end: 3000 - 3 is 2997.
  EXPECT_EQ(ReaderSeek(f.reader, static_cast<uint32_t>(-3), 2), 0);
  EXPECT_EQ(ReaderTell(f.reader), 2997u);
  EXPECT_EQ(ReaderGetByte(f.reader), static_cast<unsigned char>(bytes[2997]));

  // Finding the end takes both a seek and a tell on the object. If either fails, the target is
  // unknown and the position stays where it was.
  f.io.FailSeek(true);
  const uint32_t at = ReaderTell(f.reader);
  EXPECT_EQ(ReaderSeek(f.reader, 0, 2), -1);
  EXPECT_EQ(ReaderTell(f.reader), at);  // unchanged
  f.io.FailSeek(false);
  f.io.FailTell(true);
  EXPECT_EQ(ReaderSeek(f.reader, 0, 2), -1);
  EXPECT_EQ(ReaderTell(f.reader), at);
}

TEST(Reader, FailedSeekLeavesAnEmptyWindowAtTheTarget) {
  const std::string bytes = Pattern(6000);
  ReaderFixture f(bytes);
  ReaderGetByte(f.reader);
  f.io.FailSeek(true);
  // Unlike a seek from the end, the target is known here, so the position moves to 4000 although
  // the call answers -1. With an empty window the next read has to go to the object again, and it
  // succeeds once seeks work.
  EXPECT_EQ(ReaderSeek(f.reader, 4000, 0), -1);
  EXPECT_EQ(ReaderTell(f.reader), 4000u);
  f.io.FailSeek(false);
  EXPECT_EQ(ReaderGetByte(f.reader), static_cast<unsigned char>(bytes[4000]));
}

TEST(Reader, ObjectThatMovesItselfIsSoughtBack) {
  const std::string bytes = Pattern(7000);
  ReaderFixture f(bytes);
  // The object changes its own position after reading, so a refill can't assume that it continues
  // where the last one stopped.
  f.io.MoveAfterRead(123);
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(ReaderGetByte(f.reader), static_cast<unsigned char>(bytes[i])) << i;
  }
  EXPECT_EQ(ReaderGetByte(f.reader), kEndMarker);
}

TEST(Reader, FailedReadLooksLikeTheEndAndALaterReadRecovers) {
  const std::string bytes = Pattern(5000);
  ReaderFixture f(bytes);
  f.io.FailReadsAt(3000, 1);
  for (size_t i = 0; i < kReaderBufferSize; ++i) ASSERT_NE(ReaderGetByte(f.reader), kEndMarker);
  // The caller can't tell this from a real end. No byte is skipped, though: the loop below
  // continues at exactly the offset where the read failed.
  EXPECT_EQ(ReaderGetByte(f.reader), kEndMarker);  // the failing read; what it claimed is dropped
  for (size_t i = kReaderBufferSize; i < bytes.size(); ++i) {
    ASSERT_EQ(ReaderGetByte(f.reader), static_cast<unsigned char>(bytes[i])) << i;
  }
  EXPECT_EQ(ReaderGetByte(f.reader), kEndMarker);
}

TEST(Reader, ShortReadsAndFailingTellsStillGiveEveryByteAtEveryPosition) {
  const std::string bytes = Pattern(20000);
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    ReaderFixture f(bytes);
    // Variant 0 has short reads, variant 1 full reads with failing tells, and variant 2 short
    // reads of at most 1000 bytes. The generator's seed is fixed for each variant, so a failure
    // can be repeated.
    f.io.SetShortReadPattern(variant != 1);
    f.io.FailTell(variant == 1);
    if (variant == 2) f.io.SetMaxPerRead(1000);
    std::mt19937 rng(variant + 1);
    uint32_t expect = 0;
    for (int step = 0; step < 4000; ++step) {
      if (rng() % 8 == 0) {
        // Targets run up to 9 past the end, from 0 to 20009, so seeking beyond the text is covered
        // too.
        expect = rng() % (bytes.size() + 10);
        ASSERT_EQ(ReaderSeek(f.reader, expect, 0), 0);
      } else if (rng() % 8 == 0 && expect > 0) {
        ASSERT_EQ(ReaderSeek(f.reader, static_cast<uint32_t>(-1), 1), 0);
        --expect;
      }
      ASSERT_EQ(ReaderTell(f.reader), expect);
      const uint16_t got = ReaderGetByte(f.reader);
      if (expect < bytes.size()) {
        ASSERT_EQ(got, static_cast<unsigned char>(bytes[expect])) << "at " << expect;
        ++expect;
      } else {
        ASSERT_EQ(got, kEndMarker);
        // Reading the end may or may not move the position, depending on whether it was already
        // counted, so the model takes over the reader's answer.
        expect = ReaderTell(f.reader);
      }
    }
  }
}

// An object that claims to deliver more than it was asked for.
struct Boastful {
  HostIo Table;
  static uint32_t Read(void*, void* dest, uint32_t count, uint32_t* delivered) {
    // Only the requested bytes are written. The number reported is what is false, not the memory
    // access.
    std::memset(dest, 'x', count);
    *delivered = count + 5000;
    return 0;
  }
  static uint32_t Seek(void*, uint32_t, uint32_t) { return 0; }
  static uint32_t Tell(void*, uint32_t* at) {
    *at = 0;
    return 0;
  }
};

TEST(Reader, ClaimsBeyondTheWindowAreNotBelieved) {
  Boastful io{{nullptr, &Boastful::Read, nullptr, &Boastful::Seek, &Boastful::Tell, nullptr, nullptr}};
  Reader* reader = ReaderOpen(&io.Table);
  // The window yields exactly its own size and the position agrees. Believing the extra 5000 would
  // let reading run past the buffer.
  for (size_t i = 0; i < kReaderBufferSize; ++i) ASSERT_EQ(ReaderGetByte(reader), 'x');
  EXPECT_EQ(ReaderTell(reader), kReaderBufferSize);
  ReaderClose(reader);
}

TEST(Reader, OpenAnswersNullWithoutMemoryAndCloseFreesTheBlock) {
  ScopedMemoryFaults faults;
  txtest::FaultyIo io("abc");
  // Only the next allocation fails, so the second open succeeds without a reset.
  MemoryFaults::FailAllocation(1);
  EXPECT_EQ(ReaderOpen(io.Io()), nullptr);
  Reader* reader = ReaderOpen(io.Io());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(io.Calls().Reads + io.Calls().Seeks + io.Calls().Tells, 0u);  // opening does not call the object
  // Closing gives the object back to the caller and frees only the reader's own block. The object
  // stays open, as the caller still owns it.
  EXPECT_EQ(ReaderClose(reader), io.Io());
  EXPECT_EQ(MemoryFaults::LiveBlocks(), 0);
  EXPECT_FALSE(io.Closed());
}

}  // namespace
}  // namespace txf
