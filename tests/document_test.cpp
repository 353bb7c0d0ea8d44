// The document driver over the filter linked into the test: opening objects
// between read calls must leave the text exactly as an uninterrupted read
// shows it, and an object's bytes and part files must come out whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/document.h"
#include "host/memory_io.h"
#include "tests/support/encode.h"
#include "tests/support/harness.h"

namespace {

using txhost::Document;
using txtest::FaultyIo;
using txtest::MemorySet;

std::string ReadAll(txhost::Attachment& a) {
  std::string out;
  char buf[1000];  // not a divisor of the page size
  for (uint32_t n; (n = a.Read(buf, sizeof buf)) != 0;) out.append(buf, n);
  return out;
}

// Text, breaks and objects as one string, and every object's bytes, read
// with or without opening each object as soon as it is announced, and with
// or without the read calls made ahead.
struct Reading {
  std::string Shown;
  std::vector<std::string> Bytes;
};

template <class Io = FaultyIo>
Reading Read(const std::string& text, bool openEach, bool measure, bool ahead = false) {
  Io io(text);
  Document doc(txtest::Api());
  doc.Open(io.Io(), "doc.txt", kTypeAnsi8);
  doc.SetMeasureObjects(measure);
  doc.SetReadAhead(ahead);
  struct Sink : txhost::DocumentSink {
    std::string Shown;
    void OnText(std::string_view utf8) override { Shown += utf8; }
    void OnBreak(uint32_t type) override { Shown += "<" + std::to_string(type) + ">"; }
    void OnObject(const txhost::ObjectInfo& o) override { Shown += "[" + o.Name + "]"; }
    void OnField(const txhost::MailField& f) override { Shown += "{" + std::string(f.Label()) + "}"; }
  } sink;
  Reading r;
  size_t opened = 0;
  while (doc.Read(sink)) {
    for (; openEach && opened < doc.Objects().size(); ++opened) {
      r.Bytes.push_back(ReadAll(*doc.OpenObject(doc.Objects()[opened])));
    }
  }
  for (; opened < doc.Objects().size(); ++opened) r.Bytes.push_back(ReadAll(*doc.OpenObject(doc.Objects()[opened])));
  r.Shown = sink.Shown;
  return r;
}

TEST(Document, OpeningObjectsBetweenReadsLeavesTheTextAsItWas) {
  const std::string one = txtest::RandomData(9000, 1);
  const std::string two = txtest::RandomData(300, 2);
  const std::string text = "From: Ann <ann@example.org>\r\n\r\nfirst\r\n" + txtest::BeginBlock("one.bin", one, txtest::kUuAlphabet) +
                           "between\r\n" + txtest::BeginBlock("two.gif", two, txtest::kXxAlphabet) + "last";
  const Reading plain = Read(text, false, false);
  EXPECT_EQ(plain.Shown,
            "{From}From: Ann <ann@example.org><1><1>first<1>[one.bin]<1>between<1>[two.gif]<1>last<2>");
  EXPECT_EQ(plain.Bytes, (std::vector<std::string>{one, two}));
  // A base64 part is read up to its closing boundary: the text behind it
  // shows only if the text is put back where it was.
  const std::string message = txtest::Base64Message("chart.png", two);
  const Reading mime = Read(message, false, false);
  EXPECT_NE(mime.Shown.find("[chart.png]<1>epilogue<1>"), std::string::npos) << mime.Shown;
  EXPECT_EQ(mime.Bytes, (std::vector<std::string>{two}));
  for (const Reading* expected : {&plain, &mime}) {
    for (const bool ahead : {false, true}) {
      for (const bool measure : {false, true}) {
        SCOPED_TRACE(std::string(measure ? "measured" : "opened") + (ahead ? ", read ahead" : ""));
        const Reading interrupted = Read(expected == &plain ? text : message, true, measure, ahead);
        EXPECT_EQ(interrupted.Shown, expected->Shown);
        EXPECT_EQ(interrupted.Bytes, expected->Bytes);
      }
    }
    // The host's own memory object reads as the test's does when it behaves.
    const Reading hosted = Read<txhost::MemoryIo>(expected == &plain ? text : message, true, true);
    EXPECT_EQ(hosted.Shown, expected->Shown);
    EXPECT_EQ(hosted.Bytes, expected->Bytes);
  }
}

TEST(Document, MeasuredObjectNamesThePartFilesItSpans) {
  const std::string data = txtest::RandomData(20000, 3);
  const std::string lines = txtest::EncodedLines(data, txtest::kUuAlphabet);
  const size_t cut1 = lines.find('\n', lines.size() / 3) + 1;
  const size_t cut2 = lines.find('\n', 2 * lines.size() / 3) + 1;
  MemorySet set;
  set.Add("pic.001", "part one\nbegin 644 pic.bin\n" + lines.substr(0, cut1));
  set.Add("pic.002", "Subject: part two\n\n" + lines.substr(cut1, cut2 - cut1));
  set.Add("pic.003", lines.substr(cut2) + "end\n");
  Document doc(txtest::Api());
  doc.Open(set.Root("pic.001")->Io(), "pic.001", kTypeAnsi8);
  EXPECT_EQ(doc.ReadText(), "part one\n\n");  // the object stands in place of its begin line
  ASSERT_EQ(doc.Objects().size(), 1u);
  txhost::ObjectInfo object = doc.Objects()[0];
  doc.Measure(object);
  EXPECT_EQ(object.Size, data.size());
  EXPECT_EQ(object.Parts, (std::vector<std::string>{"pic.001", "pic.002", "pic.003"}));
  auto stream = doc.OpenObject(object);
  EXPECT_EQ(stream->Size(), data.size());
  EXPECT_EQ(ReadAll(*stream), data);
  stream->Close();
  EXPECT_EQ(set.OpenCount(), 0);
}

}  // namespace

namespace {

TEST(Document, SizeKeepsThePositionAtTheEndOfTheData) {
  const std::string data = txtest::RandomData(5000, 3);
  FaultyIo io(txtest::BeginBlock("s.bin", data, txtest::kUuAlphabet));
  Document doc(txtest::Api());
  doc.Open(io.Io(), "s.txt", kTypeAnsi8);
  struct : txhost::DocumentSink {
    void OnText(std::string_view) override {}
    void OnBreak(uint32_t) override {}
    void OnObject(const txhost::ObjectInfo&) override {}
    void OnField(const txhost::MailField&) override {}
  } sink;
  while (doc.Read(sink)) {
  }
  auto stream = doc.OpenObject(doc.Objects().at(0));
  EXPECT_EQ(ReadAll(*stream), data);
  EXPECT_EQ(stream->Size(), data.size());  // asked for once the data has been read
  char byte;
  EXPECT_EQ(stream->Read(&byte, 1), 0u);
}

}  // namespace

namespace {

// A scratch folder of the test's own, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/txf-document-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string path_;
};

struct Quiet : txhost::DocumentSink {};

template <class Call>
std::string IoFaultOf(Call call) {
  try {
    call();
  } catch (const txhost::IoFault& e) {
    return e.what();
  }
  return "no fault";
}

// A file that does not read as it stands on the disk ends the call that met
// it with the file's name and the cause, and every call after it: the text
// cut short while it is read, an attachment's data cut short, a part file
// too large for 32-bit positions.
TEST(Document, AFileThatCannotBeReadAsItStandsFailsEveryCallFromThere) {
  ScratchFolder folder;
  std::string lines;
  for (int i = 0; lines.size() < 2'000'000; ++i) lines += "line " + std::to_string(i) + " of the text\n";
  for (const bool ahead : {false, true}) {
    // Made ahead, the calls read less than the first million bytes before
    // the file is cut.
    SCOPED_TRACE(ahead ? "read ahead" : "read in turn");
    const std::string path = folder.Write("long.txt", lines);
    Document doc(txtest::Api());
    doc.Open(path, kTypeAnsi8);
    doc.SetReadAhead(ahead);
    Quiet quiet;
    ASSERT_TRUE(doc.Read(quiet));
    ASSERT_EQ(truncate(path.c_str(), 1'000'000), 0);
    const std::string cause = path + ": cut short while it was read (" + std::to_string(lines.size()) +
                              " bytes when opened, 1000000 now)";
    EXPECT_EQ(IoFaultOf([&] { doc.ReadToEnd(quiet); }), cause);
    EXPECT_EQ(IoFaultOf([&] { doc.Read(quiet); }), cause);
  }
  {
    const std::string data = txtest::RandomData(1'500'000, 9);
    const std::string path = folder.Write("one.txt", "a file:\n" + txtest::BeginBlock("a.bin", data, txtest::kUuAlphabet));
    Document doc(txtest::Api());
    doc.Open(path, kTypeAnsi8);
    Quiet quiet;
    doc.ReadToEnd(quiet);
    ASSERT_EQ(doc.Objects().size(), 1u);
    ASSERT_EQ(truncate(path.c_str(), 1'000'000), 0);
    EXPECT_NE(IoFaultOf([&] { ReadAll(*doc.OpenObject(doc.Objects()[0])); }).find(path + ": cut short"),
              std::string::npos);
    EXPECT_NE(IoFaultOf([&] { doc.OpenObject(doc.Objects()[0]); }).find(path + ": cut short"), std::string::npos);
  }
  {
    const std::string data = txtest::RandomData(20000, 4);
    const std::string path = folder.Write("set.001", "begin 644 s.bin\n" + txtest::EncodedLines(data, txtest::kUuAlphabet));
    const std::string next = folder.Write("set.002", "");
    ASSERT_EQ(truncate(next.c_str(), static_cast<off_t>(txhost::FileIo::kMaxSize) + 1), 0);
    Document doc(txtest::Api());
    doc.Open(path, kTypeAnsi8);
    Quiet quiet;
    doc.ReadToEnd(quiet);
    ASSERT_EQ(doc.Objects().size(), 1u);
    EXPECT_EQ(IoFaultOf([&] { doc.OpenObject(doc.Objects()[0]); }),
              next + ": File too large: 4294967295 bytes, more than the 4294967294 the filter can address");
  }
}


// What a routine the filter calls throws (here the trace's writer, as when
// its output is gone), in an output routine or in the I/O object, must come
// out of the entry point, not end the process inside the filter.
TEST(Document, AnExceptionInARoutineTheFilterCallsComesOutOfTheCall) {
  for (const char* trigger : {"OutChar(0x0062", "io.Read(2048) = 0, 0 bytes"}) {
    SCOPED_TRACE(trigger);
    txtest::FaultyIo io("first line\nb line\n");
    Document doc(txtest::Api());
    bool thrown = false;
    doc.SetTrace([&](int, const std::string& line) {
      if (!thrown && line.rfind(trigger, 0) == 0) {
        thrown = true;
        throw std::runtime_error("the trace cannot be written");
      }
    });
    Quiet quiet;
    try {
      doc.Open(io.Io(), "doc.txt", kTypeAnsi8);
      doc.ReadToEnd(quiet);
      ADD_FAILURE() << "the read went on";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the trace cannot be written");
    }
    EXPECT_TRUE(thrown);
  }
}

}  // namespace
