// A program run as a child whose standard streams, limits and user the test controls: killed
// midway, read slowly, held open, short of disk or without write permission. RunProcess is the
// plain run of one: input in, every output collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  // Starts `program` with a pipe on each standard stream. `prepare` runs in the child between
  // fork and exec (only async-signal-safe calls there); it may end the child with _exit.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::function<void()>& prepare = {});
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int out_fd() const { return out_fd_; }
  void Write(const std::string& bytes);  // to standard input
  void CloseInput();
  void CloseOutput();  // the reading end of standard output, so the child meets a closed pipe
  // Reads standard output until it has `bytes` more or it ends; returns what it read.
  std::string ReadOut(size_t bytes);
  void Kill(int signal);
  // Writes `input` to standard input and closes it, while reading both output streams to their
  // end, and waits. Returns the exit status, or 128 + signal.
  int Finish(std::string* out = nullptr, std::string* err = nullptr, const std::string& input = {});
  // Waits up to `timeout` for the child to end without reading its output; false when it is
  // still running then.
  bool WaitFor(std::chrono::microseconds timeout, int* status);

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace testing_support
