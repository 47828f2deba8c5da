/*
 * Implements the shared file services on Linux system calls. Folder lookup, name checking, reading
 * and atomic writing go to linux_services; private folders, the placing of finished files and
 * locks are handled here. place_file moves a file into a folder under the first free name, by
 * rename at first and through copy_into once a rename proves impossible. Failures come back as
 * text made from errno, and a lock lasts as long as the descriptor inside its FileLock stays open.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/downloads.hpp"
#include "services/files.hpp"
#include "services/linux/files.hpp"
#include "services/linux/single_instance_detail.hpp"

namespace quillbox::services {

std::filesystem::path config_home() {
  return linux_services::config_home();
}

std::filesystem::path data_home() {
  return linux_services::data_home();
}

std::string safe_file_name(std::string_view name, std::size_t max_length) {
  return linux_services::safe_file_name(name, max_length);
}

std::filesystem::path cache_home() {
  return linux_services::cache_home();
}

std::expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent) {
  if (auto made = linux_services::make_dirs(parent); !made) return std::unexpected(made.error());
  // mkdtemp replaces the six X characters in place and makes the folder with mode 0700, so the
  // string must be writable and holds the real path afterwards.
  std::string pattern = (parent / "XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(
        linux_services::errno_text("cannot create a folder in " + parent.string(), errno));
  return std::filesystem::path(pattern);
}

namespace {

using linux_services::errno_text;
using linux_services::unique_fd;

// Copies `file` into a new file `name` of the folder `dir`: false when the name is taken.
std::expected<bool, std::string> copy_into(const std::filesystem::path& file, int dir,
                                           const std::filesystem::path& folder,
                                           const std::string& name) {
  unique_fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!in) return std::unexpected(errno_text("cannot open " + file.string(), errno));
  // Used for the type test and for the mode of the copy, which keeps read and write bits but no
  // execute bits: 0755 & 0666 is 0644, before the umask.
  struct stat st {};
  if (::fstat(in.get(), &st) != 0)
    return std::unexpected(errno_text("cannot read " + file.string(), errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(file.string() + " is not a regular file");
  // O_EXCL fails on any name that exists, a link included, wherever it points.
  unique_fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         st.st_mode & 0666));
  if (!out) {
    // A taken name is an ordinary outcome that sends place_file on to its next candidate; other
    // errors end the search.
    if (errno == EEXIST || errno == ELOOP) return false;
    return std::unexpected(errno_text("cannot create " + (folder / name).string(), errno));
  }
  const std::string target = (folder / name).string();
  // The message is made first because closing and unlinking may overwrite errno.
  auto fail = [&](std::string_view what) {
    auto message = errno_text(what, errno);
    out.reset();
    // Only the file made here: a name taken again meanwhile is still not followed.
    ::unlinkat(dir, name.c_str(), 0);
    return std::unexpected(std::move(message));
  };
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + file.string());
    if (n == 0) break;
    // write may take fewer bytes than asked: with n = 100 and 60 written, the next round sends the
    // 40 from buffer + 60.
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return fail("cannot write " + target);
      done += written;
    }
  }
  // The copy reaches the disk before the only other copy goes.
  if (::fsync(out.get()) != 0) return fail("cannot flush " + target);
  // release lets go of the descriptor before close runs, so fail cannot close the same number a
  // second time.
  if (::close(out.release()) != 0) return fail("cannot close " + target);
  return true;
}

}  // namespace

// Neither way of placing replaces an existing file: the rename carries RENAME_NOREPLACE and the
// copy O_EXCL, so the test for a free name and the taking of it are one step. The source is
// unlinked only after copy_into has flushed and closed the whole copy.
std::expected<std::filesystem::path, std::string> place_file(const std::filesystem::path& file,
                                                             const std::filesystem::path& folder,
                                                             std::string_view name) {
  // The name must stay a single entry of the folder; a NUL would cut it short at c_str().
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected("not a plain file name: " + std::string(name));
  // Every name is tried in the folder opened once, whatever its path comes to name meanwhile.
  unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno_text("cannot open " + folder.string(), errno));
  // Stays true once a rename has failed for a reason that another name cannot cure, so later
  // candidates go straight to copying.
  bool copy = false;
  for (int n = 0; n < place_attempts; ++n) {
    const std::string candidate = numbered_name(name, n);
    if (!copy) {
      if (::renameat2(AT_FDCWD, file.c_str(), dir.get(), candidate.c_str(), RENAME_NOREPLACE) ==
          0) {
        ::fsync(dir.get());
        return folder / candidate;
      }
      if (errno == EEXIST) continue;
      // Another file system, or one that cannot rename without replacing: a copy does.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return std::unexpected(
            errno_text("cannot move " + file.string() + " to " + folder.string(), errno));
      copy = true;
    }
    auto copied = copy_into(file, dir.get(), folder, candidate);
    if (!copied) return std::unexpected(copied.error());
    if (!*copied) continue;
    ::unlink(file.c_str());
    ::fsync(dir.get());
    return folder / candidate;
  }
  return std::unexpected("no free name for " + std::string(name) + " in " + folder.string());
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& file,
                                                std::size_t limit) {
  auto text = linux_services::read_file(file, limit);
  if (text) return std::move(*text);
  // The flag is true only for ENOENT, which lets a caller tell an absent file from one that is
  // unreadable, too large or not regular.
  return std::unexpected(ReadError{text.error().error == ENOENT, std::move(text.error().text)});
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view text) {
  return linux_services::write_file_atomically(file, text, S_IRUSR | S_IWUSR);
}

// Owns the descriptor that carries the flock; destroying it closes the descriptor and so drops the
// lock.
struct FileLock::Held {
  linux_services::unique_fd fd;
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
// Defaulted after Held is complete, because deleting it through unique_ptr needs the full
// definition.
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

// Gives a FileLock when the lock was taken, nullopt when a conflicting holder is in the way, and
// an error otherwise. Shared locks coexist; an exclusive one tolerates no other. The lock belongs
// to this one opening of the file, so a second call in the same process conflicts just as another
// process would. The file itself stays when the lock ends.
std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file,
                                                                  LockKind kind) {
  if (auto made = linux_services::make_dirs(file.parent_path()); !made)
    return std::unexpected(made.error());
  linux_services::unique_fd fd(
      ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!fd)
    return std::unexpected(linux_services::errno_text("cannot open " + file.string(), errno));
  // LOCK_NB makes flock answer at once instead of waiting for the holder.
  if (::flock(fd.get(), (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(linux_services::errno_text("cannot lock " + file.string(), errno));
  }
  return FileLock(std::make_unique<FileLock::Held>(std::move(fd)));
}

// Only prepares the folder and names the file; the lock is not taken here.
std::expected<std::filesystem::path, std::string> running_lock_file(std::string_view identifier) {
  const auto dir = linux_services::SingleInstance::default_runtime_dir();
  if (auto ready = linux_services::detail::prepare_runtime_dir(dir); !ready)
    return std::unexpected(ready.error());
  return linux_services::running_lock_file(identifier, dir);
}

}  // namespace quillbox::services
