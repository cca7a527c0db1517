// A seam for tests of the folder watch on a system without /proc, where a folder of the support
// folder cannot be watched through its descriptor. Kept apart from the interface that programs
// use.
#pragma once

#include <string>

namespace platform::dispatch {

// The folder in which a descriptor of this process is named by its number ("/proc/self/fd");
// empty puts that back. Set it before a watch starts.
void set_descriptor_folder_for_tests(std::string folder);

}  // namespace platform::dispatch
