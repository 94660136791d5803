// Confines every file the server shows to its root: paths are resolved (links and "..") before
// they are compared with the resolved root, so no spelling of a path leads out of it.
#include "lwRootFolder.h"

namespace fs = std::filesystem;

namespace lw::detail {

RootFolder::RootFolder(const std::string& root) {
  std::error_code ec;
  fs::path resolved = fs::canonical(root.empty() ? "." : root, ec);
  if (!ec && fs::is_directory(resolved, ec)) root_ = resolved;
}

bool RootFolder::Exists() const { return !root_.empty(); }

std::optional<fs::path> RootFolder::Resolve(std::string_view relative) const {
  if (root_.empty() || relative.empty() || relative.front() == '/' ||
      relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::error_code ec;
  fs::path resolved = fs::canonical(root_ / fs::path(relative), ec);
  if (ec || !Inside(resolved)) return std::nullopt;
  return resolved;
}

std::optional<std::string> RootFolder::RelativePath(std::string_view path) const {
  if (root_.empty() || path.empty() || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return Inside(resolved);
}

std::optional<std::string> RootFolder::Inside(const fs::path& resolved) const {
  fs::path relative = resolved.lexically_relative(root_);
  if (relative.empty() || relative == ".") return std::nullopt;
  if (*relative.begin() == "..") return std::nullopt;
  return relative.generic_string();
}

}  // namespace lw::detail
