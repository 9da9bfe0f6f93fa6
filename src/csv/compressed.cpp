// Decompressing an input whole, into room on the heap or in a temporary file (textroom.h),
// before it is read as CSV. gzip goes through
// libdeflate, which decompresses a whole member at once, twice as fast as zlib's stream on
// CSV; zstd through libzstd. Each member or frame is decompressed into room sized from what
// its header or trailer says it holds, grown when that falls short (a gzip trailer keeps the
// size modulo 2^32, and a zstd frame may not say it at all). A build without the two libraries
// (NATJOIN_COMPRESSION unset) names such an input and refuses it.
#include "csv/compressed.h"

#if NATJOIN_COMPRESSION
#include <libdeflate.h>
#include <zstd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>

#include "csv/failure.h"

namespace {

bool endsWith(const std::string& text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  for (size_t index = 0; index < ending.size(); ++index)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - ending.size() + index])) !=
        ending[index])
      return false;
  return true;
}

#if NATJOIN_COMPRESSION
csvError notData(const std::string& fileName, const char* kind, const std::string& detail = "") {
  return csvError{fileName + ": not valid " + kind + " data" +
                  (detail.empty() ? "" : ": " + detail)};
}

textRoom::text gunzip(std::string_view bytes, const std::string& fileName, heapShare& share) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) throw std::bad_alloc();
  textRoom out(share);
  while (!bytes.empty()) {
    uint32_t stated = 0;  // the trailer of the last member, a hint for a single one
    if (bytes.size() >= 4) std::memcpy(&stated, bytes.data() + bytes.size() - 4, 4);
    out.reserve(stated >= bytes.size() / 2 ? size_t(stated) + 1 : 4 * bytes.size() + (1 << 16));
    for (;;) {
      size_t taken = 0, written = 0;
      libdeflate_result result =
          libdeflate_gzip_decompress_ex(decompressor.get(), bytes.data(), bytes.size(), out.free(),
                                        out.freeBytes(), &taken, &written);
      if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        out.reserve(2 * out.freeBytes() + 1);
        continue;
      }
      if (result != LIBDEFLATE_SUCCESS) throw notData(fileName, "gzip");
      out.grow(written);
      bytes.remove_prefix(taken);
      break;
    }
  }
  return out.finish();
}

textRoom::text unzstd(std::string_view bytes, const std::string& fileName, heapShare& share) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(),
                                                                  ZSTD_freeDStream);
  if (!stream) throw std::bad_alloc();
  unsigned long long stated = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  textRoom out(share);
  out.reserve(stated < (1ull << 40) ? size_t(stated) + 1 : 4 * bytes.size() + (1 << 16));
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  size_t left = 1;  // 0 once a frame ends
  while (in.pos < in.size) {
    if (out.freeBytes() == 0) out.reserve(1);
    ZSTD_outBuffer into{out.free(), out.freeBytes(), 0};
    left = ZSTD_decompressStream(stream.get(), &into, &in);
    if (ZSTD_isError(left)) throw notData(fileName, "zstd", ZSTD_getErrorName(left));
    out.grow(into.pos);
  }
  // The last frame may still hold bytes the input no longer feeds.
  while (left != 0) {
    out.reserve(ZSTD_DStreamOutSize());
    ZSTD_outBuffer into{out.free(), out.freeBytes(), 0};
    left = ZSTD_decompressStream(stream.get(), &into, &in);
    if (ZSTD_isError(left)) throw notData(fileName, "zstd", ZSTD_getErrorName(left));
    if (into.pos == 0 && left != 0) throw notData(fileName, "zstd", "the data ends early");
    out.grow(into.pos);
  }
  return out.finish();
}
#endif

}  // namespace

compression compressionOf(const std::string& path, std::string_view bytes) {
  if (path == "-") {
    if (bytes.substr(0, 2) == "\x1f\x8b") return compression::gzip;
    if (bytes.substr(0, 4) == "\x28\xb5\x2f\xfd") return compression::zstd;
    return compression::none;
  }
  if (endsWith(path, ".gz")) return compression::gzip;
  if (endsWith(path, ".zst")) return compression::zstd;
  return compression::none;
}

std::string withoutCompressionSuffix(const std::string& path) {
  if (endsWith(path, ".gz")) return path.substr(0, path.size() - 3);
  if (endsWith(path, ".zst")) return path.substr(0, path.size() - 4);
  return path;
}

textRoom::text decompress(std::string_view bytes, compression kind, const std::string& fileName,
                          heapShare& share) {
#if NATJOIN_COMPRESSION
  return kind == compression::gzip ? gunzip(bytes, fileName, share)
                                   : unzstd(bytes, fileName, share);
#else
  (void)bytes;
  (void)share;
  throw csvError{fileName + ": " + (kind == compression::gzip ? "gzip" : "zstd") +
                 " input, which this natjoin-csv was built without"};
#endif
}
