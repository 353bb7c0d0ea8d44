// The mail-text tests' oracle: tests/mailtext/mail_oracle.py, run at test
// time, prints one case a line as a tag and fields in hex; Python's own
// email, mailbox and codecs packages compute the expected side.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace txmailtest {

struct Row {
  std::string Tag;
  std::vector<std::string> Fields;  // decoded from hex
};

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The rows an oracle script of tests/mailtext prints for its arguments;
// none when it cannot run (a test then fails on the missing rows).
inline std::vector<Row> OracleRows(const std::string& script, const std::string& arguments) {
  const std::string command = "python3 " TXF_SOURCE_DIR "/tests/mailtext/" + script + " " + arguments;
  std::vector<Row> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rows;
  std::string output;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pclose(pipe) != 0) return {};
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    Row row;
    size_t at = 0;
    for (bool first = true; at <= line.size(); first = false) {
      size_t space = line.find(' ', at);
      if (space == std::string::npos) space = line.size();
      const std::string field = line.substr(at, space - at);
      if (first) {
        row.Tag = field;
      } else {
        row.Fields.push_back(FromHex(field));
      }
      at = space + 1;
    }
    if (!row.Tag.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// The rows mail_oracle.py prints.
inline std::vector<Row> Oracle(const std::string& arguments) { return OracleRows("mail_oracle.py", arguments); }

// The rows of one tag.
inline std::vector<Row> RowsOf(const std::vector<Row>& rows, const std::string& tag) {
  std::vector<Row> out;
  for (const Row& r : rows) {
    if (r.Tag == tag) out.push_back(r);
  }
  return out;
}

// Bytes shown in a failure message: printable ASCII as it is, the rest in hex.
inline std::string Shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

}  // namespace txmailtest
