// The text stream on a real file descriptor: line-end translation, buffering until a flush or a
// full buffer, and the failure of a write that cannot be made.
#include "report/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "client/status.h"

namespace {

// Puts a pipe in place of standard output for one test and reads back what reached it.
class ConsoleOnPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(pipe(fds_), 0);
    ASSERT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(fds_[0], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    saved_stdout_ = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(fds_[1], STDOUT_FILENO), STDOUT_FILENO);
    ConsoleUseStandardOutput();
  }
  void TearDown() override {
    ConsoleUseStandardOutput();
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    if (fds_[0] >= 0) close(fds_[0]);
    close(fds_[1]);
  }
  std::string Drain() {
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds_[0], chunk, sizeof chunk)) > 0) got.append(chunk, n);
    return got;
  }
  int fds_[2] = {-1, -1};
  int saved_stdout_ = -1;
};

TEST_F(ConsoleOnPipeTest, TranslatesLineEndsAndHoldsOutputUntilFlushed) {
  ConsoleWriteText("a\nb\rc\r\n");
  ConsoleWriteInt(-12);
  ConsoleWrite("x\0y", 3);
  EXPECT_EQ(Drain(), "");
  ASSERT_EQ(ConsoleFlush(), kStatusOk);
  EXPECT_EQ(Drain(), std::string("a\r\nb\rc\r\r\n-12x\0y", 15));
}

TEST_F(ConsoleOnPipeTest, WritesWhenTheBufferIsFull) {
  const std::string line(99, 'z');
  for (int i = 0; i < 1000; ++i) ConsoleWrite((line + "\n").data(), 100);
  const std::string early = Drain();
  EXPECT_GE(early.size(), 64u * 1024 - 101);
  ASSERT_EQ(ConsoleFlush(), kStatusOk);
  const std::string all = early + Drain();
  ASSERT_EQ(all.size(), 101000u);
  EXPECT_EQ(all.substr(0, 101), line + "\r\n");
  EXPECT_EQ(all.substr(all.size() - 101), line + "\r\n");
}

TEST_F(ConsoleOnPipeTest, ClosedReaderFailsTheStreamForGood) {
  close(fds_[0]);
  fds_[0] = -1;
  ConsoleWriteText("lost\n");
  EXPECT_EQ(ConsoleFlush(), kStatusOutputFailed);
  EXPECT_TRUE(ConsoleFailed());
  ConsoleWriteText("more\n");
  EXPECT_EQ(ConsoleFlush(), kStatusOutputFailed);
}

TEST(ConsoleMemoryTest, CollectsTranslatedTextUntilFailed) {
  std::string out;
  ConsoleUseMemory(&out);
  ConsoleWriteText("1\n");
  ConsoleWriteInt(2147483647);
  ConsoleSimulateFailure();
  ConsoleWriteText("dropped");
  EXPECT_EQ(ConsoleFlush(), kStatusOutputFailed);
  ConsoleUseStandardOutput();
  EXPECT_EQ(out, "1\r\n2147483647");
}

// A line laid out in the stream's own buffer: it goes out between what was written before and
// after it, exactly as laid out (no line-end translation), held until a flush, and the buffer is
// written first whenever it has less than a line's room left.
void PutLine(const std::string& bytes) {
  char* at = ConsoleLineStart();
  std::memcpy(at, bytes.data(), bytes.size());
  ConsoleLineEnd(at + bytes.size(), true);
}

TEST_F(ConsoleOnPipeTest, LinesLaidOutInPlaceKeepTheirOrderAndBytes) {
  ConsoleWriteText("a\n");
  PutLine("b\r\n");
  ConsoleWriteText("c");
  PutLine("\n");  // laid out as it goes: a lone line feed stays one
  EXPECT_EQ(Drain(), "");
  ASSERT_EQ(ConsoleFlush(), kStatusOk);
  EXPECT_EQ(Drain(), "a\r\nb\r\nc\n");
}

TEST_F(ConsoleOnPipeTest, ALineStartsAfterWritingWhatLeavesItTooLittleRoom) {
  const std::string line(99, 'z');
  const size_t lines = 64 * 1024 / 100;
  for (size_t i = 0; i < lines; ++i) PutLine(line + "\r\n");
  const std::string early = Drain();
  EXPECT_GT(early.size(), 0u);
  EXPECT_LE(early.size(), 64u * 1024 - kConsoleLineRoom + 101);
  EXPECT_EQ(early.size() % 101, 0u);
  ASSERT_EQ(ConsoleFlush(), kStatusOk);
  const std::string all = early + Drain();
  ASSERT_EQ(all.size(), lines * 101);
  EXPECT_EQ(all.substr(all.size() - 101), line + "\r\n");
}

TEST_F(ConsoleOnPipeTest, LinesAfterAFailedWriteAreDropped) {
  close(fds_[0]);
  fds_[0] = -1;
  PutLine("lost\r\n");
  EXPECT_EQ(ConsoleFlush(), kStatusOutputFailed);
  PutLine("more\r\n");
  EXPECT_EQ(ConsoleFlush(), kStatusOutputFailed);
}

TEST(ConsoleMemoryTest, LinesLaidOutInPlaceAreAppended) {
  std::string out;
  ConsoleUseMemory(&out);
  ConsoleWriteText("1\n");
  PutLine("2\r\n");
  ConsoleSimulateFailure();
  PutLine("dropped");
  ConsoleUseStandardOutput();
  EXPECT_EQ(out, "1\r\n2\r\n");
}

}  // namespace
