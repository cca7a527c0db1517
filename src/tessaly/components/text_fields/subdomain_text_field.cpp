/*
 * The character list for the per-edit filter and the check of the whole value both ask
 * Company::subdomain_character, so a change of that rule reaches both. The four seeded separators
 * are the exception: they are listed whatever it answers.
 */
#include "tessaly/components/text_fields/subdomain_text_field.h"

#include <algorithm>

#include "models/company.h"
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

std::vector<std::string> SubdomainTextField::disallowed_characters() const {
    // Every printable character that a dashboard subdomain cannot hold: the separators of an
    // address first, then the rest in character order.
    static const std::vector<std::string> denied = [] {
        std::vector<std::string> out{".", " ", ":", "/"};
        for (char c = '!'; c <= '~'; ++c) {
            std::string text(1, c);
            // The search keeps ".", ":" and "/" from being listed twice when the loop reaches
            // them; the space lies below '!', so only the seed supplies it.
            if (!Company::subdomain_character(c) && std::find(out.begin(), out.end(), text) == out.end())
                out.push_back(text);
        }
        return out;
    }();
    return denied;
}

bool SubdomainTextField::is_invalid() const {
    const std::string value = stringValue();
    // An empty value counts as valid, since all_of holds for an empty range.
    return !std::all_of(value.begin(), value.end(), Company::subdomain_character);
}

}  // namespace tessaly
