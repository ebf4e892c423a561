// Replacing a whole file so that readers see the old or the new content, never a part: the bytes
// go to a temporary file beside the target (unique per process and call), are flushed to disk
// (unless the caller leaves that to a later flush), and the temporary file is renamed over the
// target.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// 0, or the errno of the step that failed (the target is then left as it was and the temporary
// file removed).
int ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes, bool durable = true);

}  // namespace platform
