#include "io/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "block_writes.h"
#include "io/fasterway.h"
#include "io/input.h"

namespace {

// A file of the test's own: its name carries the process id, so that suites run side by side
// (several builds at once, each running this suite) never write one another's files.
std::string scratchPath(const std::string& name) {
  return ::testing::TempDir() + name + "-" + std::to_string(::getpid());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What `writeTo(fd)` writes to the write end of a pipe (which it must close, as an output
// does), read on another thread `chunkBytes` at a time.
std::string throughPipe(size_t chunkBytes, const std::function<void(int)>& writeTo) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category());
  std::string received;
  std::thread reader([&] {
    std::vector<char> chunk(chunkBytes);
    for (ssize_t got; (got = ::read(ends[0], chunk.data(), chunk.size())) > 0;)
      received.append(chunk.data(), size_t(got));
    ::close(ends[0]);
  });
  writeTo(ends[1]);
  reader.join();
  return received;
}

// Writes every kind of piece, of sizes around the block's, to `out`; returns the bytes expected.
std::string writeEveryKind(output& out) {
  auto stable = std::make_shared<const std::string>(100000, 's');
  std::string expected;
  {
    for (int round = 0; round < 50; ++round) {
      std::string line = "line " + std::to_string(round) + "\n";
      out.write(line);
      expected += line;
      out.writeShared(*stable, stable);
      expected += *stable;
      out.writeShared("tiny", nullptr);  // short pieces are copied like any other
      expected += "tiny";
      std::unique_ptr<char[]> block = out.spare();
      size_t size = out.blockSize() - size_t(round);
      std::memset(block.get(), 'a' + round % 26, size);
      expected.append(size, char('a' + round % 26));
      writeBlock(out, std::move(block), size);
      std::string large(9000, 'L');  // larger than the block
      out.write(large);
      expected += large;
      out.putInt(-round);
      expected += std::to_string(-round);
    }
    out.close();
  }
  return expected;
}

// Buffered bytes, shared bytes written by reference and filled blocks reach the file in call order,
// whatever their sizes relative to the block.
TEST(Output, KeepsTheOrderOfEveryKindOfWrite) {
  std::string path = scratchPath("natjoin_output_order");
  output out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 4096);
  std::string expected = writeEveryKind(out);
  EXPECT_EQ(readFile(path), expected);
  std::remove(path.c_str());
}

// A pipe takes a few kilobytes at a time, and its reader may be slow: the same bytes arrive.
TEST(Output, KeepsTheOrderThroughAPipe) {
  std::string expected;
  std::string received = throughPipe(1000, [&](int fd) {
    output out(fd, 4096);
    expected = writeEveryKind(out);
  });
  EXPECT_EQ(received, expected);
}

// Where two long texts first differ (a diff of megabytes would not be readable), or npos.
size_t firstDifference(const std::string& a, const std::string& b) {
  auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return left == a.end() && right == b.end() ? std::string::npos : size_t(left - a.begin());
}

// Pieces of a mapped file, told to the sink as such, are copied file to file or written from
// the mapping, a call each way at first and then the faster: the bytes are the same on a file,
// on a pipe, and on a file opened to append, which refuses copies file to file.
TEST(Output, PiecesOfAMirroredFileArriveAsWritten) {
  std::string source = scratchPath("natjoin_output_source");
  std::string text;
  for (size_t index = 0; text.size() < (size_t(5) << 20); ++index)
    text += std::to_string(index * 7919) + (index % 3 ? "," : "\n");
  std::ofstream(source, std::ios::binary) << text;
  int sourceFd = ::open(source.c_str(), O_RDONLY);
  ASSERT_GE(sourceFd, 0);
  std::shared_ptr<const inputText> input = inputText::read(sourceFd);
  ::close(sourceFd);
  ASSERT_GE(input->file(), 0);
  std::string_view mapped = input->view();
  auto writeMirrored = [&](output& out) {
    out.mirror(mapped, input->file());
    std::string expected;
    // Longer than a call, then at odd offsets, then ordinary writes between them.
    for (auto [from, size] : {std::pair<size_t, size_t>{0, (size_t(5) << 19) + 3},
                              {(size_t(5) << 19) + 3, 70001},
                              {12345, 1 << 20},
                              {mapped.size() - 40000, 40000}}) {
      out.writeShared(mapped.substr(from, size), input);
      expected += mapped.substr(from, size);
      out.write("|between|");
      expected += "|between|";
    }
    out.close();
    return expected;
  };
  std::string path = scratchPath("natjoin_output_mirrored");
  for (int flags : {O_TRUNC, O_TRUNC | O_APPEND}) {
    output out(::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0666));
    std::string expected = writeMirrored(out);
    EXPECT_EQ(firstDifference(readFile(path), expected), std::string::npos) << "flags " << flags;
    std::remove(path.c_str());
  }
  std::string expected;
  std::string received = throughPipe(65536, [&](int fd) {
    output piped(fd);
    expected = writeMirrored(piped);
  });
  EXPECT_EQ(firstDifference(received, expected), std::string::npos);
  std::remove(source.c_str());
}

// Each way is tried once; then the faster so far is taken, but every recheckEvery-th call goes
// to the other; a way that turns faster takes over within a few calls.
TEST(FasterWay, TakesTheFasterAndRechecksTheOther) {
  fasterWay ways;
  EXPECT_EQ(ways.pick(), 0);
  ways.note(0, 1000, 1000);
  EXPECT_EQ(ways.pick(), 1);
  ways.note(1, 1000, 3000);
  std::vector<int> picks;
  for (uint64_t call = 1; call <= 2 * fasterWay::recheckEvery; ++call) {
    int way = ways.pick();
    picks.push_back(way);
    ways.note(way, 1000, way == 0 ? 1000 : 3000);
  }
  EXPECT_EQ(std::count(picks.begin(), picks.end(), 1), 2);
  EXPECT_EQ(picks[fasterWay::recheckEvery - 1], 1);
  // One slow call of the faster way does not turn the choice; a lasting change does.
  ways.note(0, 1000, 5000);
  EXPECT_EQ(ways.pick(), 0);
  int calls = 0;
  while (ways.pick() == 0 && calls < 100) {
    ways.note(0, 1000, 9000);
    ++calls;
  }
  EXPECT_LT(calls, 20);
}

TEST(Output, InMemorySinkKeepsTheSameOrder) {
  output out;
  out.write("a");
  auto shared = std::make_shared<const std::string>(70000, 'b');
  out.writeShared(*shared, shared);
  std::unique_ptr<char[]> block = out.spare();
  block[0] = 'c';
  writeBlock(out, std::move(block), 1);
  out.put('d');
  EXPECT_EQ(out.str(), "a" + std::string(70000, 'b') + "cd");
}

// A full device fails the writes; the failure reaches the caller by `close` at the latest.
TEST(Output, WriteFailureThrowsIoError) {
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  output out(fd, 4096);
  std::string chunk(10000, 'x');
  EXPECT_THROW(
      {
        for (int round = 0; round < 100; ++round) out.write(chunk);
        out.close();
      },
      ioError);
}

// Stand-ins for writev(2): one that refuses a call longer than the bound, one that takes at most
// a few hundred bytes of the first part (a short write, as a pipe or a signal gives), and one
// that runs out of memory.
ssize_t refusingLongCalls(int fd, const iovec* parts, int count) {
  size_t total = 0;
  for (int index = 0; index < count; ++index) total += parts[index].iov_len;
  if (total > output::maxCallBytes) {
    errno = E2BIG;
    return -1;
  }
  return ::writev(fd, parts, count);
}
ssize_t writingLittle(int fd, const iovec* parts, int count) {
  if (count == 0) return 0;
  return ::write(fd, parts[0].iov_base, std::min<size_t>(parts[0].iov_len, 777));
}
ssize_t runningOutOfMemory(int, const iovec*, int) { throw std::bad_alloc(); }

// Writes from the main thread, whose thread id is the process id, and runs out of memory on
// any other: the writer thread, which starts once the first megabyte is written.
ssize_t runningOutOfMemoryOffTheMainThread(int fd, const iovec* parts, int count) {
  if (::syscall(SYS_gettid) != ::getpid()) throw std::bad_alloc();
  return ::writev(fd, parts, count);
}

// Every write call stays within the bound, and short writes resume where they ended: with
// blocks much larger than the bound, and with shared pieces of several megabytes.
TEST(Output, WriteCallsAreBoundedAndResumeShortWrites) {
  std::string path = scratchPath("natjoin_output_bounded");
  for (output::writeCall call : {refusingLongCalls, writingLittle}) {
    for (size_t blockSize : {size_t(4096), 3 * output::maxCallBytes}) {
      SCOPED_TRACE(testing::Message() << "block of " << blockSize);
      output out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), blockSize, call);
      auto large = std::make_shared<const std::string>(5 * output::maxCallBytes + 3, 'x');
      std::string expected;
      for (int round = 0; round < (call == writingLittle ? 1 : 3); ++round) {
        out.writeShared(*large, large);
        std::unique_ptr<char[]> block = out.spare();
        std::memset(block.get(), 'b', blockSize);
        writeBlock(out, std::move(block), blockSize);
        out.write("end\n");
        expected += *large + std::string(blockSize, 'b') + "end\n";
      }
      ASSERT_NO_THROW(out.close());
      EXPECT_TRUE(readFile(path) == expected);
    }
  }
  std::remove(path.c_str());
}

// Running out of memory in the writer thread fails the run like a failed write, by `close` at
// the latest, and neither ends the process nor leaves a producer waiting.
TEST(Output, WriterOutOfMemoryThrowsIoError) {
  for (output::writeCall call : {runningOutOfMemory, runningOutOfMemoryOffTheMainThread}) {
    output out(::open("/dev/null", O_WRONLY), 4096, call);
    EXPECT_THROW(
        {
          for (int round = 0; round < 1000; ++round) {
            out.write(std::string(5000, 'z'));
            writeBlock(out, out.spare(), 4096);
          }
          out.close();
        },
        ioError);
  }
}

// An output of a few blocks, up to a megabyte, is written on the producer's thread as it comes:
// a run that small would spend longer starting the writer thread than writing.
TEST(Output, AFewBlocksAreWrittenWithoutAThread) {
  std::string path = scratchPath("natjoin_output_few_blocks");
  for (size_t size : {size_t(5000), size_t(300000), output::maxCallBytes}) {
    SCOPED_TRACE(size);
    output out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 4096,
               runningOutOfMemoryOffTheMainThread);
    out.write(std::string(size - 4095, 'f'));
    writeBlock(out, out.spare(), 4095);
    EXPECT_NO_THROW(out.close());
    EXPECT_EQ(readFile(path).size(), size);
  }
  std::remove(path.c_str());
}

// A sink destroyed without `close`, as on a failure path, stops its writer and returns.
TEST(Output, DestroyedUnclosedSinkStops) {
  std::string path = scratchPath("natjoin_output_unclosed");
  {
    output out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 4096);
    for (int round = 0; round < 100; ++round) out.write(std::string(5000, 'y'));
  }
  std::remove(path.c_str());
}

}  // namespace
