#include "numeric/file_problem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lintra {

namespace fs = std::filesystem;

std::string nonRegularFileKind(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status) || fs::is_regular_file(status)) return {};
  switch (status.type()) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO (named pipe)";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    default:
      return "no regular file";
  }
}

std::string readableFileProblem(const std::string& path, const std::string& what) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return path + ": no such file";
  if (const std::string kind = nonRegularFileKind(path); !kind.empty()) {
    return path + ": " + kind + ", not " + what;
  }
  // Non-blocking: should the file have become a FIFO since, opening it must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return path + ": cannot be opened for reading: " + std::strerror(errno);
  ::close(fd);
  return {};
}

}  // namespace lintra
