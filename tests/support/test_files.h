#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Whole-file reading and writing for tests that run the tools on files.

// The whole content of a file, or an empty text when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the content of a file with `bytes`, creating it when missing.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
