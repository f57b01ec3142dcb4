#pragma once

namespace lintra::cli {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // bad input or a failed run
inline constexpr int kExitUsage = 2;    // unknown option, missing argument

}  // namespace lintra::cli
