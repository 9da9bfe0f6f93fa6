#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "csv/textroom.h"

// Inputs compressed with gzip or zstd, read as the text they hold.

// How an input is compressed: by its name (".gz", ".zst", in any letter case), or for
// standard input ("-") by the magic number its bytes start with.
enum class compression { none, gzip, zstd };
compression compressionOf(const std::string& path, std::string_view bytes);
// `path` without the ".gz" or ".zst" that its name ends in, if any.
std::string withoutCompressionSuffix(const std::string& path);

// The text that `bytes`, compressed as `kind` says (gzip members or zstd frames one after
// another), hold, in room that `share` gives (textroom.h). Throws csvError naming `fileName` for
// bytes that are not such data.
textRoom::text decompress(std::string_view bytes, compression kind, const std::string& fileName,
                          heapShare& share);
