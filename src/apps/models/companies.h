// Companies: the company store, a stateless handle on the companies folder. Every operation
// works on the folder as it is at that moment; nothing is cached between calls.
//
//   Companies store;
//   for (const auto& company : store.all()) ...            // one record per company folder
//   auto c = store.find_by_subdomain("acme");               // nullptr when none holds it
//   c->to_h().get("companies").get("acme").set("Disabled", true);
//   c->update();                                            // saves it whole
//
// A company folder is a sub-folder of the companies folder that holds a record file named after
// the folder; folders are taken in name order. A folder whose record is missing, does not read
// as a dictionary or could not be read at all (the memory for it was not there, say: one record
// is never every company's loss) is skipped with a warning, and a second one with the reason
// (the file, why, and the line of the fault in a damaged record). So are a record whose
// "SoldTo" names another folder than the one it was read from (its saves would overwrite that
// folder's record), and a folder whose name has an extension.
//
// A caller that reads every record again and again (the status window's table) keeps a
// Companies::Cache and reads through all(cache): a record whose file is as it was at the last
// read is then handed back as the same Company, unread. A caller that works on one company at
// a time (the agent's run) reads through each(), which holds no record beyond the one it hands
// over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/company.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace models {

class Companies {
public:
    // Functions rather than constants: TESSALY_ROOT may move them (tests, runs without root).
    static std::string HOME_FOLDER();       // <root>/Library/Application Support/Tessaly
    static std::string COMPANIES_FOLDER();  // HOME_FOLDER()/companies

    Companies() = default;

    // Which records all() answers: those whose "SoldTo" names the file they were read from, or,
    // for the conversion of records of the old form (whose folders bear other names), any.
    enum class Folders { OwnNumber, Any };

    // Every company record, read afresh, in folder-name order. Each record's dictionary gains
    // "directory" (its folder), "plist" (its record file), "cert" (its clientcert.pfx) and,
    // when it holds no "Disabled" key, "Disabled" = false; the next save writes them.
    std::vector<std::shared_ptr<Company>> all(Folders folders = Folders::OwnNumber) const;
    // The same, counting in `skipped` the folders passed over with a warning (no record, a
    // record that does not read or names another folder, a link, a name with an extension).
    std::vector<std::shared_ptr<Company>> all(std::size_t& skipped, Folders folders = Folders::OwnNumber) const;
    // The records all() answers, each handed to `visit` as it is read: the next is read once
    // `visit` has returned, so that no more records are held at a time than `visit` keeps.
    // `skipped`, when given, counts as all() counts. A company folder that is gone by the time
    // its turn comes was removed meanwhile, and is passed over without a warning.
    using Visit = std::function<void(const std::shared_ptr<Company>&)>;
    void each(const Visit& visit, std::size_t* skipped = nullptr, Folders folders = Folders::OwnNumber) const;
    // The first record, in the order each() hands them over, that `matches`; nullptr when none
    // does. The records after it are not read. `skipped`, when given, counts as each() counts,
    // up to the one found.
    using Match = std::function<bool(const Company&)>;
    std::shared_ptr<Company> first(const Match& matches, std::size_t* skipped = nullptr,
                                   Folders folders = Folders::OwnNumber) const;

    // The records the last all(cache) read, each with what its file looked like just before
    // it was read: device, inode, size, modification and change times. A file that looks the
    // same is taken as unchanged, except one changed less than SETTLE_SECONDS before it was
    // looked at: a change within the file system's clock tick (or a clock a little behind
    // ours) can leave every one of those as it was, so such a file is read again next time.
    class Cache {
    public:
        static constexpr double SETTLE_SECONDS = 2.0;
        // Tests take a file as settled sooner, to see records handed back unread.
        explicit Cache(double settle_seconds = SETTLE_SECONDS) : settle_seconds_(settle_seconds) {}
        // A cache whose records keep only what their reader shows, at the key paths `shown`
        // (Company::release_contents): the rest of a record is read again when the company is
        // opened (Company::reload), so that a long list holds no record's bulk.
        explicit Cache(std::vector<std::string> shown, double settle_seconds = SETTLE_SECONDS)
            : settle_seconds_(settle_seconds), shown_(std::move(shown)) {}

        // The record whose dictionary this is will be read afresh: whoever holds the
        // dictionary may change it, and a record handed back unread must be as on disk.
        void forget(const platform::Value& dictionary);
        void clear() { entries_.clear(); }
        std::size_t size() const { return entries_.size(); }

    private:
        friend class Companies;
        struct Stamp {
            std::uint64_t device = 0, inode = 0;
            std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
            bool operator==(const Stamp&) const = default;
        };
        // One for each of thousands of records, for as long as the window lives: the key in a
        // text half the size of a string.
        struct Entry {
            platform::Text key;  // the company key: the record file's name less ".plist"
            Stamp stamp;
            bool settled = false;  // changed long enough before it was looked at
            // Read from the folder named by the key alone (not "<key>.<extension>").
            bool plain_folder = false;
            // Whether its Sold-To number names the folder it was read from; known only once
            // a read that skips the others has asked.
            bool number_checked = false, names_its_folder = false;
            std::shared_ptr<Company> company;
        };
        double settle_seconds_;
        std::vector<std::string> shown_;  // empty: records are kept whole
        std::vector<Entry> entries_;  // in key order
        // The companies folder of the last read: the paths the entries were read from follow
        // from it, the key and whether the folder was plain.
        std::string root_;
        const Entry* find(std::string_view key) const;
    };
    // As all(), with the records whose files are unchanged since the cache's last read handed
    // back unread (the very Company objects); the cache then holds what this read found.
    std::vector<std::shared_ptr<Company>> all(Cache& cache, Folders folders = Folders::OwnNumber) const;

    // The first record whose "SoldTo" (text form, surrounding white space removed) equals the
    // value's text form so trimmed; nullptr when none does or the value trims to nothing.
    std::shared_ptr<Company> find_by_sold_to(const platform::Value& sold_to) const;
    // The first record whose "companies" dictionary holds the value (text form, trimmed) as a
    // key, keys trimmed too, letter case counting; nullptr when none does.
    std::shared_ptr<Company> find_by_subdomain(const platform::Value& subdomain) const;

    // Removes the company whose Sold-To number is given (the store's "delete"). False, with a
    // warning, when no record holds it or the removal is refused or fails.
    bool remove(const platform::Value& sold_to) const;

    // Makes the company of the dictionary's "SoldTo" (Company::create): its folder, made anew
    // (a number whose folder exists is refused with the reason), an empty record file, then the
    // dictionary saved there with the certificate and key files `chosen`. Prints
    // "Creating <SoldTo>" on standard output. The callback gets the outcome; returns its result
    // (nil without one).
    platform::Value create(const platform::Value& dictionary, const Company::ChosenFiles& chosen,
                           const Company::Callback& callback = {}) const;

    // Saves what the company editor handed back (`edited`) with the files chosen in its session:
    // for an existing company, whose record the editor showed as `opened`, only the
    // administrator's changes are applied to the record as it is on disk now
    // (Company::apply_edit); without `opened`, the company is created. The outcome carries the
    // cause of a failure.
    Company::Outcome save_edit(const platform::Value& opened, const platform::Value& edited,
                               const Company::ChosenFiles& chosen) const;

    // Saves a company: a Company record (inside the Value or given directly), or a dictionary
    // or another record, of which a Company is made first. See Company::update: with `chosen`,
    // an administrator's save.
    platform::Value update(const platform::Value& company, const Company::Callback& callback = {}) const;
    platform::Value update(const platform::Value& company, const Company::ChosenFiles& chosen,
                           const Company::Callback& callback = {}) const;
    platform::Value update(Company& company, const Company::Callback& callback = {}) const;
    platform::Value update(Company& company, const Company::ChosenFiles& chosen, const Company::Callback& callback = {}) const;

    // Given a record's dictionary (or a record) as all() makes it: whether "cert.pem"
    // (respectively "raw.key") exists in its "directory"; false without a "directory". A nil or
    // false argument comes back as it is.
    static platform::Value cert_valid(const platform::Value& record);
    static platform::Value key_valid(const platform::Value& record);

    // A new error object of the store: domain "tessaly".
    static std::shared_ptr<const platform::NSError> blank_ns_error(std::int64_t code = 100,
                                                                   platform::Value user_info = platform::Value());

    // Where the permission step goes in the companies folder: each folder that holds a record
    // file named after it (a regular file, not a link), with what Company::folder_layout takes
    // in it. Any other folder (one a member moved in, one set aside) is no company's and is
    // left alone, with everything in it.
    static platform::admin_group::Layout layout();

private:
    struct Scanned {
        std::string key, folder;
    };
    // Company key (folder name less its last extension) and folder path, in folder-name order.
    // For OwnNumber, folders with an extension are passed over with a warning.
    std::vector<Scanned> scan_directories(Folders folders, std::size_t* skipped) const;
    // The record file's dictionary, or nil when it is missing or is not a dictionary; then
    // `why`, when given, says why for a person: the file, the reason and, in a damaged XML
    // record, the line of the fault.
    platform::Value read_plist(const std::string& path, bool debug = true, std::string* why = nullptr) const;
    // The record of `folder` read from `plist`, with the store's keys; nullptr, with `why`, when
    // it is missing or is not a dictionary. Throws what the reading throws (std::bad_alloc, say).
    // With `pack`, for a record held among many, it is packed, keeping only what the cache
    // shows when it names that. With `number`, a record whose "SoldTo" is another number is
    // answered as a stand-in (`names_other` set): "SoldTo" holds the number as a message quotes
    // it, beside "directory" and "plist", and nothing more of it is kept or copied.
    std::shared_ptr<Company> read_company(const std::string& folder, const std::string& plist, bool debug,
                                          std::string& why, bool pack, const Cache* cache,
                                          const std::string* number = nullptr, bool* names_other = nullptr) const;
    // Reads the records, handing each to `visit` as it is read, until `visit` answers false;
    // packed with `pack`.
    using GoOn = std::function<bool(const std::shared_ptr<Company>&)>;
    void read_all(Folders folders, Cache* cache, std::size_t* skipped, bool pack, const GoOn& visit) const;
    std::vector<std::shared_ptr<Company>> read_all(Folders folders, Cache* cache, std::size_t* skipped = nullptr) const;
    bool has_plist(const std::string& folder, const std::string& name) const;
};

}  // namespace models
