// The main of a fuzz harness in the normal build: runs LLVMFuzzerTestOneInput once over every
// file named on the command line, and over every file in each folder named there (sorted, so a
// failure repeats in the same order). Arguments starting with '-' are libFuzzer options and are
// skipped, so a test line works for both kinds of binary. Each input is copied into a buffer of
// exactly its size, so a sanitizer build catches a read past its end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

bool ReadWhole(const fs::path& path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool RunOne(const fs::path& path) {
  std::vector<char> bytes;
  if (!ReadWhole(path, bytes)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const auto input = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), input.get());
  LLVMFuzzerTestOneInput(input.get(), bytes.size());
  return true;
}

// The files to run for one argument: the file itself, or a folder's regular files, sorted.
std::vector<fs::path> InputsOf(const fs::path& argument) {
  std::error_code ec;
  if (!fs::is_directory(argument, ec)) return {argument};
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(argument, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  size_t ran = 0;
  bool readAll = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with('-')) continue;
    for (const auto& path : InputsOf(argument)) {
      std::fprintf(stderr, "replay %s\n", path.c_str());
      readAll = RunOne(path) && readAll;
      ++ran;
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", ran);
  // No input at all means a wrong path or an empty corpus: a test that checks nothing.
  return ran > 0 && readAll ? 0 : 1;
}
