// Writing a file of a memory file system at its offsets: which files are written so, the bytes
// in order whatever order the copies come in (across windows, and after bytes written before),
// the ordered producers of a join placing beside the writer, and a full file system failing
// the write with an error rather than a bus error.
#include "io/placedfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "io/orderedblocks.h"
#include "io/output.h"
#include "memory_files.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Bytes that show where each one belongs: any misplaced block shows.
std::string numbered(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& byte : bytes) byte = char('a' + random() % 26);
  return bytes;
}

class placed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeMemoryFolder("natjoin-placed");
    if (dir.empty()) GTEST_SKIP() << "no memory file system at /dev/shm";
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  int create(const std::string& name, int flags = 0) const {
    return ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | flags, 0666);
  }
  fs::path dir;
};

TEST_F(placed, OnlyAFreshFileOfAMemoryFileSystemIsPlaced) {
  struct candidate {
    const char* what;
    int fd;
    bool placed;
  };
  writeFile(dir / "full", "old bytes\n");
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  fs::path disk = fs::temp_directory_path() / ("natjoin-placed-" + std::to_string(::getpid()));
  std::vector<candidate> candidates = {
      {"a new file", create("new"), true},
      {"a file opened to append", create("append", O_APPEND), false},
      {"a file not at its end", ::open((dir / "full").c_str(), O_WRONLY), false},
      {"a pipe", pipeEnds[1], false},
      {"/dev/null", ::open("/dev/null", O_WRONLY), false},
  };
  if (!onMemoryFileSystem(fs::temp_directory_path()))
    candidates.push_back({"a file on disk", ::open(disk.c_str(), O_WRONLY | O_CREAT, 0666), false});
  for (const candidate& each : candidates) {
    SCOPED_TRACE(each.what);
    ASSERT_GE(each.fd, 0);
    EXPECT_EQ(placedFile::of(each.fd, 1 << 16) != nullptr, each.placed);
    ::close(each.fd);
  }
  ::close(pipeEnds[0]);
  fs::remove(disk);
}

// Blocks of every size, some across windows, copied by four threads in a shuffled order after
// bytes that were written before: the file holds them in order.
TEST_F(placed, CopiesInAnyOrderGiveTheBytesInOrder) {
  const size_t window = size_t(::sysconf(_SC_PAGESIZE)) * 4;
  const std::string before = "bytes written before\n";
  int fd = create("out");
  ASSERT_EQ(::write(fd, before.data(), before.size()), ssize_t(before.size()));
  std::unique_ptr<placedFile> file = placedFile::of(fd, window);
  ASSERT_TRUE(file);
  struct block {
    off_t at;
    std::string bytes;
  };
  std::vector<block> blocks;
  std::string expected = before;
  std::mt19937 random(7);
  for (uint32_t index = 0; index < 300; ++index) {
    size_t size = random() % 4 == 0 ? random() % (3 * window) : random() % 2000;
    blocks.push_back({file->claim(size, true), numbered(size, index)});
    expected += blocks.back().bytes;
  }
  std::shuffle(blocks.begin(), blocks.end(), random);
  std::vector<std::thread> copiers;
  for (size_t thread = 0; thread < 4; ++thread)
    copiers.emplace_back([&, thread] {
      for (size_t index = thread; index < blocks.size(); index += 4)
        file->place(blocks[index].at, blocks[index].bytes);
    });
  for (std::thread& copier : copiers) copier.join();
  EXPECT_EQ(file->end(), off_t(expected.size()));
  file.reset();
  ASSERT_EQ(::ftruncate(fd, off_t(expected.size())), 0);
  ::close(fd);
  EXPECT_TRUE(readFile(dir / "out") == expected);
}

// A join's ordered output, between bytes written before and after it: the same bytes as an
// in-memory sink, the file cut to them, for blocks smaller and larger than the sink's own.
TEST_F(placed, OrderedProducersPlaceBesideTheWriter) {
  const size_t slices = 600;
  auto produce = [&](output& out) {
    out.write("header\n");
    produceInOrder(out, slices, 8, sharing{.threads = 4}, [&](blockSink& sink) {
      sink.eachSlice([&](size_t slice) {
        for (size_t line = 0; line < 1 + slice % 7; ++line) {
          std::string bytes = numbered(slice % 5 == 0 ? 9000 : 700, uint32_t(slice * 8 + line));
          char* at = sink.reserve(bytes.size());
          std::memcpy(at, bytes.data(), bytes.size());
          sink.commit(at + bytes.size());
        }
      });
    });
    out.write("trailer\n");
  };
  output memory;
  produce(memory);
  std::string expected = memory.str();
  ASSERT_GT(expected.size(), size_t(4) << 20);
  for (int round = 0; round < 3; ++round) {
    output file(create("out"), 4096);
    produce(file);
    file.close();
    EXPECT_EQ(fs::file_size(dir / "out"), expected.size());
    EXPECT_TRUE(readFile(dir / "out") == expected);
  }
}

// A file system too small for the bytes: the copies that find no room fail as a write does,
// with ENOSPC, and nothing from the first failed copy on counts as written.
TEST_F(placed, FullFileSystemFailsTheCopyWithAnError) {
  smallMemoryFileSystem small(dir, 2048);
  if (small.path().empty()) GTEST_SKIP() << "no memory file system can be mounted here";
  int fd = ::open((small.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::unique_ptr<placedFile> file = placedFile::of(fd, size_t(256) << 10);
  ASSERT_TRUE(file);
  const std::string block = numbered(size_t(64) << 10, 1);
  int error = 0;
  off_t failed = -1;
  for (int index = 0; index < 64 && error == 0; ++index) {
    off_t at = file->claim(block.size(), true);
    try {
      file->place(at, block);
    } catch (const ioError& fault) {
      error = fault.code;
      failed = at;
    }
  }
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(file->end(), failed);
  file.reset();
  ::close(fd);
}

}  // namespace
