// URLs as every part of the platform sees them (requests, links, chosen files): a reference text that is well formed by the generic URI
// syntax, optionally relative to a base URL. A URL is immutable and shared, so code that is
// handed "a URL or a text" can return the very URL object it was given.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

class URL;
using URLPtr = std::shared_ptr<const URL>;

class URL final : public platform::Object {
public:
    // A URL for a text that is a well-formed URI reference (absolute or relative); null for
    // anything else: an empty text, blanks, characters outside the URI alphabet, a bad
    // percent escape, a malformed scheme, port or bracketed host.
    static URLPtr with_string(std::string_view text);
    // `text` read relative to `base` (a null base reads it alone). Null when `text` is not a
    // well-formed reference.
    static URLPtr with_string(std::string_view text, const URLPtr& base);

    // This URL with `query` (already percent-encoded) added to its query after "&", or after
    // "?" when it has none, the fragment kept: as read from that text alone. Null when the
    // result is not a well-formed reference.
    URLPtr with_query_appended(std::string_view query) const;

    // The text the URL was made from, and the base it is relative to (null when none).
    const std::string& relative_string() const { return base_ ? relative_ : absolute_; }
    const URLPtr& base_url() const { return base_; }
    // The reference resolved against its base (the text itself when there is no base).
    const std::string& absolute_string() const { return absolute_; }

    // Components of the absolute form; absent ones are empty / nullopt.
    const std::string& scheme() const { return scheme_; }  // lower case
    bool has_authority() const { return has_authority_; }
    const std::string& host() const { return host_; }      // without brackets
    std::optional<int> port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool is_absolute() const { return !scheme_.empty(); }

    std::string class_name() const override { return "URL"; }
    std::string describe() const override { return absolute_; }

    struct Parts;

private:
    // Lets make_shared build URLs, which only this class may do.
    struct Private {
        explicit Private() = default;
    };

public:
    explicit URL(Private) {}

private:
    // `same_authority`, when given, is a URL whose host and port the new one shares.
    static URLPtr make(std::string relative, URLPtr base, std::string absolute, Parts abs,
                       const URL* same_authority = nullptr);
    // relative_ is kept only beside a base: without one the text is the absolute form itself.
    std::string relative_, absolute_, scheme_, host_, path_;
    URLPtr base_;
    bool has_authority_ = false;
    std::optional<int> port_;
    std::optional<std::string> query_, fragment_;
};

// Percent-encodes every byte except ASCII letters, digits and the characters in `keep`.
std::string percent_encode(std::string_view text, std::string_view keep);

}  // namespace platform
