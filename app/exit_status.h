// The program's exit statuses: one for each cause of failure that a calling
// program acts on differently. They are the program's interface, listed in
// the README and the man page: never renumber them.
#pragma once

namespace hueframe::app::exit_status {

inline constexpr int kSuccess = 0;
inline constexpr int kInternalFault = 1;  // anything else: a fault of ours
inline constexpr int kUsage = 2;          // an argument other than --help or --version
inline constexpr int kNoInput = 3;        // no work folder, no Temp.jpg, or it cannot be read
inline constexpr int kNotAPicture = 4;    // Temp.jpg is no picture, or corrupt or truncated
inline constexpr int kTooLarge = 5;       // out of memory: the picture is too large for it
inline constexpr int kWorkFolderNotWritable = 6;  // Temp.bmp or Temp_mono.jpg cannot be written
inline constexpr int kEncoderMissing = 7;  // the encoder library, or its entry point, is missing
inline constexpr int kEncoderFailed = 8;   // the encoder reported any other failure
inline constexpr int kBmpNotDeleted = 9;   // Temp_mono.jpg is new, but Temp.bmp stays

}  // namespace hueframe::app::exit_status
