// A fresh directory for one server's files, removed with everything in it at the end.
#pragma once

#include <string>

namespace lwtest {

class TempDir {
 public:
  // A new directory named <prefix>XXXXXX under the build tree's sandbox-tmp; Path() is empty
  // (and a message on stderr) when it cannot be made.
  explicit TempDir(const std::string& prefix);
  // The same under `parent` (made when missing).
  TempDir(const std::string& prefix, const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace lwtest
