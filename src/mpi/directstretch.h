#pragma once
#include <cstdint>

// A stretch of the output file whose place is known before the join, written by natjoin's own
// output writer (io/output.h) as the bytes are printed, rather than printed into a temporary
// file first and written again through MPI-IO. The writer takes a descriptor on the file at the
// stretch's start and owns it; this keeps a duplicate, which shares its file position, to tell
// where the writes got to. Only one rank's writes ever touch the stretch, and the stretch is
// closed before any collective write of the file starts.
class directStretch {
 public:
  // Opens the file at `path`, which exists, for writing from `offset` on; throws ioError.
  directStretch(const char* path, uint64_t offset);
  directStretch(const directStretch&) = delete;
  directStretch& operator=(const directStretch&) = delete;
  ~directStretch();

  // A descriptor for the writer, which closes it; throws ioError when none can be had.
  int writer() const;
  // The file position that the writes reached: the stretch's start plus the bytes written.
  uint64_t end() const;

 private:
  int kept = -1;
};
