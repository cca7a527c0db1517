#include "vandrel/plist_converter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "logkit/log.h"
#include "models/companies.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "plist_read_write/plist_read_write.h"
#include "vandrel/string_ext.h"

namespace vandrel {

using models::Company;
using models::Companies;

using platform::Value;

namespace {

// `text` with every occurrence of `from` replaced by `to`, left to right and none overlapping
// another, made once where the value keeps it. Nothing, with why in `why` (the reader's reason),
// when a text that long could not stand in any record: it is refused before it is made, as a
// short folder name in a long text would make it many times longer.
std::optional<Value> replaced_all(std::string_view text, std::string_view from, std::string_view to, std::string& why) {
    std::size_t occurrences = 0;
    if (!from.empty())
        for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, at + from.size()))
            ++occurrences;
    const std::uint64_t length = text.size() - occurrences * from.size() + std::uint64_t{occurrences} * to.size();
    if (auto refused = platform::plist::text_too_large(length)) {
        why = std::move(*refused);
        return std::nullopt;
    }
    return Value::text_filled(static_cast<std::size_t>(length), [&](char* out) {
        const char* in = text.data();
        std::size_t done = 0;
        for (std::size_t left = occurrences; left > 0; --left) {
            const std::size_t at = text.find(from, done);
            out = std::copy(in + done, in + at, out);
            out = std::copy(to.begin(), to.end(), out);
            done = at + from.size();
        }
        std::copy(in + done, in + text.size(), out);
    });
}

std::string last_component(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Why a record cannot be converted, or nothing when it can.
std::optional<std::string> refusal(const Value& record, const std::string& parent) {
    // Looked at where they stand: any of them may be as long as a record's values may be.
    const auto text = [&](const char* key) {
        const Value* v = record.find(key);
        return v && v->is_string() ? std::optional<std::string_view>(v->as_string()) : std::nullopt;
    };
    const auto sold_to = text("SoldTo");
    if (!sold_to || !Company::usable_sold_to(*sold_to)) return "its SoldTo does not name a folder";
    if (const auto subdomain = text("Subdomain"); !subdomain || subdomain->empty()) return "it names no Subdomain";
    if (!text("plist") || !text("directory")) return "its paths are unknown";
    if (platform::files::exists(parent + "/" + std::string(*sold_to)))
        return "a folder named " + std::string(*sold_to) + " exists already";
    return std::nullopt;
}

// Converts the record, which is let go of afterwards: it is changed in place, and a record that
// fails to convert is left as it is on disk.
bool convert_one(Company& company) {
    Value record = company.to_h();
    const std::string directory = record.get("directory").to_text();
    const std::string old_name = last_component(directory);
    const std::string parent = parent_of(directory);
    if (auto why = refusal(record, parent)) {
        Log::warn("Could not convert the company in " + directory + ": " + *why);
        return false;
    }
    const std::string sold_to(record.get("SoldTo").as_string());
    const std::string old_plist(record.get("plist").as_string());

    for (const char* key : {"directory", "cert_file", "cert", "plist"}) {
        Value* v = record.find(key);
        if (!v || !v->is_string()) continue;
        std::string why;
        auto replaced = replaced_all(v->as_string(), old_name, sold_to, why);
        if (!replaced) {
            Log::warn("Could not convert the company in " + directory + ": " + old_plist + ": " + why);
            return false;
        }
        *v = std::move(*replaced);
    }
    record.set("companies", Value::dictionary());
    // Each of the old form's keys is moved into the entry, never copied: any of them may be as
    // long as a record's values may be.
    Value subdomain = std::move(*record.find("Subdomain"));
    record.erase("Subdomain");

    Value diagnostics = record.get("Diagnostics");
    if (!diagnostics.is_dictionary()) {
        diagnostics = Value::dictionary();
        record.set("Diagnostics", diagnostics);
    }
    Value entry = Value::dictionary();
    // Optional keys that the old record lacks are left out rather than written as nothing.
    if (Value* key = record.find("APIKey"); key && !key->is_nil()) entry.set("APIKey", std::move(*key));
    record.erase("APIKey");
    entry.set("Destination", "korvanemonitoring");
    entry.set("Diagnostics", diagnostics.deep_copy());
    if (Value* disabled = record.find("Disabled"); disabled && !disabled->is_nil())
        entry.set("Disabled", std::move(*disabled));
    record.erase("Disabled");
    // The GSX session reads the region at company level; the entry keeps a copy as well.
    if (const Value* region = record.find("Region"); region && !region->is_nil()) entry.set("Region", *region);
    const std::string name(subdomain.as_string());
    entry.set("Subdomain", std::move(subdomain));
    entry.set("finished", true);
    entry.set("serial_check_complete", true);
    entry.set("serials", Value::array());
    entry.set("zr_connection_failure", false);
    record.get("companies").set(name, entry);

    std::string why;
    if (!PListReadWrite::updatePlistFileWithObject(old_plist, record, false, &why)) {
        Log::warn("Could not convert the company in " + directory + ": " + why);
        return false;
    }
    const std::string new_directory = parent + "/" + sold_to;
    if (auto st = platform::files::rename(directory, new_directory); !st) {
        Log::warn("Could not convert the company in " + directory + ": " + st.error());
        return false;
    }
    if (auto st = platform::files::rename(new_directory + "/" + last_component(old_plist),
                                          new_directory + "/" + sold_to + ".plist");
        !st) {
        Log::warn("Could not rename the record file of " + new_directory + ": " + st.error());
        return false;
    }
    return true;
}

}  // namespace

std::size_t PListConverter::convert(std::size_t* not_converted) {
    std::size_t taken = 0, failed = 0, unread = 0;
    // Each record of the old form is converted as it is read, and let go of before the next is
    // read; the folders are listed before the first is read, so that none renamed here is met
    // again.
    Companies().each(
        [&](const std::shared_ptr<Company>& company) {
            const std::string directory = company->to_h().get("directory").to_text();
            if (is_number(last_component(directory))) return;
            ++taken;
            try {
                if (!convert_one(*company)) ++failed;
            } catch (const std::exception& e) {
                // One record's trouble (the memory for it was not there, say) is never the others'.
                Log::warn("Could not convert the company in " + directory + ": " + platform::cause_of(e));
                ++failed;
            }
            // The allocator keeps the pages of a record's blocks once they are free (those of a
            // few megabytes on, after the first such block), and the next record's blocks do not
            // all fit where they were: given back after each, so that a conversion of many
            // records holds what one of them takes.
            company->release_contents();
            ::malloc_trim(0);
        },
        &unread, Companies::Folders::Any);
    if (not_converted) *not_converted = unread + failed;
    return taken;
}

}  // namespace vandrel
