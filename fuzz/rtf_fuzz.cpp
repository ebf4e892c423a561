// The work protocol's rich text read back ("*.rtf", possibly written by another rich-edit
// program). What the reader accepts, the writer writes in a form the reader takes again and that
// then stays the same; the growing-document writer gives the same bytes as the whole-document one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::RtfDocument doc;
  if (platform::ParseRtf(std::string_view(reinterpret_cast<const char*>(data), size), doc) !=
      platform::RtfStatus::Ok)
    return 0;
  const std::string written = platform::WriteRtf(doc);
  platform::RtfDocument again;
  if (platform::ParseRtf(written, again) != platform::RtfStatus::Ok) __builtin_trap();
  const std::string rewritten = platform::WriteRtf(again);
  if (platform::WriteRtf(again) != rewritten) __builtin_trap();
  platform::RtfDocument third;
  if (platform::ParseRtf(rewritten, third) != platform::RtfStatus::Ok || third != again) __builtin_trap();
  platform::RtfAppendWriter growing;
  for (const platform::RtfLine& line : again.lines) growing.Add(line);
  if (growing.Text() != rewritten) __builtin_trap();
  return 0;
}
