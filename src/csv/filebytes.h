#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The whole content of one input file, held for as long as the value lives: mapped when the file
// is a regular file, read into memory otherwise (a pipe, a terminal). Move-only.
class fileBytes {
 public:
  // Reads `path` whole, or standard input for "-"; throws csvError naming the path when it
  // cannot be opened or read.
  static fileBytes read(const std::string& path);

  fileBytes() = default;
  fileBytes(fileBytes&& other) noexcept { swap(other); }
  fileBytes& operator=(fileBytes&& other) noexcept {
    swap(other);
    return *this;
  }
  fileBytes(const fileBytes&) = delete;
  fileBytes& operator=(const fileBytes&) = delete;
  ~fileBytes();

  std::string_view view() const { return std::string_view(data, size); }
  // Gives the bytes back now; the view is empty afterwards.
  void release() { *this = fileBytes(); }

 private:
  void swap(fileBytes& other) noexcept;

  const char* data = nullptr;
  size_t size = 0;
  bool mapped = false;
  std::string owned;  // the bytes of a file that could not be mapped
};
