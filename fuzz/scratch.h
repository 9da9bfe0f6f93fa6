#pragma once
// The files of the fuzz targets that run on files: named by the process id (each forked fuzzing
// process has its own) and by a name the target gives, in $NATJOIN_FUZZ_SCRATCH when it is set
// (run.sh removes that directory, with what killed processes left there), else in /dev/shm or
// /tmp. Each is truncated and written again from run to run, which costs fewer system calls than
// a new file each time, and removed when the process exits.
#include <cstddef>
#include <string>
#include <string_view>

namespace scratch {

// The path of the scratch file `name` of this process, removed when the process exits.
std::string path(std::string_view name);
// Writes `bytes` as the whole content of `path`; aborts when it cannot.
void writeFile(const std::string& path, std::string_view bytes);
// Replaces `into` with the whole content of `path`, keeping its capacity (a buffer the caller
// reuses from run to run takes no new memory); aborts when the file cannot be read.
void readFile(const std::string& path, std::string& into);

}  // namespace scratch
