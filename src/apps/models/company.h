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

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crate/record.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace models {

class FileLock;

class Company : public Crate::Record {
public:
    static constexpr const char* NAME = "Company";
    // The pass phrase of raw.key and clientcert.pfx; the GSX transport opens the pfx with it.
    static constexpr std::string_view FIXED_PASS_PHRASE = "Vt7kLmZp4RwXa9c";

    // What a save hands its callback: success, or the store's error object, whose user
    // information carries the cause under CAUSE_KEY.
    struct Outcome {
        std::shared_ptr<const platform::NSError> error;  // null: the save succeeded
        bool success() const { return !error; }
        // Why the save failed, for a person (the text of its warning); empty on success.
        std::string cause() const;
    };
    static constexpr const char* CAUSE_KEY = "NSLocalizedDescription";
    // A failed save's outcome that says why.
    static Outcome failure(const std::string& cause);
    // Called exactly once per save; its result is what update() returns.
    using Callback = std::function<platform::Value(const Outcome&)>;

    // How long a save waits for another save of the same company (by this program or another)
    // to end. Saves of one company never interleave: each holds the company folder's lock.
    static constexpr std::chrono::seconds SAVE_LOCK_WAIT{60};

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

    // A save of part of the record: under the company's lock, reads the record file afresh into
    // this record, lets `change` edit it (false from `change`: nothing to write) and saves it as
    // update() does, without certificate work. A change thus lands on the record as it is on
    // disk now, never on an older copy of it. The error object, with a warning, when the
    // record cannot be read again or written.
    //
    // With Finish::Behind the save returns once its record is written and the pfx exported;
    // putting the pfx in place and the folder's sync that makes both durable go on aside,
    // under the company's lock, until the next save or removal of this process waits for them,
    // or settle_saves() does. A program that saves many times in a row (the agent) goes on with
    // its next step meanwhile.
    //
    // With `certificates`, the save does the certificate work of update(true) too.
    enum class Finish { Now, Behind };
    Outcome modify(const std::function<bool(Company&)>& change, Finish finish = Finish::Now, bool certificates = false);

    // An administrator's save of an edited company, this record being what the editor handed
    // back and `opened` the record as the editor showed it. Under the company's lock the
    // record file is read afresh and only what the administrator changed is applied to it,
    // then it is saved with its chosen certificate files: what the agent saved meanwhile
    // stays. A subdomain entry the administrator removed stays removed, one added is added,
    // and in one both changed, each keeps the other's keys; entries the editor could not show
    // (not dictionaries) are left as they are.
    Outcome apply_edit(const platform::Value& opened);
    // What apply_edit does to the dictionary read afresh: `edited`'s changes against `opened`.
    static void apply_changes(platform::Value& fresh, const platform::Value& opened, const platform::Value& edited);

    // Waits until the save that finishes behind, if any, is in place and durable. Every save and
    // removal waits for it first; a program calls it before it settles permissions or ends.
    static void settle_saves();

    // Reads the record file afresh into this record, with the keys the store adds to every
    // record it reads. False, the record left as it was, when the file is missing, does not
    // read as a dictionary, or holds a "SoldTo" that names another file.
    bool reload();

    // Adds to a record's dictionary read from `plist` in `folder` what the store adds to every
    // record it reads: "directory", "plist", "cert" and, when missing, "Disabled" = false.
    static void add_store_keys(platform::Value& dictionary, const std::string& folder, const std::string& plist);

    // Removes the company folder and everything in it, under the company's lock: a save under
    // way ends first, and a save that comes after finds no record to write. False (with a
    // warning) when the Sold-To number is refused, another save kept the lock, or the folder
    // could not be removed.
    bool remove();

    std::string folder_name() const;
    std::string plist_name() const;
    std::string cert_name() const;
    std::string key_name() const;
    std::string combined_name() const;

    // Whether `sold_to` names a folder of its own inside the companies folder.
    static bool usable_sold_to(std::string_view sold_to);
    // Whether `subdomain` can name a dashboard: one DNS label, 1 to 63 ASCII letters, digits and
    // hyphens, neither beginning nor ending with a hyphen. Anything else could change the host
    // that the dashboard's address names.
    static bool usable_subdomain(std::string_view subdomain);
    // Whether `c` may appear in a dashboard subdomain at all.
    static bool subdomain_character(char c);

    // A new error object of the store: domain "tessaly".
    static std::shared_ptr<const platform::NSError> blank_ns_error(std::int64_t code = 100,
                                                                   platform::Value user_info = platform::Value());

    std::string class_name() const override { return NAME; }

protected:
    std::vector<std::string> own_operations() const override;

private:
    // With `behind`, the lock held for the save: it goes with the work that finishes behind.
    Outcome save(bool certificates, FileLock* behind = nullptr);
    // Takes the company folder's lock into `lock`; false (with a warning, and the reason in
    // `why`) when another save kept it for the whole wait. A folder that cannot be opened is
    // saved without the lock: the write then finds out what is wrong on its own.
    bool lock_for_save(FileLock& lock, std::string* why = nullptr) const;
    // Exports clientcert.pfx of `folder` from its cert.pem and raw.key: the pfx's bytes, or
    // nothing (with a warning) when the files cannot be read or openssl did not succeed.
    std::optional<std::string> export_pfx(const std::string& folder);
    // The chosen key `key` (read from `source`) encrypted under the fixed pass phrase; nothing,
    // with a warning, when openssl did not succeed.
    std::optional<std::string> add_password_to_key(const std::string& key, const std::string& source,
                                                   const std::string& pass_phrase);
    // Writes cert.pem and raw.key.
    bool copy_certs(const std::string& key, const std::string& cert);
    bool combine_certificate_and_key(const std::string& cert, const std::string& key, const std::string& combined);
    void prepare_certificates(const std::string& cert_file, const std::string& key_file);

    std::string sold_to() const;
    std::string apple_id() const;
};

}  // namespace models
