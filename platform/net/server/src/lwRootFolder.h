// The document root of the web server, and the one place that decides whether a path is in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lw::detail {

class RootFolder {
 public:
  explicit RootFolder(const std::string& root);

  // The root with every symbolic link resolved; empty when the folder does not exist.
  const std::filesystem::path& Path() const { return root_; }
  bool Exists() const;

  // The existing file or folder that `relative` (already percent-decoded, e.g. "css/a.css")
  // names under the root, with links and ".." resolved. Absent when it is empty, absolute,
  // holds a NUL, does not exist, or resolves to the root itself or anywhere outside it.
  std::optional<std::filesystem::path> Resolve(std::string_view relative) const;

  // `path` (absolute, or relative to the current directory) relative to the root, with '/'
  // separators and no leading slash; absent outside the root or for the root itself.
  std::optional<std::string> RelativePath(std::string_view path) const;

 private:
  std::optional<std::string> Inside(const std::filesystem::path& resolved) const;

  std::filesystem::path root_;
};

}  // namespace lw::detail
