#pragma once

#include <stdexcept>
#include <string>

namespace quillmere {

// Raised when an image component is misused; carries the message the user sees.
class EIEException : public std::runtime_error {
 public:
  explicit EIEException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quillmere
