/*
 * Runs a program by fork and exec over three pipes, keeping the parent's end of each in a
 * descriptor that is -1 once closed. Finish and WaitFor both reap the child and store its decoded
 * status, so either may follow the other. After that no signal or wait goes to the process id,
 * which the system may have given to another process. WaitFor drains nothing, so a child blocked
 * on a full output pipe runs into its timeout.
 */
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace testing_support {

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::function<void()>& prepare) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the spare pipe ends in the child; otherwise it would hold the write end of
  // its own input and never see that input end. The copies dup2 makes don't carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Built before the fork, so the child allocates nothing for it. The pointers borrow from
  // `program` and `args`.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A reader that went away must show up as a failed write in the parent, not end it.
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An ignored signal stays ignored across exec, so the default is put back for the program.
    signal(SIGPIPE, SIG_DFL);
    if (prepare) prepare();
    execv(program.c_str(), argv.data());
    // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held a write end of an output pipe, its own reads there would never reach the
  // end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// Blocks while the pipe is full and reads no output meanwhile.
void Child::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to child failed");
    done += static_cast<size_t>(n);
  }
}

void Child::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void Child::CloseOutput() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

std::string Child::ReadOut(size_t bytes) {
  std::string got;
  char buf[4096];
  while (got.size() < bytes) {
    size_t want = std::min(sizeof buf, bytes - got.size());
    ssize_t n = read(out_fd_, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void Child::Kill(int signal) {
  if (!reaped_) kill(pid_, signal);
}

static int DecodeStatus(int status) {
  // Exit code 3 gives 3; SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Child::Finish(std::string* out, std::string* err, const std::string& input) {
  if (input.empty()) {
    CloseInput();
  } else if (in_fd_ >= 0) {
    // Written as the child takes it, so that a child answering before it has read everything
    // is read meanwhile instead of both waiting on each other.
    fcntl(in_fd_, F_SETFL, fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
  }
  std::string ignored_out, ignored_err;
  if (out == nullptr) out = &ignored_out;
  if (err == nullptr) err = &ignored_err;
  size_t written = 0;
  char buf[65536];
  // Both outputs reach their end before the wait below, so the child can't be stuck writing to a
  // full pipe.
  while (out_fd_ >= 0 || err_fd_ >= 0 || in_fd_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (in_fd_ >= 0) fds[n++] = {in_fd_, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors count too: the read or write that follows turns them into a close.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd_) {
        // A child that stops reading ends its input here; what it wrote is still collected.
        const ssize_t w = write(in_fd_, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) CloseInput();
        continue;
      }
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      const bool is_out = fds[i].fd == out_fd_;
      if (r > 0) {
        (is_out ? *out : *err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (is_out ? out_fd_ : err_fd_) = -1;
      }
    }
  }
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = DecodeStatus(status);
  }
  return status_;
}

bool Child::WaitFor(std::chrono::microseconds timeout, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      status_ = DecodeStatus(raw);
      break;
    }
    // Checked after waitpid, so even a zero timeout looks once. On false `status` is left
    // untouched.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Naps are cut to the time left: 2.5 ms is slept as about 1, 1 and 0.5.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(1), deadline - std::chrono::steady_clock::now()));
  }
  *status = status_;
  return true;
}

}  // namespace testing_support
