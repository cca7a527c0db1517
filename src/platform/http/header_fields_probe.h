// What header fields cost, for tests that check it grows with their number and no faster.
// Kept apart from the interface that programs use.
#pragma once

#include <cstddef>

namespace platform::http::detail {

// How many times header field names were compared with one another on the calling thread,
// since it began.
std::size_t header_name_comparisons() noexcept;

}  // namespace platform::http::detail
