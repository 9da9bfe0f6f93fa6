#pragma once
#include <sys/types.h>

#include <string_view>

// Writes all of `bytes` to `fd`: at its position, or from offset `at` on where `at` is not
// negative (the position then stays). Calls broken off by a signal are made again. Returns the
// errno value of a failure, or 0; a call that writes nothing at all counts as ENOSPC (the file
// could not grow).
int writeAll(int fd, std::string_view bytes, off_t at = -1);
