// The company editor's tool-tips: one table of texts by tool-tip key, built on first use and
// kept by the layout that mixes this in, and the word that gives the element being styled the
// text of a key. Each input and its label share one text.
#pragma once

#include <string_view>

#include "platform/foundation/value.h"

namespace tessaly {

template <class Host>
class EditLayoutTooltips {
public:
    // The table, the same dictionary on every call of one layout.
    const platform::Value& tooltips();
    // Sets the tool-tip of the host's current element to the key's text and answers what the
    // word answers; a key the table lacks changes nothing and answers nil.
    platform::Value add_tooltip(std::string_view key);

private:
    platform::Value tooltips_;
};

// The certificate file name's ending that the certificate tool-tip quotes: Apple's GSX
// production certificate chains carry it.
inline constexpr std::string_view kCertificateChainEnding = ".Prod.apple.com.chain.pem";

}  // namespace tessaly
