// Company: one company record (one GSX account) on the record base, with the operations that
// save it to its folder, prepare its certificate files and remove it.
//
// The record's fields are the keys of its property-list file ("SoldTo", "AppleID", "Key",
// "cert_file", "key_file", "companies", "Diagnostics", ...); to_h() is the live dictionary.
// Every path is built from "SoldTo" at the moment of use:
//
//   <companies folder>/<SoldTo>/<SoldTo>.plist      the record file
//   <companies folder>/<SoldTo>/cert.pem            certificate chosen by the administrator
//   <companies folder>/<SoldTo>/raw.key             its key, encrypted under FIXED_PASS_PHRASE
//   <companies folder>/<SoldTo>/clientcert.pem      cert.pem followed by raw.key
//   <companies folder>/<SoldTo>/clientcert.pfx      both, exported anew by every save
//
// A Sold-To number that is empty, "." or "..", or holds "/" or NUL, names no folder of its own:
// saving or removing such a record is refused with a warning.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crate/record.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

class Company : public Crate::Record {
public:
    static constexpr const char* NAME = "Company";
    // The pass phrase of raw.key and clientcert.pfx; the GSX transport opens the pfx with it.
    static constexpr std::string_view FIXED_PASS_PHRASE = "Vt7kLmZp4RwXa9c";

    // What a save hands its callback: success, or the store's error object.
    struct Outcome {
        std::shared_ptr<const platform::NSError> error;  // null: the save succeeded
        bool success() const { return !error; }
    };
    // Called exactly once per save; its result is what update() returns.
    using Callback = std::function<platform::Value(const Outcome&)>;

    using Crate::Record::Record;

    // Saves the record: writes the record file (which must exist), then, when `certificates` is
    // set and both "cert_file" and "key_file" hold chosen paths (not "pfx"), re-encrypts the
    // chosen key into raw.key, copies the chosen certificate to cert.pem and writes
    // clientcert.pem; finally prints the export command on standard output and exports
    // clientcert.pfx from cert.pem and raw.key. A save fails (the callback gets the error
    // object, a warning is logged) when the record cannot be written; certificate work that
    // fails is logged and leaves the files it would have made as they were.
    // Returns the callback's result, or nil without a callback.
    platform::Value update(bool certificates = false, const Callback& callback = {});

    // Removes the company folder and everything in it. False (with a warning) when the Sold-To
    // number is refused or the folder could not be removed.
    bool remove();

    std::string folder_name() const;
    std::string plist_name() const;
    std::string cert_name() const;
    std::string key_name() const;
    std::string combined_name() const;

    // Whether `sold_to` names a folder of its own inside the companies folder.
    static bool usable_sold_to(std::string_view sold_to);

    // A new error object of the store: domain "tessaly".
    static std::shared_ptr<const platform::NSError> blank_ns_error(std::int64_t code = 100,
                                                                   platform::Value user_info = platform::Value());

    std::string class_name() const override { return NAME; }

protected:
    std::vector<std::string> own_operations() const override;

private:
    Outcome save(bool certificates);
    bool create_pfx(const std::string& folder, const std::string& cert, const std::string& key);
    bool add_password_to_key(const std::string& input, const std::string& output, const std::string& pass_phrase);
    bool copy_certs(const std::string& key_file, const std::string& cert_file, const std::string& key_target,
                    const std::string& cert_target);
    bool combine_certificate_and_key(const std::string& cert, const std::string& key, const std::string& combined);
    void prepare_certificates(const std::string& cert_file, const std::string& key_file);

    std::string sold_to() const;
    std::string apple_id() const;
};
