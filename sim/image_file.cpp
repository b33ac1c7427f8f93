#include "sim/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace sim {
namespace {

std::string ErrnoText(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool WriteAll(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(const std::filesystem::path& path, std::vector<unsigned char>* out, bool* missing) {
  *missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    out->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (ok && got < out->size()) {
      const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A file that shrank under us is read as what is there; the format checks catch it.
        ok = n == 0;
        out->resize(got);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

void SyncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done either way; this only makes it durable sooner
  ::close(fd);
}

}  // namespace

ImageFile::Acquired ImageFile::Acquire(const std::filesystem::path& dir, std::string_view name) {
  Acquired out;
  if (!ValidName(name)) {
    out.error = "invalid player name '" + std::string(name) + "'";
    return out;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    out.error = "cannot create " + dir.string() + ": " + ec.message();
    return out;
  }
  const std::filesystem::path lock_path = dir / (std::string(name) + ".lock");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    out.error = ErrnoText("cannot open", lock_path);
    return out;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    out.locked = errno == EWOULDBLOCK;
    out.error = out.locked ? "player " + std::string(name) + " is held by another process"
                           : ErrnoText("cannot lock", lock_path);
    ::close(fd);
    return out;
  }
  out.file.reset(new ImageFile(dir, std::string(name), fd));
  return out;
}

ImageFile::ImageFile(std::filesystem::path dir, const std::string& name, int lock_fd)
    : dir_(std::move(dir)),
      image_path_(dir_ / (name + ".img")),
      temp_path_(dir_ / (name + ".img.tmp")),
      lock_path_(dir_ / (name + ".lock")),
      lock_fd_(lock_fd) {}

ImageFile::~ImageFile() {
  ::close(lock_fd_);  // releases the lock
}

ImageFile::Loaded ImageFile::Load(const PlayerIdentity& identity) {
  Loaded out;
  // We hold the lock, so a temporary file is what a save left when its process died.
  ::unlink(temp_path_.c_str());

  std::vector<unsigned char> bytes;
  bool missing = false;
  if (!ReadAll(image_path_, &bytes, &missing)) {
    if (missing) return out;
    out.status = LoadStatus::kFailed;
    out.error = ErrnoText("cannot read", image_path_);
    return out;
  }
  DecodedImage decoded = DecodeImage(bytes, identity);
  if (decoded.problem == ImageProblem::kNone) {
    out.status = LoadStatus::kLoaded;
    out.tracks = std::move(decoded.tracks);
    return out;
  }

  out.problem = decoded.problem;
  std::filesystem::path aside = image_path_;
  aside += ".damaged";
  for (int k = 1; std::filesystem::exists(aside) && k < 1000; ++k) {
    aside = image_path_;
    aside += ".damaged." + std::to_string(k);
  }
  if (std::filesystem::exists(aside) || ::rename(image_path_.c_str(), aside.c_str()) != 0) {
    out.status = LoadStatus::kFailed;
    out.error = std::string(ImageProblemText(decoded.problem)) + "; cannot move it aside to " +
                aside.string();
    return out;
  }
  SyncDirectory(dir_);
  out.status = LoadStatus::kKeptAside;
  out.kept_aside = aside;
  out.error = std::string(ImageProblemText(decoded.problem)) + "; kept as " + aside.string();
  return out;
}

bool ImageFile::Save(const PlayerIdentity& identity, const std::vector<StoredTrack>& tracks,
                     std::string* error) {
  const int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoText("cannot create", temp_path_);
    return false;
  }
  auto give_up = [&](std::string why) {
    ::close(fd);
    ::unlink(temp_path_.c_str());
    *error = std::move(why);
    return false;
  };
  if (Fails(SaveStep::kWrite)) return give_up("write of " + temp_path_.string() + " failed");
  const bool written = EncodeImage(
      identity, tracks, [fd](std::span<const unsigned char> b) { return WriteAll(fd, b); });
  if (!written) return give_up(ErrnoText("cannot write", temp_path_));
  if (Fails(SaveStep::kSync)) return give_up("sync of " + temp_path_.string() + " failed");
  if (::fsync(fd) != 0) return give_up(ErrnoText("cannot sync", temp_path_));
  if (::close(fd) != 0) {
    ::unlink(temp_path_.c_str());
    *error = ErrnoText("cannot close", temp_path_);
    return false;
  }
  const bool renamed =
      !Fails(SaveStep::kRename) && ::rename(temp_path_.c_str(), image_path_.c_str()) == 0;
  if (!renamed) {
    *error = "cannot rename " + temp_path_.string() + " over " + image_path_.string();
    ::unlink(temp_path_.c_str());
    return false;
  }
  SyncDirectory(dir_);
  return true;
}

}  // namespace sim
