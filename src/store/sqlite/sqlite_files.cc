/*
 * Does the file-system work around a SQLite database: recognises a file from its raw header,
 * explains refused access, keeps side file modes in step, and puts new files in place without
 * replacing any. A new database gets its name from ClaimPrivateName and reaches its path through
 * PutInPlace. Descriptors opened on a database go through CloseFileDescriptor, which holds them
 * back while NoteConnectionOpened and NoteConnectionClosed count a live connection, so that
 * SQLite's own locks survive. GuardLock adds a lock on a byte outside those SQLite uses.
 */
#include "store/sqlite/sqlite_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "store/sqlite/sqlite_backend.h"
#include "util/coding.h"

namespace store {
namespace {

// Bytes of the SQLite file header that recognition reads.
constexpr size_t kHeaderBytes = 100;
constexpr char kSqliteMagic[16] = "SQLite format 3";  // with its terminating zero: 16 bytes
constexpr size_t kUserVersionOffset = 60;
constexpr size_t kApplicationIdOffset = 68;

// Claims `path` itself, so that a file there, even one appearing meanwhile, is never opened as a
// new store. Failures name `shown`.
Error CreateEmpty(const std::string& path, const std::string& shown) {
  // O_EXCL makes check and creation one step and also refuses a symbolic link at the name. The
  // file stays behind, empty, as the claim.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Error(kDatabaseExists, shown);
    if (errno == ENOENT || errno == ENOTDIR) return Error(kCannotOpen, shown + " (no such folder)");
    if (errno == EROFS)
      return Error(kReadOnly, shown + " (it would be on a read-only file system)");
    if (errno == EACCES) {
      return Error(kReadOnly, shown + " (its folder cannot be written by this user)");
    }
    if (errno == ENOSPC) return Error(kDiskFull, shown);
    return Error(kCannotOpen, shown + " (" + std::strerror(errno) + ")");
  }
  CloseFileDescriptor(fd);
  return Error();
}

const char* WhatIsThere(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISREG(st.st_mode)) return st.st_size == 0 ? "an empty file" : "a file";
  return "a special file";
}

}  // namespace

// Tests the header in order: empty, SQLite magic, application id, then version. The version means
// something only once the id has shown the file to be ours; with kSqliteFormatVersion at 4, a
// stored 5 gives kNewerFormat and 4 or less passes.
Error RecogniseFile(const std::string& path) {
  // Non-blocking, so that a FIFO or a device at the path is refused instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error(kDatabaseNotFound, path);
    return Error(kCannotOpen, path + " (" + std::strerror(errno) + ")");
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseFileDescriptor(fd);
    return Error(kCannotOpen, path + " (not a regular file)");
  }
  std::array<unsigned char, kHeaderBytes> header{};
  size_t have = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal. A file shorter than
  // the header ends the loop with have below 100 and is refused further down.
  while (have < header.size()) {
    ssize_t n = ::read(fd, header.data() + have, header.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      CloseFileDescriptor(fd);
      return Error(kIoError, path + " (" + std::strerror(saved) + ")");
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  CloseFileDescriptor(fd);
  if (have == 0) return Error(kNotOurDatabase, path + " (the file is empty)");
  if (have < header.size() || std::memcmp(header.data(), kSqliteMagic, sizeof kSqliteMagic) != 0) {
    return Error(kNotOurDatabase, path);
  }
  if (util::DecodeBigEndian32(&header[kApplicationIdOffset]) != kSqliteApplicationId) {
    return Error(kNotOurDatabase, path + " (a database of another application)");
  }
  if (util::DecodeBigEndian32(&header[kUserVersionOffset]) > kSqliteFormatVersion) {
    return Error(kNewerFormat, path);
  }
  return Error();
}

std::string FileUri(const std::string& path, const std::string& parameters) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7F) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?" + parameters;
}

bool HasSideFiles(const std::string& path) {
  struct stat st;
  return ::stat((path + "-wal").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::stat((path + "-shm").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasNoLog(const std::string& path) {
  struct stat st;
  return ::stat((path + "-wal").c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0);
}

namespace {

constexpr const char* kSideSuffixes[] = {"-wal", "-shm"};

// A bare name such as a.db has an empty parent path, which an access check would not accept; it
// becomes the current folder.
std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Checked as this process's effective user, as its opens are.
bool MayAccess(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// " (the -wal file beside it belongs to user 1001 ...)": whose the file is and what its mode lets.
std::string Whose(const std::string& what, const struct stat& st, const char* action) {
  if (st.st_uid == ::geteuid()) {
    return " (" + what + " cannot be " + action + ": its mode is " + ModeText(st.st_mode) + ")";
  }
  return " (" + what + " cannot be " + action + " by this user: it belongs to user " +
         std::to_string(st.st_uid) + " and its mode is " + ModeText(st.st_mode) + ")";
}

}  // namespace

// Asks whether this user can open the side files or make the missing ones. Only the database's
// owner or root qualifies, and even root is refused when the owner's write bit is off. The folder
// matters only if a side file is missing.
bool MayMakeSideFiles(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const uid_t me = ::geteuid();
  if ((me != 0 && st.st_uid != me) || (st.st_mode & S_IWUSR) == 0) return false;
  bool missing = false;
  for (const char* suffix : kSideSuffixes) {
    const std::string side = path + suffix;
    if (::access(side.c_str(), F_OK) != 0) {
      missing = true;
    } else if (!MayAccess(side, R_OK | W_OK)) {
      return false;
    }
  }
  return !missing || MayAccess(FolderOf(path), W_OK | X_OK);
}

// Gives each side file the write permissions that the database has and it lacks; bits are only
// added, and failures are passed over. With the database at 0664 and -wal at 0644, denied is 0664
// & ~0644 & 0222 = 0020, and -wal becomes 0664.
void MatchSideFilesToDatabase(const std::string& path) {
  struct stat db;
  if (::stat(path.c_str(), &db) != 0) return;
  const uid_t me = ::geteuid();
  for (const char* suffix : kSideSuffixes) {
    const std::string side = path + suffix;
    // Checking and changing through one descriptor, with O_NOFOLLOW, keeps the mode change on the
    // very file that was examined, even if the name is given to another meanwhile.
    const int fd = ::open(side.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == db.st_uid &&
        (me == 0 || me == st.st_uid)) {
      const mode_t denied = db.st_mode & ~st.st_mode & 0222;
      if (denied != 0) ::fchmod(fd, (st.st_mode | denied) & 07777);
    }
    CloseFileDescriptor(fd);
  }
}

// Returns the first cause found, as text with a leading space to append to a path; empty when none
// of the checks finds one.
std::string WhyNotWritable(const std::string& path) {
  struct statvfs medium;
  if (::statvfs(path.c_str(), &medium) == 0 && (medium.f_flag & ST_RDONLY) != 0) {
    return " (it is on a read-only file system)";
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !MayAccess(path, W_OK)) {
    return Whose("the file", st, "written");
  }
  for (const char* suffix : kSideSuffixes) {
    const std::string side = path + suffix;
    if (::stat(side.c_str(), &st) == 0 && !MayAccess(side, W_OK)) {
      return Whose(std::string("the ") + suffix + " file beside it", st, "written");
    }
  }
  for (const char* suffix : kSideSuffixes) {
    if (::access((path + suffix).c_str(), F_OK) != 0 && !MayAccess(FolderOf(path), W_OK | X_OK)) {
      return " (its folder cannot be written by this user, and a writer makes the -wal and -shm"
             " files beside the database there)";
    }
  }
  return "";
}

std::string WhyNotReadable(const std::string& path) {
  for (const char* suffix : kSideSuffixes) {
    const std::string side = path + suffix;
    struct stat st;
    if (::stat(side.c_str(), &st) == 0 && !MayAccess(side, R_OK)) {
      return Whose(std::string("the ") + suffix + " file beside it", st, "read");
    }
  }
  return "";
}

namespace {

// A byte in the page that SQLite reserves for its locks and never stores data in, past the bytes
// it locks itself.
constexpr off_t kGuardByte = 0x40000000 + 512;

std::mutex descriptors_mutex;
size_t open_connections = 0;
std::vector<int> kept_descriptors;

}  // namespace

// POSIX drops all of a process's locks on a file when any descriptor of that file is closed, even
// one that took no lock. So while a connection is open the descriptor is parked, and stays open
// until the last connection is gone.
void CloseFileDescriptor(int fd) {
  std::lock_guard<std::mutex> lock(descriptors_mutex);
  if (open_connections == 0) {
    ::close(fd);
  } else {
    kept_descriptors.push_back(fd);
  }
}

void NoteConnectionOpened() {
  std::lock_guard<std::mutex> lock(descriptors_mutex);
  ++open_connections;
}

// Call it once for each NoteConnectionOpened, and only after the connection is closed, since the
// last call closes the parked descriptors. With two connections open, the first call leaves 1 and
// returns; the second reaches 0 and empties the list.
void NoteConnectionClosed() {
  std::lock_guard<std::mutex> lock(descriptors_mutex);
  if (--open_connections > 0) return;
  for (int fd : kept_descriptors) ::close(fd);
  kept_descriptors.clear();
}

GuardLock::~GuardLock() { Release(); }

// Does nothing when fd_ is negative, the mark of no lock held, so the destructor may follow an
// explicit call.
void GuardLock::Release() {
  if (fd_ < 0) return;
  // The descriptor may outlive this lock (CloseFileDescriptor), and its lock with it: unlock first.
  struct flock unlock = {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  unlock.l_start = kGuardByte;
  unlock.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &unlock);
  CloseFileDescriptor(fd_);
  fd_ = -1;
}

GuardLock::GuardLock(GuardLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

GuardLock& GuardLock::operator=(GuardLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

// Tries once, without waiting. An F_OFD lock belongs to the open file description, not the
// process, so two separate opens conflict even within one process, and closing an unrelated
// descriptor does not release it.
bool SetLock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kGuardByte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

Error GuardLock::LockShared(const std::string& path, int timeout_ms) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error(kCannotOpen, path + " (" + std::strerror(errno) + ")");
  // A writer holds the guard only while it opens the file, so a short wait is enough.
  for (int waited = 0; !SetLock(fd, F_RDLCK); ++waited) {
    const int saved = errno;
    if (saved != EAGAIN && saved != EACCES) {
      CloseFileDescriptor(fd);
      return Error(kIoError, path + " (" + std::strerror(saved) + ")");
    }
    // Each round sleeps about a millisecond, so waited approximates the time spent: a timeout of 3
    // gives four tries and three sleeps, and 0 gives a single try.
    if (waited >= timeout_ms) {
      CloseFileDescriptor(fd);
      return Error(kBusy, path);
    }
    ::usleep(1000);
  }
  *this = GuardLock();
  // An earlier lock is given up only once the new one is held; the failures above leave it as it
  // was.
  fd_ = fd;
  return Error();
}

// Three outcomes come back without an error: the lock is held; another holder has the byte and
// readers is true; or the file cannot be opened for writing, which a write lock needs, and then no
// lock is held and readers is false.
Error GuardLock::TryLockExclusive(const std::string& path, bool* readers) {
  *readers = false;
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error();
  if (!SetLock(fd, F_WRLCK)) {
    const int saved = errno;
    CloseFileDescriptor(fd);
    if (saved != EAGAIN && saved != EACCES) {
      return Error(kIoError, path + " (" + std::strerror(saved) + ")");
    }
    *readers = true;
    return Error();
  }
  *this = GuardLock();
  fd_ = fd;
  return Error();
}

Error ClaimPrivateName(const std::string& path, std::string* private_path) {
  struct stat st;
  // lstat, so that a symbolic link counts as occupying the path even when its target is missing.
  if (::lstat(path.c_str(), &st) == 0) {
    return Error(kDatabaseExists, path + " (" + WhatIsThere(st) + ")");
  }
  const std::filesystem::path target(path);
  std::random_device seed;
  std::mt19937_64 random(seed() ^ static_cast<uint64_t>(::getpid()) << 32);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Cut so that the private name stays within the longest file name a folder takes.
    const std::string name = "." + target.filename().string().substr(0, 200) + ".new-" +
                             std::to_string(random() % 1000000000);
    // For d/a.db this gives a name like d/.a.db.new-123. At 1 + 200 + 5 + 9 = 215 bytes or less,
    // the file name leaves room for a suffix such as -journal within the usual limit of 255.
    const std::string candidate = (target.parent_path() / name).string();
    Error e = CreateEmpty(candidate, path);
    if (e.code() == kDatabaseExists) continue;
    if (!e) *private_path = candidate;
    return e;
  }
  return Error(kCannotOpen, path + " (no free private name beside it)");
}

Error PutInPlace(const std::string& private_path, const std::string& path) {
  // Neither way replaces: a database that appeared at the path meanwhile stays as it is. A
  // file system without the no-replace rename still has hard links.
  int moved = ::renameat2(AT_FDCWD, private_path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // Unlike the rename, a link leaves the private name in being, as a second name of the same
    // file.
    moved = ::link(private_path.c_str(), path.c_str());
  }
  if (moved != 0) {
    const int saved = errno;
    if (saved == EEXIST) return Error(kDatabaseExists, path);
    if (saved == ENOSPC) return Error(kDiskFull, path);
    if (saved == EROFS || saved == EACCES || saved == EPERM) return Error(kReadOnly, path);
    return Error(kCannotOpen, path + " (" + std::strerror(saved) + ")");
  }
  // The new name is only as durable as the folder that holds it: until the folder is synced, a
  // power loss may take the published database away again after the caller was told it is there.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && ::fsync(dir) == 0;
  const int saved = errno;
  if (dir >= 0) ::close(dir);
  // By now the file is already at its path, so this error does not mean that nothing was
  // published.
  if (!synced) {
    return Error(kIoError,
                 path + " (its folder could not be synced: " + std::strerror(saved) + ")");
  }
  return Error();
}

// The empty suffix removes the file itself; names that do not exist are passed over.
void RemoveWithSideFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((path + suffix).c_str());
  }
}

bool HasPendingLog(const std::string& path) {
  struct stat st;
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace store
