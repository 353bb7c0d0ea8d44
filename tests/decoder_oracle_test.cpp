// The decoders against encoders that are not ours: seeded random data
// encoded by Python's binascii, the system's uuencode and base64 tools, and
// uuenview's xxencoding (a committed fixture, see fixtures/make_xx_uuenview.sh),
// decoded line by line, must give back the original bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/decode_tables.h"
#include "codec/encoded_line.h"
#include "mail/mime_body.h"
#include "tests/support/lines.h"

namespace txf {
namespace {

using txtest::MakeLine;
using txtest::TextOf;
using txtest::ZeroState;

struct Sample {
  std::string Data;
  std::string Alphabet;  // own-alphabet samples only
  std::vector<std::string> Lines;
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<Sample> Parse(std::istream& in) {
  std::vector<Sample> samples;
  std::string row;
  while (std::getline(in, row)) {
    if (row.rfind("data ", 0) == 0) {
      samples.push_back({FromHex(row.substr(5)), "", {}});
    } else if (row.rfind("alphabet ", 0) == 0 && !samples.empty()) {
      samples.back().Alphabet = row.substr(9);
    } else if (row.rfind("line ", 0) == 0 && !samples.empty()) {
      samples.back().Lines.push_back(row.substr(5));
    }
  }
  return samples;
}

// Runs the oracle script; an empty list when it could not run.
std::vector<Sample> Encoded(const std::string& format, int seed, int count) {
  const std::string command = "python3 " TXF_SOURCE_DIR "/tests/support/encode_oracle.py " + format + " " +
                              std::to_string(seed) + " " + std::to_string(count);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pclose(pipe) != 0) return {};
  std::istringstream in(output);
  return Parse(in);
}

// Every line of a block classifies as an encoded line; full lines as kind.
void ExpectBlockDecodes(const Sample& sample, ScanState& classify, ScanState& decode, uint16_t kind) {
  std::string decoded;
  for (const std::string& text : sample.Lines) {
    SCOPED_TRACE(text);
    LineRecord line = MakeLine(text);
    const uint16_t found = ClassifyEncodedLine(&line, &classify);
    EXPECT_NE(found, 0);
    if (text.size() >= 61) {
      EXPECT_EQ(found, kind);
    }
    DecodeEncodedLine(&line, &decode);
    decoded += TextOf(line);
  }
  EXPECT_EQ(decoded, sample.Data);
}

// A block of a constant kind: classified with no table loaded, decoded with
// the kind's table.
void ExpectConstantBlockDecodes(const Sample& sample, EncodingKind kind) {
  ScanState unloaded = ZeroState();
  ScanState block = ZeroState();
  block.EncKind = kind;
  LoadBlockTable(&block);
  ExpectBlockDecodes(sample, unloaded, block, static_cast<uint16_t>(kind));
}

TEST(DecoderOracle, UuencodedLines) {
  for (const char* format : {"uu-binascii", "uu-binascii-grave", "uu-tool"}) {
    SCOPED_TRACE(format);
    const std::vector<Sample> samples = Encoded(format, 11, 40);
    ASSERT_EQ(samples.size(), 40u) << "the oracle script did not run";
    for (const Sample& sample : samples) ExpectConstantBlockDecodes(sample, EncodingKind::kUuencode);
  }
}

TEST(DecoderOracle, XxencodedLinesOfUuenview) {
  std::ifstream in(TXF_FIXTURE_DIR "/xx_uuenview.txt");
  const std::vector<Sample> samples = Parse(in);
  ASSERT_EQ(samples.size(), 24u);
  for (const Sample& sample : samples) ExpectConstantBlockDecodes(sample, EncodingKind::kXxencode);
}

TEST(DecoderOracle, LinesInADeclaredAlphabet) {
  const std::vector<Sample> samples = Encoded("own-alphabet", 12, 30);
  ASSERT_EQ(samples.size(), 30u) << "the oracle script did not run";
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.Alphabet);
    const DecodeTableBytes declared = TableFromAlphabet(sample.Alphabet);
    ScanState block = ZeroState();
    TakeDeclaredTable(&block, declared.data());
    ASSERT_EQ(block.EncKind, EncodingKind::kTable);
    LoadBlockTable(&block);
    ExpectBlockDecodes(sample, block, block, 4);
  }
}

TEST(DecoderOracle, Base64Lines) {
  for (const char* format : {"base64-binascii", "base64-tool"}) {
    SCOPED_TRACE(format);
    const std::vector<Sample> samples = Encoded(format, 21, 40);
    ASSERT_EQ(samples.size(), 40u) << "the oracle script did not run";
    for (const Sample& sample : samples) {
      ScanState block = ZeroState();
      block.EncKind = EncodingKind::kBase64;
      block.Flags2 = kFlags2Mime;
      LoadBlockTable(&block);
      std::string decoded;
      for (const std::string& text : sample.Lines) {
        SCOPED_TRACE(text);
        LineRecord line = MakeLine(text);
        EXPECT_EQ(DecodeMimeLine(&line, &block), text.empty() ? 0 : 1);
        decoded += TextOf(line);
      }
      EXPECT_EQ(decoded, sample.Data);
    }
  }
}

// Each decoded line ends in a byte 0 that stands for the line break, or, after
// a soft break, for the join with the next line.
TEST(DecoderOracle, QuotedPrintableLines) {
  const std::vector<Sample> samples = Encoded("qp-binascii", 31, 40);
  ASSERT_EQ(samples.size(), 40u) << "the oracle script did not run";
  for (const Sample& sample : samples) {
    ScanState body = ZeroState();
    body.Flags = kFlagsQuotedBody;
    body.Flags2 = kFlags2Mime;
    body.EncKind = EncodingKind::kQuoted;
    std::string decoded;
    for (size_t i = 0; i < sample.Lines.size(); ++i) {
      const std::string& text = sample.Lines[i];
      SCOPED_TRACE(text);
      LineRecord line = MakeLine(text);
      QuotedBodyLine(&line, &body);
      std::string bytes = TextOf(line);
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes.back(), '\0');
      bytes.pop_back();
      decoded += bytes;
      const bool soft = !text.empty() && text.back() == '=';
      if (!soft && i + 1 < sample.Lines.size()) decoded += '\n';
    }
    EXPECT_EQ(decoded, sample.Data);
  }
}

}  // namespace
}  // namespace txf
