// Mailboxes: an mbox that Python's mailbox package wrote, read in pieces of
// every size, gives the messages Python reads from it (with ">From " lines
// unquoted); the splitting rules on hand-made files; a message past the
// limit is refused and the next one still read; a mailbox is read as it
// goes, never whole; a Maildir folder's messages in the order of their names.
#include "mailtext/mailbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "tests/mailtext/oracle.h"
#include "tests/support/tools.h"

namespace txview {
namespace {

using txmailtest::Shown;

// A reader over bytes in memory that hands out at most chunk bytes a call
// (a random number up to it when random is set), and fails at failAt.
ReadFn MemoryReader(const std::string& bytes, size_t chunk, bool random = false, size_t failAt = SIZE_MAX) {
  // Position and generator sit behind shared pointers so that copies of the returned function go
  // on from one common place, and so that the lambda, which is not mutable, can change them.
  // Seeding from chunk makes the random sizes the same on each run.
  auto at = std::make_shared<size_t>(0);
  auto rng = std::make_shared<std::mt19937>(static_cast<uint32_t>(chunk));
  // The bytes are captured by value, so the reader does not depend on the caller's string staying
  // alive.
  return [bytes, chunk, random, failAt, at, rng](char* buffer, size_t size) -> long {
    if (*at >= failAt) {
      errno = EIO;
      return -1;
    }
    // Counting the distance to failAt hands out the bytes before it first; the error comes on the
    // call after. Once the bytes are used up, n is 0, which means the end of input.
    size_t n = std::min({size, chunk, bytes.size() - *at, failAt - *at});
    // The result lies between 1 and n. A 0 here would be taken for the end of the input.
    if (random && n > 1) n = 1 + (*rng)() % n;
    std::memcpy(buffer, bytes.data() + *at, n);
    *at += n;
    return static_cast<long>(n);
  };
}

// The two vectors run in parallel: index i in both comes from the same call of Next.
struct Read {
  std::vector<MboxMessage> Messages;
  std::vector<MboxReader::Status> Statuses;
};

// Reads on past refused messages and stops at the end or at a read error. The error is recorded
// along with its message, while kEnd leaves no entry, so an empty mailbox gives two empty vectors.
Read ReadAll(ReadFn read, uint64_t max = kMaxMessageBytes) {
  MboxReader reader(std::move(read), max);
  Read r;
  for (;;) {
    // A new message for each call, so nothing of the one before can show up in a refused message.
    MboxMessage m;
    const MboxReader::Status s = reader.Next(&m);
    if (s == MboxReader::Status::kEnd) break;
    r.Statuses.push_back(s);
    r.Messages.push_back(m);
    if (s == MboxReader::Status::kReadError) break;
  }
  return r;
}

TEST(Mailbox, AnMboxThatPythonWrote) {
  txtest::ScratchDir dir;
  // The oracle also writes the mailbox to the path it is given, so it has to run before the file
  // is read.
  const auto rows = txmailtest::RowsOf(txmailtest::Oracle("mbox " + (dir / "box") + " 9"), "message");
  ASSERT_EQ(rows.size(), 12u) << "the oracle did not run";
  const std::string box = txtest::ReadFile(dir / "box");
  ASSERT_TRUE(LooksLikeMbox(box.substr(0, 4096)));
  // One byte a call puts a break at every place in the file, also inside "From " and between line
  // ends. Size 7 varies at random from 1 to 7, and the largest asks for up to 1 MiB at once.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    const Read r = ReadAll(MemoryReader(box, chunk, chunk == 7));
    ASSERT_EQ(r.Messages.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.Statuses[i], MboxReader::Status::kMessage);
      EXPECT_EQ(r.Messages[i].Number, i + 1);
      EXPECT_EQ(r.Messages[i].FromLine, rows[i].Fields[0]);
      EXPECT_EQ(Shown(r.Messages[i].Bytes), Shown(rows[i].Fields[1]));
      // Offset is the place of the message's From line in the file, whatever the sizes of the
      // reads.
      EXPECT_EQ(box.compare(r.Messages[i].Offset, 5, "From "), 0);
    }
  }
}

TEST(Mailbox, Splitting) {
  struct Case {
    const char* Name;
    std::string Box;
    std::string Want;  // each message as FROM|BYTES, joined by "#"
  };
  // A From line starts a message only after an empty line, and that one empty line belongs to
  // neither message; of two, the first stays in the text. Unquoting takes one ">" from lines of
  // the form ">From ", so ">>From y" becomes ">From y", while ">Fromage" and "> From" stay as they
  // are. Text before any From line becomes a message with an empty FromLine.
  const Case cases[] = {
      {"two messages", "From a\nA: 1\n\nx\n\nFrom b\nB: 2\n\ny\n", "From a|A: 1\n\nx\n#From b|B: 2\n\ny\n"},
      {"a From line not after an empty line", "From a\nA: 1\n\nx\nFrom b\ny\n", "From a|A: 1\n\nx\nFrom b\ny\n"},
      {"the last empty line dropped", "From a\nA: 1\n\nx\n\n", "From a|A: 1\n\nx\n"},
      {"two empty lines before From", "From a\nA: 1\n\nx\n\n\nFrom b\nB: 2\n", "From a|A: 1\n\nx\n\n#From b|B: 2\n"},
      {"line ends kept", "From a\r\nA: 1\r\n\r\nx\r\n\r\nFrom b\r\nB: 2\r\n", "From a|A: 1\r\n\r\nx\r\n#From b|B: 2\r\n"},
      {"quoting undone", "From a\nA: 1\n\n>From x\n>>From y\n>>>From z\n>Fromage\n> From\n",
       "From a|A: 1\n\nFrom x\n>From y\n>>From z\n>Fromage\n> From\n"},
      {"no line end at the end", "From a\nA: 1\n\nx", "From a|A: 1\n\nx"},
      {"an empty message", "From a\n\nFrom b\nB: 2\n", "From a|#From b|B: 2\n"},
      {"text before the first From line", "A: 1\n\nx\n\nFrom b\nB: 2\n", "|A: 1\n\nx\n#From b|B: 2\n"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1000}}) {
      const Read r = ReadAll(MemoryReader(c.Box, chunk));
      std::string got;
      for (size_t i = 0; i < r.Messages.size(); ++i) {
        got += (i == 0 ? "" : "#") + r.Messages[i].FromLine + "|" + r.Messages[i].Bytes;
      }
      EXPECT_EQ(Shown(got), Shown(c.Want)) << chunk;
    }
  }
}

TEST(Mailbox, WhatLooksLikeAnMbox) {
  EXPECT_TRUE(LooksLikeMbox("From sender@example.org Thu Dec 10 09:13:55 2026\nReturn-Path: <a@b>\n"));
  EXPECT_TRUE(LooksLikeMbox("From MAILER-DAEMON Thu Dec 24 10:30:17 2026\r\nFrom: a\r\n"));
  // Starting with "From " is not enough: prose, a header field, a second blank, a lone line
  // without an end and a leading empty line are all turned down.
  EXPECT_FALSE(LooksLikeMbox("From the desk of the editor\nDear reader,\n"));
  EXPECT_FALSE(LooksLikeMbox("From: a@example.org\nSubject: x\n"));
  EXPECT_FALSE(LooksLikeMbox("From  x\nA: 1\n"));
  EXPECT_FALSE(LooksLikeMbox("From x"));
  EXPECT_FALSE(LooksLikeMbox("\nFrom x\nA: 1\n"));
}

TEST(Mailbox, AMessagePastTheLimitIsRefusedAndTheNextOneRead) {
  const std::string big(5000, 'x');
  // The second and third messages, with bodies of 5000 and 8000 bytes, pass the limit of 4096 one
  // right after the other, so the reader has to find its place again twice.
  const std::string box = "From a\nA: 1\n\nsmall\n\nFrom b\nB: 2\n\n" + big + "\n\nFrom c\nC: 3\n\n" +
                          std::string(3000, 'y') + big + "\n\nFrom d\nD: 4\n\nend\n";
  const Read r = ReadAll(MemoryReader(box, 512), 4096);
  ASSERT_EQ(r.Messages.size(), 4u);
  EXPECT_EQ(r.Statuses[0], MboxReader::Status::kMessage);
  EXPECT_EQ(r.Statuses[1], MboxReader::Status::kTooLarge);
  // A refused message still takes its number and keeps its From line; only its bytes are left out.
  EXPECT_EQ(r.Messages[1].Number, 2u);
  EXPECT_EQ(r.Messages[1].FromLine, "From b");
  EXPECT_TRUE(r.Messages[1].Bytes.empty());
  EXPECT_EQ(r.Statuses[2], MboxReader::Status::kTooLarge);
  EXPECT_EQ(r.Statuses[3], MboxReader::Status::kMessage);
  EXPECT_EQ(r.Messages[3].Bytes, "D: 4\n\nend\n");
}

TEST(Mailbox, AReadErrorEndsTheReading) {
  const std::string box = "From a\nA: 1\n\nx\n\nFrom b\nB: 2\n\ny\n";
  // "From b" and its line end take 7 bytes, so the failure comes two bytes into "B: 2". The second
  // message must then be reported as a read error, not as a short message.
  const Read r = ReadAll(MemoryReader(box, 4, false, box.find("From b") + 9));
  ASSERT_EQ(r.Statuses.size(), 2u);
  EXPECT_EQ(r.Statuses[0], MboxReader::Status::kMessage);
  EXPECT_EQ(r.Statuses[1], MboxReader::Status::kReadError);
}

// A mailbox of 64 MiB made as it is read: its first message comes out long
// before the rest has been asked for, and each message arrives whole.
TEST(Mailbox, ReadAsItGoes) {
  const std::string message = "From x@example.org Thu Dec 10 09:13:55 2026\nSubject: s\n\n" + std::string(1000, 'b') + "\n\n";
  // Rounded down to whole messages, so the last one is not cut: 63429 messages of 1058 bytes.
  const uint64_t total = (64ull << 20) / message.size() * message.size();
  auto asked = std::make_shared<uint64_t>(0);
  ReadFn read = [&message, total, asked](char* buffer, size_t size) -> long {
    if (*asked >= total) return 0;
    const size_t n = std::min<uint64_t>(size, total - *asked);
    // The remainder repeats the one message without end, so the mailbox itself is never held in
    // memory.
    for (size_t i = 0; i < n; ++i) buffer[i] = message[(*asked + i) % message.size()];
    *asked += n;
    return static_cast<long>(n);
  };
  MboxReader reader(read);
  MboxMessage m;
  ASSERT_EQ(reader.Next(&m), MboxReader::Status::kMessage);
  // The first message may cost at most 256 KiB of reading ahead, out of nearly 64 MiB.
  EXPECT_LE(*asked, 256u * 1024);
  uint64_t count = 1;
  while (reader.Next(&m) == MboxReader::Status::kMessage) {
    ++count;
    // The 2 stands for the line end of the From line and the empty line before the next message,
    // neither of which is part of Bytes.
    ASSERT_EQ(m.Bytes.size(), message.size() - m.FromLine.size() - 2) << count;
  }
  EXPECT_EQ(count, total / message.size());
}

TEST(Mailbox, AMaildirFolderThatPythonWrote) {
  txtest::ScratchDir dir;
  const std::string folder = dir / "mail";
  const auto rows = txmailtest::RowsOf(txmailtest::Oracle("maildir " + folder + " 4"), "message");
  ASSERT_EQ(rows.size(), 8u) << "the oracle did not run";
  // Neither a hidden file nor a link is a message.
  txtest::WriteFile(folder + "/new/.hidden", "x");
  ASSERT_EQ(symlink("/etc/hostname", (folder + "/cur/link:2,S").c_str()), 0);
  ASSERT_TRUE(LooksLikeMaildir(folder));
  const std::vector<std::string> paths = MaildirMessages(folder);
  // The count also shows that the hidden file and the link were passed over; it must hold before
  // rows and paths are compared by index.
  ASSERT_EQ(paths.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // The oracle's paths are relative to the folder, and its rows stand in the order the messages
    // must have.
    EXPECT_EQ(paths[i], folder + "/" + rows[i].Fields[0]);
    EXPECT_EQ(txtest::ReadFile(paths[i]), rows[i].Fields[1]);
  }
  EXPECT_FALSE(LooksLikeMaildir(folder + "/new"));
  // A missing folder is told by an exception, so it cannot be mistaken for one without messages.
  EXPECT_THROW(MaildirMessages(dir / "missing"), MailboxError);
}

}  // namespace
}  // namespace txview
