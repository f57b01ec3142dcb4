#pragma once

// Files named by the user are checked here before they are opened: a FIFO, a socket or a device
// would block a read or never end it, and "no such file" would mislead for a folder.

#include <string>

namespace lintra {

// What stands at `path` when it is there but is no regular file: "a folder", "a FIFO (named
// pipe)", "a socket", "a device" or "no regular file"; empty for a regular file or nothing.
std::string nonRegularFileKind(const std::string& path);

// Why `path` cannot be read as `what` ("an image file", "a model file"), found without opening
// it for a blocking read: "<path>: no such file", "<path>: a folder, not <what>" (or another
// kind of nonRegularFileKind), "<path>: cannot be opened for reading: <why>"; empty for a
// readable regular file.
std::string readableFileProblem(const std::string& path, const std::string& what);

}  // namespace lintra
