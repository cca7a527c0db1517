// For tests of how the tables of keys spread what they hold: how far a lookup walks. Programs
// never include it.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

class Value;

namespace test_seams {

// How many slots the table of every key in use looks at to find `text`, its own included (or, when
// it holds no such key, the empty slot that ends the search); 0 while the table is empty.
std::size_t key_table_probes(std::string_view text);

// The most keys that share one bucket of the dictionary's index; 0 when it keeps none (a handful
// of keys is searched in order). A TypeError when the value is not a dictionary.
std::size_t largest_index_bucket(const Value& dictionary);

}  // namespace test_seams
}  // namespace platform
