// What the FTP client's tests share: a temporary working directory per test (GetFile stores in
// the current directory), file helpers, and a progress recorder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lwFTPClient.h"
#include "lwTempDir.h"

namespace lwftptest {

// Makes a temporary directory the current one for the test, and goes back afterwards.
class WorkingDir {
 public:
  WorkingDir() {
    if (dir_.Path().empty()) return;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
  }
  ~WorkingDir() {  // back first; the directory goes after, with dir_
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  }
  const std::string& Path() const { return dir_.Path(); }
  // The names in it, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  lwtest::TempDir dir_{"lw-ftp-test-"};
  std::filesystem::path previous_;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Records every progress report with the thread it came on.
class ProgressLog {
 public:
  void Attach(lwFTPClient& client) {
    client.SetCallBack([this](int code, const std::string& value) {
      std::lock_guard lock(mutex_);
      reports_.emplace_back(code, value);
      if (std::this_thread::get_id() != owner_) offThread_ = true;
    });
  }
  bool Has(int code, const std::string& value = {}) const {
    std::lock_guard lock(mutex_);
    for (const auto& [c, v] : reports_) {
      if (c == code && (value.empty() || v == value)) return true;
    }
    return false;
  }
  bool CameOffThread() const { return offThread_; }
  std::vector<std::pair<int, std::string>> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> reports_;
  std::thread::id owner_ = std::this_thread::get_id();
  bool offThread_ = false;
};

}  // namespace lwftptest
