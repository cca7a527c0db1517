/*
 * Runs a bundled Python script for one serial and turns its labelled text output into a dictionary
 * of warranty fields. The check passes the output to the parser, which finds the labels one by
 * one, stores their non-empty values and finally rewrites known status codes as readable text.
 * Nothing is kept between calls. An empty optional means that the output reported rate limiting or
 * lacked a label.
 */
#include "vandrel/self_serve.h"

#include <cctype>

#include "logkit/log.h"
#include "platform/foundation/paths.h"

namespace vandrel {

using platform::Value;

namespace {

// The value of the first "LABEL: value" match anywhere in the output: the text after ": " up
// to the last white-space character before the line's end (the line break itself, normally).
// Not anchored, so a label also matches inside a longer one that ends with it.
std::optional<std::string> find_label(const std::string& output, const std::string& label) {
    const std::string needle = label + ": ";
    for (std::size_t at = output.find(needle); at != std::string::npos; at = output.find(needle, at + 1)) {
        std::size_t start = at + needle.size();
        // An empty value before a line feed is still a match and gives an empty string, not
        // nullopt; the parser relies on that difference.
        std::size_t line_end = output.find('\n', start);
        // The greedy group stops before a line feed, and one white-space character must follow it.
        if (line_end != std::string::npos) return output.substr(start, line_end - start);
        // Without a closing line feed the value ends before the last white space: "ERROR_CODE: E
        // 12" gives "E". With no white space after the label, the search moves on to the next
        // match.
        for (std::size_t k = output.size(); k > start; --k) {
            if (std::isspace(static_cast<unsigned char>(output[k - 1]))) return output.substr(start, k - 1 - start);
        }
    }
    return std::nullopt;
}

// A carriage return before the line feed stays in the value, so a blank error code may not be
// empty; this keeps it from counting as an error.
bool has_visible(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isspace(c)) return true;
    return false;
}

}  // namespace

std::optional<Value> SelfServe::check(const std::string& serial, const TaskRunner& task) {
    Log::debug("Starting self serve check for " + serial);
    std::string script = platform::paths::main_bundle_resources() + "/pymacwarranty/getwarranty.py";
    std::string output = task("/usr/bin/python", {script, serial});
    auto result = parse(output, serial);
    Log::debug("Ending self serve check for " + serial);
    return result;
}

std::optional<Value> SelfServe::parse(const std::string& output, const std::string& serial) {
    if (output.find("Recieved an error talking to Apple; possible rate limiting occuring") != std::string::npos) {
        Log::warn("Rate limited on self serve detected, skipping " + serial);
        return std::nullopt;
    }
    struct Label {
        const char* label;
        std::vector<const char*> keys;
    };
    // Order matters where labels share a key: a later non-empty value replaces an earlier one, so
    // WARRANTY_END_DATE wins over EST_WARRANTY_END_DATE, which wins over EST_APPLECARE_END_DATE.
    const std::vector<Label> labels = {
        {"SERIAL_ID", {"serial_number"}},
        {"EST_APPLECARE_END_DATE", {"coverage_end_date"}},
        {"EST_MANUFACTURE_DATE", {"estimated_purchase_date"}},
        {"EST_PURCHASE_DATE", {"estimated_purchase_date"}},
        {"EST_WARRANTY_END_DATE", {"coverage_end_date"}},
        {"EST_WARRANTY_STATUS", {"warranty_status"}},
        {"WARRANTY_STATUS", {"warranty_status"}},
        {"PURCHASE_DATE", {"estimated_purchase_date", "coverage_start_date"}},
        {"WARRANTY_END_DATE", {"coverage_end_date"}},
        {"PROD_DESCR", {"product_description"}},
        {"ERROR_CODE", {}},
    };
    Value result = Value::dictionary();
    std::string shown_serial = serial;
    std::string error_code;
    for (const auto& [label, keys] : labels) {
        auto value = find_label(output, label);
        // Every label must be present, even ERROR_CODE, which fills no key; one missing label
        // discards all that was gathered.
        if (!value) {
            Log::warn("Something went wrong using self serve, skipping " + shown_serial);
            return std::nullopt;
        }
        for (const char* key : keys) add_if_not_null(result, value, key);
        if (std::string(label) == "SERIAL_ID") shown_serial = *value;
        if (std::string(label) == "ERROR_CODE") error_code = *value;
    }
    // Runs after the loop, since WARRANTY_STATUS may still replace the estimated status.
    translate_status(result);
    // A reported error is only logged; the caller still gets the fields.
    if (has_visible(error_code)) {
        if (shown_serial.empty()) Log::warn("Something went seriously wrong checking self service: " + error_code);
        Log::warn("Recieved an error checking self service: " + error_code + " for " + shown_serial);
    }
    return result;
}

Value& SelfServe::add_if_not_null(Value& result, const std::optional<std::string>& value, const std::string& key) {
    // Skipping empty values lets an estimate survive when the later label is blank.
    if (value && !value->empty()) result.set(key, *value);
    return result;
}

Value& SelfServe::translate_status(Value& result) {
    // The match is exact, and an unknown status stays as it came.
    std::string status = result.get("warranty_status").string_or();
    if (status.empty()) return result;
    if (status == "APPLECARE")
        result.set("warranty_status", "AppleCare Protection Plan");
    else if (status == "LIMITED")
        result.set("warranty_status", "Apple Limited Warranty");
    else if (status == "EXPIRED")
        result.set("warranty_status", "Out Of Warranty (No Coverage)");
    return result;
}

}  // namespace vandrel
