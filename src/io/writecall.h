#pragma once
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

// The system call that writes to an output's file: writev(2), or a stand-in a test gives.
using writeCall = ssize_t (*)(int fd, const iovec* parts, int count);

// The most bytes one write call takes: the kernel copies larger calls into the page cache
// several times slower.
inline constexpr size_t maxCallBytes = size_t(1) << 20;
