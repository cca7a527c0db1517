#include "vandrel/plist_converter.h"

#include "logkit/log.h"
#include "models/companies.h"
#include "platform/foundation/files.h"
#include "plist_read_write/plist_read_write.h"
#include "vandrel/string_ext.h"

namespace vandrel {

using models::Company;
using models::Companies;

using platform::Value;

namespace {

// Built anew, piece by piece: a replacement in place moves the rest of the text each time, which
// for a long text of many occurrences takes time of the square of its length.
std::string replace_all(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    return out.append(text, done, std::string::npos);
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
    Value sold_to = record.get("SoldTo");
    if (!sold_to.is_string() || !Company::usable_sold_to(sold_to.as_string()))
        return "its SoldTo does not name a folder";
    if (!record.get("Subdomain").is_string() || record.get("Subdomain").as_string().empty())
        return "it names no Subdomain";
    if (!record.get("plist").is_string() || !record.get("directory").is_string()) return "its paths are unknown";
    if (platform::files::exists(parent + "/" + sold_to.to_text()))
        return "a folder named " + sold_to.to_text() + " exists already";
    return std::nullopt;
}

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

    // Work on a copy, so that a record that fails to convert stays as it was in memory too.
    Value converted = record.copy();
    for (const char* key : {"directory", "cert_file", "cert", "plist"}) {
        Value v = converted.get(key);
        if (v.is_string()) converted.set(key, replace_all(v.to_text(), old_name, sold_to));
    }
    converted.set("companies", Value::dictionary());
    Value subdomain = converted.get("Subdomain");
    converted.erase("Subdomain");

    Value diagnostics = converted.get("Diagnostics");
    if (!diagnostics.is_dictionary()) {
        diagnostics = Value::dictionary();
        converted.set("Diagnostics", diagnostics);
    }
    Value entry = Value::dictionary();
    // Optional keys that the old record lacks are left out rather than written as nothing.
    if (const Value* key = converted.find("APIKey"); key && !key->is_nil()) entry.set("APIKey", *key);
    converted.erase("APIKey");
    entry.set("Destination", "korvanemonitoring");
    entry.set("Diagnostics", diagnostics.deep_copy());
    if (const Value* disabled = converted.find("Disabled"); disabled && !disabled->is_nil())
        entry.set("Disabled", *disabled);
    converted.erase("Disabled");
    // The GSX session reads the region at company level; the entry keeps a copy as well.
    if (const Value* region = converted.find("Region"); region && !region->is_nil()) entry.set("Region", *region);
    entry.set("Subdomain", subdomain);
    entry.set("finished", true);
    entry.set("serial_check_complete", true);
    entry.set("serials", Value::array());
    entry.set("zr_connection_failure", false);
    converted.get("companies").set(subdomain.as_string(), entry);

    std::string why;
    try {
        if (!PListReadWrite::updatePlistFileWithObject(old_plist, converted, false, &why)) {
            Log::warn("Could not convert the company in " + directory + ": " + why);
            return false;
        }
    } catch (const std::exception& e) {
        Log::warn("Could not convert the company in " + directory + ": " + e.what());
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
    for (const auto& [k, v] : converted.entries()) record.set(k, v);
    for (const auto& k : record.keys())
        if (!converted.contains(k)) record.erase(k);
    return true;
}

}  // namespace

std::vector<std::shared_ptr<Company>> PListConverter::convert(std::size_t* not_converted) {
    std::vector<std::shared_ptr<Company>> old_records;
    std::size_t failed = 0;
    // Only the records of the old form are kept: the others are let go of as they are read.
    Companies().each(
        [&](const std::shared_ptr<Company>& company) {
            if (!is_number(last_component(company->to_h().get("directory").to_text()))) old_records.push_back(company);
        },
        &failed, Companies::Folders::Any);
    for (const auto& company : old_records)
        if (!convert_one(*company)) ++failed;
    if (not_converted) *not_converted = failed;
    return old_records;
}

}  // namespace vandrel
