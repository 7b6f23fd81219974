// Analysis files: a text is read or refused with a message; what is read writes out to a text
// that reads back to the same analysis.
#include "fuzz_target.hpp"
#include "records/analysis.hpp"
#include "records/analysis_json.hpp"

using namespace tamrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto a = analysis_from_text(fuzz::as_text(data, size));
  if (!a) {
    fuzz::check(!a.error().empty(), "a refused analysis has no message");
    return 0;
  }
  const auto again = analysis_from_text(write_analysis_json(*a));
  fuzz::check(again.has_value(), "a written analysis does not read back");
  fuzz::check(*again == *a, "a written analysis reads back changed");
  return 0;
}
