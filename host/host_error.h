// The exceptions the host library throws: a failure with a message for people
// (a file that cannot be opened, a filter call that answered failure), and
// the one kind of it that means the file itself could not be read.
#pragma once

#include <stdexcept>
#include <string>

namespace txhost {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// The text or a part file could not be read as it stands on the disk (a read
// error, a file cut short or too large to address): what the filter showed
// since is not the file's, and nothing of it may be taken for the whole.
class IoFault : public HostError {
 public:
  explicit IoFault(const std::string& message) : HostError(message) {}
};

}  // namespace txhost
