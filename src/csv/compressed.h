#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Inputs compressed with gzip or zstd, read as the text they hold.

// How an input is compressed: by its name (".gz", ".zst", in any letter case), or for
// standard input ("-") by the magic number its bytes start with.
enum class compression { none, gzip, zstd };
compression compressionOf(const std::string& path, std::string_view bytes);
// `path` without the ".gz" or ".zst" that its name ends in, if any.
std::string withoutCompressionSuffix(const std::string& path);

// A decompressed text: its bytes, which `owner` keeps alive.
struct decompressedText {
  std::shared_ptr<const char[]> owner;
  std::string_view text;
};

// The text that `bytes`, compressed as `kind` says (gzip members or zstd frames one after
// another), hold. Throws csvError naming `fileName` for bytes that are not such data.
decompressedText decompress(std::string_view bytes, compression kind, const std::string& fileName);
