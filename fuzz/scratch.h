#pragma once
// The files of the fuzz targets that run on files: named by the process id (each forked fuzzing
// process has its own) and by a name the target gives, in $NATJOIN_FUZZ_SCRATCH when it is set
// (run.sh removes that directory, with what killed processes left there), else in /dev/shm or
// /tmp. A target removes them after every run.
#include <cstddef>
#include <string>
#include <string_view>

namespace scratch {

// The path of the scratch file `name` of this process.
std::string path(std::string_view name);
// Writes `bytes` as the whole content of `path`; aborts when it cannot.
void writeFile(const std::string& path, std::string_view bytes);
// The whole content of `path`; aborts when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace scratch
