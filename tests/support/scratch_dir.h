#pragma once

#include <filesystem>
#include <string>

namespace lintra::test {

// A fresh directory for one test, unique across processes (CTest runs every test case in its own
// process, several at a time, and the normal and sanitized builds may run at once). Removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  // `tag` names the suite's files in the temporary folder, to make leftovers easy to attribute.
  explicit ScratchDir(const std::string& tag = "test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace lintra::test
