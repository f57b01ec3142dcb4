#include "numeric/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <streambuf>

namespace lintra {
namespace {

std::atomic<unsigned long> temporary_counter{0};

// Writes the whole range, retrying short writes and interruptions; false with errno set.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A symbolic link is kept: the file it points to is the one replaced.
std::string resolveTarget(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (!error) return resolved.string();
  }
  return path;
}

// "<target>.<pid>-<counter>.tmp", as the constructor names them.
std::string temporaryName(const std::string& target, unsigned long counter) {
  return target + "." + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".tmp";
}

// The writer's process id of a temporary's file name; none for another name.
std::optional<pid_t> writerOfTemporary(const std::string& name) {
  static const std::regex pattern(R"(.\.([0-9]{1,9})-[0-9]+\.tmp$)");
  std::smatch m;
  if (!std::regex_search(name, m, pattern)) return std::nullopt;
  return static_cast<pid_t>(std::stol(m[1].str()));
}

bool isRunning(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string extensionOf(const std::string& path) {
  const std::filesystem::path p(path);
  return p.extension().string();
}

}  // namespace

// Output buffer straight on the descriptor, so that commit() can fsync what was written. The
// first failed write sticks: later output is dropped and commit() reports the error.
class AtomicFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) { setp(storage_, storage_ + sizeof storage_); }

  int error() const { return error_; }

  bool drain() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    setp(storage_, storage_ + sizeof storage_);
    if (error_ != 0 || pending == 0) return error_ == 0;
    if (!writeAll(fd_, storage_, pending)) error_ = errno;
    return error_ == 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n >= static_cast<std::streamsize>(sizeof storage_)) {
      if (!drain()) return 0;
      if (!writeAll(fd_, s, static_cast<std::size_t>(n))) {
        error_ = errno;
        return 0;
      }
      return n;
    }
    return std::streambuf::xsputn(s, n);
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  int fd_;
  int error_ = 0;
  char storage_[1 << 16];
};

AtomicFile::AtomicFile(const std::string& path) : path_(resolveTarget(path)) {
  if (path_.empty()) throw FileWriteError("cannot write a file with an empty name");
  // Beside the target, so that the rename stays within one file system.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_path_ = temporaryName(path_, temporary_counter.fetch_add(1));
    fd_ = ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error_number = errno;
    temporary_path_.clear();
    fail("cannot create a file in its folder", error_number);
  }
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

AtomicFile::~AtomicFile() { discard(); }

std::ostream& AtomicFile::stream() { return *stream_; }

void AtomicFile::commit() {
  if (fd_ < 0) throw FileWriteError(path_ + ": already written");
  stream_->flush();
  if (!buffer_->drain() || stream_->bad()) {
    fail("write failed", buffer_->error() != 0 ? buffer_->error() : EIO);
  }
  struct stat existing {};
  if (::stat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd_, existing.st_mode & 07777);
  }
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail("write failed", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    fd_ = -2;  // closed, but the temporary still has to go
    fail("write failed", errno);
  }
  if (::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
    fd_ = -2;
    fail("cannot replace the file", errno);
  }
  temporary_path_.clear();
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
  temporary_path_.clear();
}

void AtomicFile::fail(const std::string& what, int error_number) {
  discard();
  throw FileWriteError(path_ + ": " + what + " (" + std::strerror(error_number) + ")");
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
  AtomicFile file(path);
  file.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.commit();
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  AtomicFile file(path);
  write(file.stream());
  file.commit();
}

void writeImageAtomically(const std::string& path,
                          const cv::Mat& image,
                          const std::vector<int>& params) {
  const std::string extension = extensionOf(path);
  if (extension.empty())
    throw FileWriteError(path + ": no image format (the name has no extension)");
  if (image.empty()) throw FileWriteError(path + ": the picture is empty");
  std::vector<uchar> bytes;
  bool encoded = false;
  std::string reason;
  try {
    encoded = cv::imencode(extension, image, bytes, params);
  } catch (const cv::Exception& e) {
    reason = " (" + e.msg + ")";
  }
  if (!encoded) throw FileWriteError(path + ": cannot encode the picture as " + extension + reason);
  writeFileAtomically(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {
constexpr int kFastPngQuality = 80;
}  // namespace

void writeImageAtomically(const std::string& path, const QImage& image, const char* format) {
  if (image.isNull()) throw FileWriteError(path + ": the picture is empty");
  std::string suffix;
  if (format == nullptr) {
    suffix = extensionOf(path);
    if (suffix.size() < 2)
      throw FileWriteError(path + ": no image format (the name has no extension)");
    suffix.erase(0, 1);
    format = suffix.c_str();
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Qt maps a PNG quality q to zlib level (100 - q) * 9 / 91: 80 is level 1.
  const bool png = QByteArray(format).toLower() == "png";
  if (!image.save(&buffer, format, png ? kFastPngQuality : -1)) {
    throw FileWriteError(path + ": cannot encode the picture as " + format);
  }
  writeFileAtomically(path,
                      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

int removeStaleTemporaries(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path p(prefix);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string start = p.filename().string();
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  int removed = 0;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, start.size(), start) != 0) continue;
    const std::optional<pid_t> writer = writerOfTemporary(name);
    if (!writer || *writer == ::getpid() || isRunning(*writer)) continue;
    if (entry.is_regular_file(error) && fs::remove(entry.path(), error)) ++removed;
  }
  return removed;
}

}  // namespace lintra
