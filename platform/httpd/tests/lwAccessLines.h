// The access-log lines a server hands its hook (lwServerOptions::accessLog), from whatever
// thread writes them, for the tests to read.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lwhttpdtest {

class AccessLines {
 public:
  std::function<void(const std::string&)> Hook() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Every line so far, each ended by a line feed.
  std::string All() const {
    std::string all;
    for (const auto& line : Lines()) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace lwhttpdtest
