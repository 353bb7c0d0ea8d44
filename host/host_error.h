// The one exception the host library throws: a failure with a message for
// people (a file that cannot be opened, a filter call that answered failure).
#pragma once

#include <stdexcept>
#include <string>

namespace txhost {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace txhost
