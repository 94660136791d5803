// The command line arguments handed to a program's MAIN (without the program name).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Threads: a value, read-only once made; any thread may read it.
class lwArgs {
 public:
  lwArgs() = default;
  // The arguments, in order.
  explicit lwArgs(std::vector<std::string> values) : values_(std::move(values)) {}

  // The argument at index, or nothing beyond the last one given.
  std::optional<std::string> operator[](std::size_t index) const {
    if (index >= values_.size()) return std::nullopt;
    return values_[index];
  }
  // How many arguments were given.
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<std::string> values_;
};
