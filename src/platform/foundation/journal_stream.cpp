/*
 * Decides whether a descriptor is the stream named in the environment by reading the variable's
 * two numbers strictly and comparing them with what fstat reports; any failure on the way answers
 * false.
 */
#include "platform/foundation/journal_stream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

bool whole_number(std::string_view text, std::uintmax_t& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for the type sets error; trailing characters leave end short, so "12x" is
    // refused.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool journal_stream_names(std::string_view journal_stream, dev_t device, ino_t inode) {
    const auto colon = journal_stream.find(':');
    if (colon == std::string_view::npos) return false;
    std::uintmax_t dev = 0;
    std::uintmax_t ino = 0;
    // The split is at the first colon, so "8:12:3" leaves "12:3" as the inode, which whole_number
    // refuses.
    return whole_number(journal_stream.substr(0, colon), dev) && whole_number(journal_stream.substr(colon + 1), ino) &&
           dev == static_cast<std::uintmax_t>(device) && ino == static_cast<std::uintmax_t>(inode);
}

bool is_journal_stream(int fd) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (!value || !*value) return false;
    struct stat st {};
    // A closed descriptor fails here and counts as no journal stream.
    if (::fstat(fd, &st) != 0) return false;
    return journal_stream_names(value, st.st_dev, st.st_ino);
}

}  // namespace platform
