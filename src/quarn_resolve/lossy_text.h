// Bytes from the operating system (file names, canonical paths) as UTF-8
// text: every maximal invalid subsequence becomes one U+FFFD, as the Unicode
// standard recommends, so two different invalid names may read alike but a
// valid name never changes.
#pragma once

#include <string>
#include <string_view>

namespace quarn::resolve {

std::string to_text_lossy(std::string_view bytes);

}  // namespace quarn::resolve
