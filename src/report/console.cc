/*
 * Sends text through one fixed buffer to standard output, or into a string when memory output is
 * chosen. Text comes in through ConsoleWrite, which turns "\n" into "\r\n", or as a line built in
 * place between ConsoleLineStart and ConsoleLineEnd. Both share one global stream, whose failure
 * mark stays until an output is chosen again. End with ConsoleFlush, since buffered bytes are not
 * written by themselves at exit.
 */
#include "report/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/status.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// ConsoleLineStart promises this much room once the buffer is empty.
static_assert(kConsoleLineRoom <= kBufferSize);

struct Stream {
  std::string* sink = nullptr;  // memory output when set
  bool failed = false;
  bool checked_terminal = false;
  bool terminal = false;
  size_t used = 0;
  char buffer[kBufferSize];
};

Stream stream;
FILE* input = nullptr;

// Writes everything or marks the stream failed; a failed stream never writes again, so a reader
// that went away costs one failed call, not one per line.
void WriteAll(const char* data, size_t length) {
  while (length > 0 && !stream.failed) {
    ssize_t written = write(STDOUT_FILENO, data, length);
    // Interrupted before anything was written, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      stream.failed = true;
      break;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
}

// Out of line: the per-line callers need no room for what writing takes.
[[gnu::noinline]] void WriteBuffer() {
  WriteAll(stream.buffer, stream.used);
  stream.used = 0;
}

void Put(const char* data, size_t length) {
  if (stream.failed || length == 0) return;
  if (stream.sink != nullptr) {
    stream.sink->append(data, length);
    return;
  }
  // Compares with the free room, which cannot overflow as a sum might. With 65000 bytes used, 536
  // are free, so 1000 more empty the buffer first; a piece of 65536 or more skips it.
  if (length > kBufferSize - stream.used) {
    WriteBuffer();
    if (length >= kBufferSize) {
      WriteAll(data, length);
      return;
    }
  }
  std::memcpy(stream.buffer + stream.used, data, length);
  stream.used += length;
}

bool OnTerminal() {
  if (!stream.checked_terminal) {
    stream.terminal = isatty(STDOUT_FILENO) == 1;
    stream.checked_terminal = true;
  }
  return stream.terminal;
}

// Out of line, as WriteBuffer, for the memory output of tests.
[[gnu::noinline]] void AppendLineToSink(const char* end) {
  if (!stream.failed) stream.sink->append(stream.buffer, static_cast<size_t>(end - stream.buffer));
}

}  // namespace

// Drops bytes still in the buffer, so flush first if they matter.
void ConsoleUseStandardOutput() {
  stream.sink = nullptr;
  stream.failed = false;
  stream.used = 0;
  stream.checked_terminal = false;
}

// The sink is not owned and must outlive its use. Marking the terminal as checked keeps isatty
// from overriding `as_terminal`.
void ConsoleUseMemory(std::string* sink, bool as_terminal) {
  stream.sink = sink;
  stream.failed = false;
  stream.used = 0;
  stream.terminal = as_terminal;
  stream.checked_terminal = true;
}

void ConsoleSimulateFailure() {
  stream.failed = true;
  stream.used = 0;
}

void ConsoleWrite(const char* data, size_t length) {
  const char* end = data + length;
  bool ended_line = false;
  while (data < end) {
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
    if (newline == nullptr) {
      Put(data, end - data);
      break;
    }
    Put(data, newline - data);
    Put("\r\n", 2);
    data = newline + 1;
    ended_line = true;
  }
  // A terminal sees each finished line at once; text without a newline waits for a flush.
  if (ended_line && stream.sink == nullptr && OnTerminal()) WriteBuffer();
}

// The caller writes at most kConsoleLineRoom bytes here and passes the end to ConsoleLineEnd, with
// no other output in between. Line endings are not converted on this path.
char* ConsoleLineStart() {
  if (stream.sink == nullptr && kBufferSize - stream.used < kConsoleLineRoom) WriteBuffer();
  return stream.buffer + (stream.sink == nullptr ? stream.used : 0);
}

void ConsoleLineEnd(const char* end, bool ended_line) {
  if (stream.sink != nullptr) {
    AppendLineToSink(end);
    return;
  }
  // A failed stream keeps nothing: what it holds would never be written.
  if (stream.failed) return;
  stream.used = static_cast<size_t>(end - stream.buffer);
  if (ended_line && OnTerminal()) WriteBuffer();
}

bool ConsoleOnTerminal() { return OnTerminal(); }

void ConsoleWriteText(const char* text) { ConsoleWrite(text, std::strlen(text)); }

void ConsoleWriteInt(long value) {
  char digits[24];
  char* p = digits + sizeof digits;
  // Negated as unsigned, because the smallest long has no positive counterpart.
  unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : value;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  ConsoleWrite(p, digits + sizeof digits - p);
}

// Also reports a failure from any earlier write to this output.
Status ConsoleFlush() {
  if (stream.sink == nullptr) WriteBuffer();
  return stream.failed ? Status{kStatusOutputFailed} : kStatusOk;
}

bool ConsoleFailed() { return stream.failed; }

FILE* ConsoleInput() { return input != nullptr ? input : stdin; }

void ConsoleUseInput(FILE* source) { input = source; }
