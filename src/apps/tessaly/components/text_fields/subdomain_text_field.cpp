/*
 * Uses one list of separators twice: the inherited filter compares it with each typed text, and
 * is_invalid() searches the finished value for it.
 */
#include "tessaly/components/text_fields/subdomain_text_field.h"

#include "platform/runtime/binding.h"

namespace tessaly {

const platform::runtime::Class& SubdomainTextField::runtime_class() {
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<SubdomainTextField>("SubdomainTextField", RestrictedTextField::runtime_class())
            .method("disallowed_characters", &SubdomainTextField::disallowed_characters)
            .method("invalid?", &SubdomainTextField::is_invalid)
            .build();
    return cls;
}

std::vector<std::string> SubdomainTextField::disallowed_characters() const { return {".", " ", ":", "/"}; }

bool SubdomainTextField::is_invalid() const {
    const std::string value = stringValue();
    // Searches for a substring where the filter wants equality, so a pasted "a.b" is found here.
    // An empty value is not invalid.
    for (const std::string& denied : disallowed_characters())
        if (value.find(denied) != std::string::npos) return true;
    return false;
}

}  // namespace tessaly
