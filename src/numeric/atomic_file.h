#pragma once

// Result files are written whole or not at all: the bytes go to a temporary file in the target's
// folder, which is flushed to disk and then renamed over the target. A crash, Ctrl-C or kill
// during the write leaves the previous file (or none) in place, never a truncated one.

#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QImage;

namespace cv {
class Mat;
}

namespace lintra {

// A file that could not be written (folder missing or not writable, disk full, no encoder for
// the name's extension, an unknown format to save). The message names the path and says why.
class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One atomic write in progress. The temporary file is created by the constructor; commit()
// publishes it under the target name; destruction without commit() removes it and leaves the
// target untouched. Not copyable; use from one thread.
class AtomicFile {
 public:
  // Throws FileWriteError when no file can be created in the target's folder.
  explicit AtomicFile(const std::string& path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Buffered stream on the temporary file; write errors are reported by commit().
  std::ostream& stream();
  // Flushes, syncs and renames over the target (keeping an existing target's permissions).
  // Throws FileWriteError naming the target on any failure; the temporary is then removed.
  void commit();

  const std::string& path() const { return path_; }
  const std::string& temporaryPath() const { return temporary_path_; }

 private:
  class Buffer;

  void discard() noexcept;
  [[noreturn]] void fail(const std::string& what, int error_number);

  std::string path_;
  std::string temporary_path_;
  int fd_ = -1;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// Whole-file conveniences over AtomicFile; each throws FileWriteError naming `path`.
void writeFileAtomically(const std::string& path, std::string_view bytes);
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);
// Encoded by the name's extension (".png", ".jpg", ...), as cv::imwrite would.
void writeImageAtomically(const std::string& path,
                          const cv::Mat& image,
                          const std::vector<int>& params = {});
// Encoded by `format` ("PNG", ...) or, when null, by the name's extension, as QImage::save would;
// PNG at zlib's fastest level, as OpenCV writes it (Qt's default level takes several times longer
// on a large photograph).
void writeImageAtomically(const std::string& path,
                          const QImage& image,
                          const char* format = nullptr);

// Removes the temporaries a writer killed mid-write left for files named `prefix` + anything
// (in the prefix's folder, names starting with its last component; "dir/" means every file of
// dir), except those of a process that still runs. Returns how many were removed.
int removeStaleTemporaries(const std::string& prefix);

}  // namespace lintra
