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
// A Sold-To number that is empty, "." or "..", longer than a folder's name may be, or holds "/"
// or NUL, names no folder of its own: saving or removing such a record is refused with a warning.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crate/record.h"
#include "platform/foundation/admin_group.h"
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

    // The certificate and key files an administrator chose in one editor session, and the pass
    // phrase typed for the key, handed to the save beside the record. They are the only files a
    // save ever reads for a company: a record's "cert_file" and "key_file" are markers of what
    // was chosen, written for the record's readers, and never opened, since anyone in the
    // administrators' group may have written them.
    struct ChosenFiles {
        std::string certificate;
        std::string key;
        std::string pass_phrase;
        // Only both together replace the company's files: one alone would not match the other.
        bool pair() const { return !certificate.empty() && !key.empty(); }
    };

    // Saves the record as the agent does: writes the record file (which must exist), then prints
    // the export command on standard output and exports clientcert.pfx from cert.pem and raw.key.
    // A save fails (the callback gets the error object, a warning is logged) when the record
    // cannot be written; an export that fails is logged and keeps the previous pfx.
    // Returns the callback's result, or nil without a callback.
    platform::Value update(const Callback& callback = {});
    // An administrator's save: as update(callback), and when `chosen` is a pair, cert.pem,
    // raw.key (the key encrypted under FIXED_PASS_PHRASE), clientcert.pem and clientcert.pfx are
    // made from it and replaced together with the record: any failure on the way fails the save
    // and leaves the record and the previous files as they were. What the save made is made the
    // administrators' group's.
    platform::Value update(const ChosenFiles& chosen, const Callback& callback = {});

    // A save of part of the record: under the company's lock, reads the record file afresh into
    // this record, lets `change` edit it (false from `change`: nothing to write) and saves it as
    // update() does. A change thus lands on the record as it is on disk now, never on an older
    // copy of it. The error object, with a warning, when the record cannot be read again or
    // written.
    //
    // With Finish::Behind the save returns once its record is written; the pfx's export, its
    // placement and the folder's sync that makes both durable go on aside, under the company's
    // lock, until the next save or removal of this process waits for them, or settle_saves()
    // does. A program that saves many times in a row (the agent) goes on with its next step
    // meanwhile.
    enum class Finish { Now, Behind };
    Outcome modify(const std::function<bool(Company&)>& change, Finish finish = Finish::Now);

    // An administrator's save of an edited company, this record being what the editor handed
    // back, `opened` the record as the editor showed it and `chosen` the files chosen in the
    // session. Under the company's lock the record file is read afresh and only what the
    // administrator changed is applied to it, then it is saved as update(chosen) saves: what
    // the agent saved meanwhile stays. A subdomain entry the administrator removed stays
    // removed, one added is added, and in one both changed, each keeps the other's keys;
    // entries the editor could not show (not dictionaries) are left as they are.
    Outcome apply_edit(const platform::Value& opened, const ChosenFiles& chosen = {});
    // What apply_edit does to the dictionary read afresh: `edited`'s changes against `opened`.
    static void apply_changes(platform::Value& fresh, const platform::Value& opened, const platform::Value& edited);

    // Makes this record a new company, as an administrator's save with `chosen`. Its folder is
    // made here, as a claim on the number: a number whose folder exists is refused, whatever
    // the folder holds (a company, a record that does not read, anything), and the cause says
    // what is there. Claim, first save and the refusal's look at what is there all happen
    // under the company's lock: of two administrators adding one number at once, one adds it
    // and the other is told it exists. A first save that fails takes the folder away again.
    Outcome create(const ChosenFiles& chosen);

    // Settles what a crash, a kill or a power loss cut short in `folder`, the folder of company
    // `number`, whose lock the caller holds, before the record is read: a save of its
    // certificate files first (finished, or undone when it had begun to put them back, so that
    // cert.pem, raw.key, clientcert.pem, clientcert.pfx and the record are all of one save),
    // then its creation (finished when its first save was made, else undone). Says what it did
    // in the log; what such a save left that cannot be used (damaged, planted) is said in a
    // warning and left as it is.
    enum class Settled {
        Usable,     // nothing was left, or it is settled (a creation that could not be, warned of):
                    // the company is read as it stands
        Undone,     // its creation was undone: the folder is gone, and the number free
        Unsettled,  // a step failed (why in `why`): the files may not belong together, and
                    // nothing is to be saved over them until a later attempt settles them
    };
    static Settled settle_interrupted(const std::string& folder, const std::string& number, std::string* why = nullptr);

    // Takes away what removals and creations of companies that were killed part of the way
    // left aside in the companies folder (hidden folders, which no reader lists): each one whose
    // lock is free, as one under way holds it. While a creation holds the companies folder's
    // lock, nothing is tidied.
    static void tidy_set_aside_folders(const std::string& companies);

    // In a company folder while its creation is not finished: the folder is put in place with
    // it, and it goes once the first save is made.
    static constexpr const char* UNFINISHED_NOTE = ".unfinished";

    // Waits until the save that finishes behind, if any, is in place and durable. Every save and
    // removal waits for it first; a program calls it before it settles permissions or ends.
    static void settle_saves();

    // Reads the record file afresh into this record, with the keys the store adds to every
    // record it reads. What the record held is let go of first (release_contents), so that
    // the record is never held twice: false, with only what names its file left, when the
    // file is missing, does not read as a dictionary, or holds a "SoldTo" that names another
    // file. `why`, when given, then says why the file that is there was not taken, and is
    // empty when the file is gone (its company removed).
    bool reload(std::string* why = nullptr);

    // Lets go of all the record holds but what names its file ("SoldTo" and the keys the store
    // adds: "directory", "plist", "cert") and the values at the key paths `keep`
    // ("Diagnostics.LastSuccess": of "Diagnostics" only its "LastSuccess"). A program that goes
    // through many companies thus holds a record's bulk only while it works on it: reload()
    // and modify() read it again. Those holding the dictionary the record had keep it.
    void release_contents(const std::vector<std::string>& keep = {});

    // Adds to a record's dictionary read from `plist` in `folder` what the store adds to every
    // record it reads: "directory", "plist", "cert" and, when missing, "Disabled" = false.
    static void add_store_keys(platform::Value& dictionary, const std::string& folder, const std::string& plist);

    // Removes the company folder and everything in it, under the company's lock: a save under
    // way ends first, and a save that comes after finds no record to write. The folder is moved
    // aside in one step first (to a hidden name that no reader lists), so that a kill part of
    // the way removes the company whole or not at all; what such a kill left is taken away by
    // the next removal or creation of a company, or run of the agent. False (with a warning) when the Sold-To number
    // is refused, another save kept the lock, or the folder could not be moved aside.
    bool remove();

    // What the permission step settles in the folder of the company whose record is
    // `<key>.plist`: that record and the certificate files. Nothing hidden (the side files and
    // the intent of a save under way are the save's, which gives them their modes), and no
    // folder: a company folder holds none of the store's.
    static platform::admin_group::Layout folder_layout(const std::string& key);

    std::string folder_name() const;
    std::string plist_name() const;
    std::string cert_name() const;
    std::string key_name() const;
    std::string combined_name() const;

    // Whether `sold_to` names a folder of its own inside the companies folder.
    static bool usable_sold_to(std::string_view sold_to);
    // Whether the record dictionary's "SoldTo" (in its text form) is `number`: the record's file
    // is then the one that number names. Looked at where the dictionary holds it; a list or a
    // dictionary there is no number.
    static bool holds_sold_to(const platform::Value& dictionary, std::string_view number);
    // The record dictionary's "SoldTo" as a message quotes it (platform/foundation/shaped_text.h),
    // however long it is.
    static std::string quoted_sold_to(const platform::Value& dictionary);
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
    // A save under the company's lock, held by the caller: an administrator's with `chosen`,
    // else the agent's. With `behind`, the lock held for the save: it goes with the work that
    // finishes behind.
    Outcome save(const std::optional<ChosenFiles>& chosen, FileLock* behind = nullptr);
    // update(): the save under the company's lock, taken here.
    Outcome update_locked(const std::optional<ChosenFiles>& chosen);
    Outcome modify(const std::function<bool(Company&)>& change, Finish finish, const std::optional<ChosenFiles>& chosen);
    // An administrator's save with a pair: the record and every certificate file, made first and
    // then replaced together.
    Outcome save_with_pair(const std::string& record_path, const std::string& record_text, const ChosenFiles& chosen);
    // Takes the company folder's lock into `lock`; false (with a warning, and the reason in
    // `why`) when another save kept it for the whole wait, or the folder cannot be opened to
    // be locked (a save never goes on unlocked).
    bool lock_for_save(FileLock& lock, std::string* why = nullptr) const;
    // Puts the company's folder in place, with the note of an unfinished creation in it and its
    // lock taken into `lock`: true; false when something already has its name; nothing (with
    // why) when the folder could not be made.
    std::optional<bool> claim_folder(FileLock& lock, std::string& why) const;
    // Why the company folder, found there when this record was to be created, is in the way.
    std::string why_folder_is_taken(const std::string& folder) const;
    // Prints the export command, as the export of `folder` would run it by the shell, on
    // standard output: as a message shows a text, so that a folder's name planted with control
    // characters reaches neither a terminal nor the journal raw.
    void print_export_line(const std::string& folder) const;
    // What the export of `folder` is made from, read now: its cert.pem and raw.key, with the
    // export command printed; nothing (with a warning) when they cannot be read.
    struct ExportSources {
        std::string cert, key;
    };
    std::optional<ExportSources> export_sources(const std::string& folder);
    // Exports clientcert.pfx of `folder` from its cert.pem and raw.key: the pfx's bytes, or
    // nothing (with a warning) when the files cannot be read or openssl did not succeed.
    std::optional<std::string> export_pfx(const std::string& folder);
    // The pfx of a certificate and its key (encrypted under the fixed pass phrase); nothing, with
    // why in `why`, when openssl did not succeed. Uses nothing of a record: saves run it behind.
    static std::optional<std::string> export_pfx(std::string cert, std::string key, std::string& why);
    // The chosen key `key` (read from `source`) encrypted under the fixed pass phrase; nothing,
    // with why in `why`, when openssl did not succeed.
    std::optional<std::string> add_password_to_key(const std::string& key, const std::string& source,
                                                   const std::string& pass_phrase, std::string& why);
    // What goes into the company folder for the chosen pair, made from the chosen files alone.
    struct PreparedFiles {
        std::string cert, key, combined, pfx;
    };
    std::optional<PreparedFiles> prepare_certificates(const ChosenFiles& chosen, std::string& why);
    static std::string combine_certificate_and_key(const std::string& cert, const std::string& key);

    std::string sold_to() const;
    std::string apple_id() const;
};

}  // namespace models
