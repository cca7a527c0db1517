// Under systemd a service's standard error is often a stream to the journal, which stamps every
// line with its own time and takes a line's priority from a "<N>" at its start. systemd names
// that stream in JOURNAL_STREAM as "DEVICE:INODE"; a descriptor is still that stream when
// fstat(2) gives the same two numbers (a program whose standard error was sent elsewhere
// inherits the variable all the same, and must then write as to any other file).
#pragma once

#include <sys/types.h>

#include <string_view>

namespace platform {

// Whether `fd` is the stream that JOURNAL_STREAM names.
bool is_journal_stream(int fd);

// Whether a JOURNAL_STREAM value names the stream of this device and inode: two decimal
// numbers joined by ":", nothing else.
bool journal_stream_names(std::string_view journal_stream, dev_t device, ino_t inode);

}  // namespace platform
