// The fuzz input as a file, for the readers that take a path or a descriptor: one file in a
// folder of the process's own, rewritten for each input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kendrivel::fuzz {

inline std::filesystem::path input_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kendrivel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Writes the input to input.<extension> and answers its path.
inline std::string write_input(const uint8_t* data, size_t size, std::string_view extension) {
  std::filesystem::path path = input_folder() / ("input." + std::string(extension));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return path.string();
}

}  // namespace kendrivel::fuzz
