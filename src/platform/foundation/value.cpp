#include "platform/foundation/value.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <sstream>

#include "platform/foundation/text.h"
#include "platform/foundation/value_test_seams.h"

namespace platform {

namespace {
constexpr std::size_t kIndexThreshold = 12;

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// With a decimal point in every locale: these texts reach logs and records.
std::string format_real(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        char buf[32];
        const auto written = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 1);
        return std::string(buf, written.ptr);
    }
    return real_text(d);
}
}  // namespace

Date Date::now() {
    using namespace std::chrono;
    return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

std::string Object::describe() const { return "#<" + class_name() + ">"; }
std::vector<ObjectField> Object::fields() const { return {}; }

// ---------------------------------------------------------------- Text

Text::Text(std::string_view s) : Text() {
    if (!s.empty()) std::memcpy(room(s.size()), s.data(), s.size());
}

char* Text::room(std::size_t size) {
    if (size <= kTag) {
        bytes_[kTag] = static_cast<char>(size);
        return bytes_;
    }
    if (size > UINT32_MAX) throw std::length_error("a text of more than 4 GB");
    char* p = new char[size];
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(bytes_, &p, sizeof p);
    std::memcpy(bytes_ + sizeof p, &length, sizeof length);
    bytes_[kTag] = static_cast<char>(kHeap);
    return p;
}

static_assert(sizeof(Value) == 24);

// ---------------------------------------------------------------- Key

struct Key::Rep {
    std::atomic<std::uint32_t> refs{1};
    // How packed dictionaries write it (see PackedValues): kUnseen, kSeenOnce, or its number
    // from kFirstId on. Fills the padding after refs; the table works its place out from the
    // text instead of keeping it here, as every further byte would cost 16 in the allocator.
    std::atomic<std::uint32_t> id{0};
    const std::string text;
    explicit Rep(std::string_view t) : text(t) {}
};

namespace {
// Keyed with the process's secret: a record's keys are anyone's choice, and a table that a fixed
// hash places by its low bits puts thousands of chosen ones in one run.
std::uint32_t key_hash(std::string_view text) {
    const std::uint64_t h = keyed_hash(text);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

constexpr std::uint32_t kUnseen = 0, kSeenOnce = 1, kFirstId = 2;

// Every key text in use, each once. Allocated once and never destroyed, so that values held by
// other objects with static storage can still drop their keys at exit.
//
// Open addressing over the texts themselves: a store holds a few keys of its own for every
// record (the names of its dashboards), and a node-based map cost twice the text's own block
// for each of them.
//
// It also numbers the keys that packed dictionaries write often, so that their bytes hold a
// number instead of the text: a record's few dozen keys are most of what it packs. A number
// stays with its key while the key lives (the bytes that hold it count as users of the key),
// and goes to another key once that one is gone.
class KeyTable {
public:
    std::mutex mutex;

    Key::Rep* find(std::string_view text, std::uint32_t hash) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = hash & mask(); slots_[i]; i = (i + 1) & mask())
            if (slots_[i]->text == text) return slots_[i];
        return nullptr;
    }
    void insert(Key::Rep* rep, std::uint32_t hash) {
        // At most seven of every ten slots taken keeps the runs short.
        if ((count_ + 1) * 10 > slots_.size() * 7) grow();
        place(rep, hash);
        ++count_;
    }
    // Takes the key out, with its number, and deletes it.
    void drop(Key::Rep* rep) {
        erase(rep);
        if (const std::uint32_t id = rep->id.load(std::memory_order_relaxed); id >= kFirstId) {
            by_id_[id - kFirstId] = nullptr;
            free_ids_.push_back(id);
        }
        delete rep;
    }
    // The key's number, given now when it has none.
    std::uint32_t number(Key::Rep* rep) {
        std::uint32_t id = rep->id.load(std::memory_order_relaxed);
        if (id >= kFirstId) return id;
        if (!free_ids_.empty()) {
            id = free_ids_.back();
            free_ids_.pop_back();
        } else {
            if (by_id_.size() >= UINT32_MAX / 4) throw std::length_error("too many numbered keys");
            id = static_cast<std::uint32_t>(by_id_.size()) + kFirstId;
            by_id_.push_back(nullptr);
        }
        by_id_[id - kFirstId] = rep;
        rep->id.store(id, std::memory_order_release);
        return id;
    }
    Key::Rep* numbered(std::uint32_t id) const { return by_id_.at(id - kFirstId); }
    // How many slots find() looks at for the text, the last included.
    std::size_t probes(std::string_view text, std::uint32_t hash) const {
        if (slots_.empty()) return 0;
        std::size_t n = 1;
        for (std::size_t i = hash & mask(); slots_[i] && slots_[i]->text != text; i = (i + 1) & mask()) ++n;
        return n;
    }

private:
    std::vector<Key::Rep*> slots_;  // a power of two of them, or none
    std::size_t count_ = 0;
    std::vector<Key::Rep*> by_id_;        // by number less kFirstId; null where none is given
    std::vector<std::uint32_t> free_ids_;  // numbers whose keys are gone
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(const Key::Rep* rep) const { return key_hash(rep->text) & mask(); }
    void erase(const Key::Rep* rep) {
        std::size_t i = home(rep);
        while (slots_[i] != rep) i = (i + 1) & mask();
        // Moves back each later entry of the run that its own slot no longer reaches, so that
        // no gap cuts a run short (no tombstones).
        for (std::size_t j = (i + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
            if (((j - home(slots_[j])) & mask()) >= ((j - i) & mask())) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        --count_;
    }
    void place(Key::Rep* rep, std::uint32_t hash) {
        std::size_t i = hash & mask();
        while (slots_[i]) i = (i + 1) & mask();
        slots_[i] = rep;
    }
    void grow() {
        std::vector<Key::Rep*> old(slots_.empty() ? 64 : slots_.size() * 2, nullptr);
        old.swap(slots_);
        for (Key::Rep* rep : old)
            if (rep) place(rep, key_hash(rep->text));
    }
};

KeyTable& key_table() {
    static KeyTable* table = new KeyTable;
    return *table;
}

Key::Rep* intern(std::string_view text, std::uint32_t hash) {
    KeyTable& table = key_table();
    std::lock_guard lock(table.mutex);
    if (Key::Rep* rep = table.find(text, hash)) {
        rep->refs.fetch_add(1, std::memory_order_relaxed);
        return rep;
    }
    auto* rep = new Key::Rep(text);
    table.insert(rep, hash);
    return rep;
}

const std::string& empty_text() {
    static const std::string* empty = new std::string;
    return *empty;
}
}  // namespace

Key::Key(std::string_view text) {
    if (text.empty()) return;
    // Readers make the same few keys over and over: each thread remembers the keys it made
    // last, so that most keys are found without the table's lock, nor the keyed hash. Its
    // place there comes from the library's quicker hash: keys chosen to share one only make
    // each other look in the table, as every key would without this.
    constexpr std::size_t kRecent = 64;
    thread_local Key recent[kRecent];
    Key& slot = recent[std::hash<std::string_view>{}(text) % kRecent];
    if (slot.rep_ && slot.rep_->text == text) {
        *this = slot;
        return;
    }
    rep_ = intern(text, key_hash(text));
    slot = *this;
}

const std::string& Key::str() const { return rep_ ? rep_->text : empty_text(); }

void Key::retain() const noexcept {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

void Key::release() noexcept {
    if (!rep_) return;
    // Only the table's lock may take a count from one to zero, and a key is found again only
    // under that lock: a text being dropped cannot be handed out at the same time.
    std::uint32_t n = rep_->refs.load(std::memory_order_relaxed);
    while (n > 1)
        if (rep_->refs.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return;
    KeyTable& table = key_table();
    std::lock_guard lock(table.mutex);
    if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) table.drop(rep_);
    rep_ = nullptr;
}

// ---------------------------------------------------------------- packed dictionaries

// The bytes of packed dictionaries, shared by every dictionary packed in them and by those
// their unpacking makes; one block with the bytes after this header. A value is a tag, then:
// a text or data, its length (7 bits a byte, low first) and bytes; a text that begins as an
// earlier one does, how far back that one's bytes begin, how many of them it shares, and its
// own length and bytes; an integer, real or date, its 8 bytes; an array, its count and items;
// a dictionary, the length of the rest (4 bytes), its count and, for each entry, the key and
// the value. A key is its number in the key table, times two plus one, or its length times two
// and its bytes: a key gets a number when a second record is packed with it, which spares the
// texts that every record repeats and leaves a record's own names (its dashboards') as they are.
// The bytes count as a user of each key they hold by number, until the last dictionary packed
// in them is gone.
class PackedValues {
public:
    enum Tag : unsigned char {
        kNil, kFalse, kTrue, kInteger, kReal, kText, kDate, kData, kArray, kDictionary, kSharedText, kUnsigned
    };

    // Writes values as bytes, keeping the texts it wrote whole for later texts to begin as.
    // A record's paths and stamps mostly begin as another of its own, and a text in a list
    // (serial numbers) mostly as the one before it.
    class Packer {
    public:
        std::string out;

        // Appends the value; false (what was appended left to the caller) when it holds
        // anything that has no bytes, or a container that someone else holds too.
        bool value(const Value& value) {
            switch (value.type()) {
                case Value::Type::Nil: out += char(kNil); return true;
                case Value::Type::Boolean: out += char(value.as_bool() ? kTrue : kFalse); return true;
                case Value::Type::Integer: {
                    const auto& integer = std::get<Value::IntegerBits>(value.v_);
                    return number(integer.is_unsigned ? kUnsigned : kInteger, integer.bits);
                }
                case Value::Type::Real: return number(kReal, std::get<double>(value.v_));
                case Value::Type::Date: return number(kDate, value.as_date().seconds);
                case Value::Type::String: return text(value.as_string());
                case Value::Type::Data: {
                    const auto& bytes = value.as_data().bytes;
                    out += char(kData);
                    count(bytes.size());
                    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    return true;
                }
                case Value::Type::Array: {
                    const auto& storage = std::get<StoragePtr<ArrayStorage>>(value.v_);
                    if (!storage.sole()) return false;
                    out += char(kArray);
                    count(storage->items.size());
                    for (const Value& item : storage->items)
                        if (!this->value(item)) return false;
                    return true;
                }
                case Value::Type::Dictionary: {
                    const auto& storage = std::get<StoragePtr<DictionaryStorage>>(value.v_);
                    if (!storage.sole()) return false;
                    out += char(kDictionary);
                    const std::size_t length_at = out.size();
                    out.append(4, '\0');
                    if (!entries(storage->entries())) return false;
                    const std::size_t length = out.size() - length_at - 4;
                    if (length > UINT32_MAX) return false;
                    const auto length32 = static_cast<std::uint32_t>(length);
                    std::memcpy(out.data() + length_at, &length32, 4);
                    return true;
                }
                default: return false;
            }
        }

        // A dictionary's count and entries.
        bool entries(const DictionaryEntries& entries) {
            count(entries.size());
            for (const auto& [key, item] : entries) {
                this->key(key);
                if (!value(item)) return false;
            }
            return true;
        }

        // The keys written by number: the bytes take over their counts once they are made.
        std::vector<Key> numbered;

    private:
        static constexpr std::size_t kLong = 12;  // texts kept for kLooks texts more
        static constexpr std::size_t kLooks = 8;
        std::vector<std::pair<std::size_t, std::size_t>> texts_;  // where, how long: the long ones
        std::pair<std::size_t, std::size_t> last_{0, 0};         // the last text or key written whole

        template <class Number>
        bool number(Tag tag, Number n) {
            out += char(tag);
            out.append(reinterpret_cast<const char*>(&n), sizeof n);
            return true;
        }
        void count(std::size_t n) { put_count(out, n); }
        void key(const Key& key) {
            if (const std::uint32_t id = key.rep_ ? number(key.rep_) : 0) {
                count(std::size_t{id} << 1 | 1);
                numbered.push_back(key);
                return;
            }
            count(key.size() << 1);
            last_ = {out.size(), key.size()};
            out += key.str();
        }
        // The key's number, or 0 the first time a packer meets it: the names that one record
        // alone holds stay texts.
        static std::uint32_t number(Key::Rep* rep) {
            std::uint32_t id = rep->id.load(std::memory_order_acquire);
            if (id >= kFirstId) return id;
            if (id == kUnseen && rep->id.compare_exchange_strong(id, kSeenOnce, std::memory_order_relaxed)) return 0;
            KeyTable& table = key_table();
            std::lock_guard lock(table.mutex);
            return table.number(rep);
        }
        static std::size_t count_size(std::size_t n) {
            std::size_t bytes = 1;
            for (; n >= 0x80; n >>= 7) ++bytes;
            return bytes;
        }
        bool text(std::string_view text) {
            std::size_t best = 0, from = 0;
            const auto look = [&](std::size_t at, std::size_t length) {
                std::size_t shared = 0;
                const std::size_t most = std::min(length, text.size());
                while (shared < most && out[at + shared] == text[shared]) ++shared;
                if (shared > best) best = shared, from = at;
            };
            for (std::size_t i = texts_.size(); i-- > 0 && texts_.size() - i <= kLooks;) look(texts_[i].first, texts_[i].second);
            look(last_.first, last_.second);
            const std::size_t tag_at = out.size();
            const std::size_t own = text.size() - best;
            // Shared only where that takes fewer bytes than the whole text.
            if (best && count_size(tag_at - from) + count_size(best) + count_size(own) + own <
                            count_size(text.size()) + text.size()) {
                out += char(kSharedText);
                count(tag_at - from);
                count(best);
                count(own);
                out += text.substr(best);
                return true;
            }
            out += char(kText);
            count(text.size());
            if (text.size() >= kLong) texts_.emplace_back(out.size(), text.size());
            last_ = {out.size(), text.size()};
            out += text;
            return true;
        }
    };

    // The bytes the packer wrote, holding the keys it wrote by number from now on.
    static PackedValues* make(Packer& packer) {
        const std::string& bytes = packer.out;
        void* block = ::operator new(sizeof(PackedValues) + bytes.size());
        auto* packed = new (block) PackedValues;
        std::memcpy(packed->bytes(), bytes.data(), bytes.size());
        for (Key& key : packer.numbered) key.rep_ = nullptr;  // its count is the bytes' now
        return packed;
    }
    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        release_keys();
        this->~PackedValues();
        ::operator delete(static_cast<void*>(this));
    }

    // The entries of the dictionary whose count begins at `at`.
    void unpack(std::size_t at, DictionaryEntries& entries) {
        std::size_t count = get_count(at);
        entries.reserve(count);
        while (count--) {
            Key key = unpack_key(at);
            entries.emplace_back(std::move(key), unpack_value(at));
        }
    }

    // The value under the key in the dictionary whose count begins at `at`, as peek() wants it.
    bool peek(std::size_t at, std::string_view key, Value& out) {
        std::size_t count = get_count(at);
        // For the texts of the keys written by number.
        KeyTable& table = key_table();
        std::lock_guard lock(table.mutex);
        while (count--) {
            const std::size_t written = get_count(at);
            bool found;
            if (written & 1) {
                found = table.numbered(static_cast<std::uint32_t>(written >> 1))->text == key;
            } else {
                const std::size_t length = written >> 1;
                found = std::string_view(bytes() + at, length) == key;
                at += length;
            }
            if (!found) {
                skip_value(at);
                continue;
            }
            const auto tag = static_cast<Tag>(bytes()[at]);
            if (tag == kArray || tag == kDictionary) return false;
            out = unpack_value(at);
            return true;
        }
        out = Value();
        return true;
    }

    // A dictionary that unpacks, when first looked at, from the count at `at`.
    Value packed_dictionary(std::size_t at) {
        if (at + 1 > UINT32_MAX) throw std::length_error("packed values of more than 4 GB");
        auto* storage = new DictionaryStorage;
        retain();
        storage->extra_ = this;
        storage->packed_at_.store(static_cast<std::uint32_t>(at + 1), std::memory_order_release);
        Value v;
        v.v_ = StoragePtr<DictionaryStorage>(storage);
        return v;
    }

private:
    std::atomic<std::uint32_t> refs_{0};
    char* bytes() { return reinterpret_cast<char*>(this + 1); }

    static void put_count(std::string& out, std::size_t n) {
        for (; n >= 0x80; n >>= 7) out += static_cast<char>(0x80 | (n & 0x7f));
        out += static_cast<char>(n);
    }
    std::size_t get_count(std::size_t& at) {
        std::size_t n = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes()[at++]);
            n |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return n;
        }
    }
    template <class Number>
    Number get_number(std::size_t& at) {
        Number n;
        std::memcpy(&n, bytes() + at, sizeof n);
        at += sizeof n;
        return n;
    }

    Key unpack_key(std::size_t& at) {
        const std::size_t written = get_count(at);
        Key key;
        if (written & 1) {
            KeyTable& table = key_table();
            std::lock_guard lock(table.mutex);
            key.rep_ = table.numbered(static_cast<std::uint32_t>(written >> 1));
            key.rep_->refs.fetch_add(1, std::memory_order_relaxed);
            return key;
        }
        const std::size_t length = written >> 1;
        key = Key(std::string_view(bytes() + at, length));
        at += length;
        return key;
    }

    // Gives back the counts of the keys written by number.
    void release_keys() {
        std::vector<std::uint32_t> ids;
        numbered_keys(0, ids);
        if (ids.empty()) return;
        KeyTable& table = key_table();
        std::lock_guard lock(table.mutex);
        for (std::uint32_t id : ids) {
            Key::Rep* rep = table.numbered(id);
            if (rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) table.drop(rep);
        }
    }
    // The numbers of the keys in the dictionary whose count begins at `at`, and below it.
    void numbered_keys(std::size_t at, std::vector<std::uint32_t>& ids) {
        std::size_t count = get_count(at);
        while (count--) {
            const std::size_t written = get_count(at);
            if (written & 1)
                ids.push_back(static_cast<std::uint32_t>(written >> 1));
            else
                at += written >> 1;
            numbered_keys_in_value(at, ids);
        }
    }
    void numbered_keys_in_value(std::size_t& at, std::vector<std::uint32_t>& ids) {
        switch (static_cast<Tag>(bytes()[at])) {
            case kDictionary: {
                ++at;
                const std::size_t length = get_number<std::uint32_t>(at);
                numbered_keys(at, ids);
                at += length;
                return;
            }
            case kArray: {
                ++at;
                std::size_t count = get_count(at);
                while (count--) numbered_keys_in_value(at, ids);
                return;
            }
            default: skip_value(at);
        }
    }

    void skip_value(std::size_t& at) {
        switch (static_cast<Tag>(bytes()[at++])) {
            case kInteger:
            case kUnsigned:
            case kReal:
            case kDate: at += 8; return;
            case kText:
            case kData: {
                const std::size_t length = get_count(at);
                at += length;
                return;
            }
            case kSharedText: {
                get_count(at);
                get_count(at);
                const std::size_t length = get_count(at);
                at += length;
                return;
            }
            case kDictionary: at += get_number<std::uint32_t>(at); return;
            case kArray: {
                std::size_t count = get_count(at);
                while (count--) skip_value(at);
                return;
            }
            default: return;
        }
    }

    Value unpack_value(std::size_t& at) {
        const std::size_t tag_at = at;
        switch (static_cast<Tag>(bytes()[at++])) {
            case kNil: return Value();
            case kFalse: return Value(false);
            case kTrue: return Value(true);
            case kInteger: return Value(static_cast<long long>(get_number<std::int64_t>(at)));
            case kUnsigned: return Value(static_cast<unsigned long long>(get_number<std::uint64_t>(at)));
            case kReal: return Value(get_number<double>(at));
            case kDate: return Value(Date{get_number<double>(at)});
            case kText: {
                const std::size_t length = get_count(at);
                at += length;
                return Value(std::string_view(bytes() + at - length, length));
            }
            case kSharedText: {
                const std::size_t from = tag_at - get_count(at);
                const std::size_t shared = get_count(at);
                const std::size_t length = get_count(at);
                std::string text;
                text.reserve(shared + length);
                text.append(bytes() + from, shared).append(bytes() + at, length);
                at += length;
                return Value(text);
            }
            case kData: {
                const std::size_t length = get_count(at);
                at += length;
                const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes() + at - length);
                return Value(Data(std::vector<std::uint8_t>(begin, begin + length)));
            }
            case kArray: {
                std::size_t count = get_count(at);
                Value array = Value::array();
                auto& items = array.arr().items;
                items.reserve(count);
                while (count--) items.push_back(unpack_value(at));
                return array;
            }
            case kDictionary: {
                const std::size_t length = get_number<std::uint32_t>(at);
                Value dictionary = packed_dictionary(at);
                at += length;
                return dictionary;
            }
        }
        throw std::logic_error("packed values hold an unknown tag");
    }
};

namespace {
// Unpacking changes a dictionary that its readers see as unchanged, so that two threads may
// read one at the same time; it is rare and short, so one lock for all of them.
std::mutex& unpack_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
}  // namespace

void Value::pack() const {
    DictionaryStorage& d = dict();
    if (d.packed_at_.load(std::memory_order_acquire)) return;
    PackedValues::Packer packer;
    if (!packer.entries(d.entries_)) return;
    PackedValues* packed = PackedValues::make(packer);
    packed->retain();
    DictionaryEntries().swap(d.entries_);
    delete static_cast<DictionaryStorage::Index*>(d.extra_);
    d.extra_ = packed;
    d.packed_at_.store(1, std::memory_order_release);
}

// ---------------------------------------------------------------- DictionaryStorage

DictionaryStorage::~DictionaryStorage() {
    if (packed_at_.load(std::memory_order_acquire))
        static_cast<PackedValues*>(extra_)->release();
    else
        delete static_cast<Index*>(extra_);
}

void DictionaryStorage::unpack() {
    std::lock_guard lock(unpack_mutex());
    const std::uint32_t at = packed_at_.load(std::memory_order_acquire);
    if (!at) return;  // another thread was first
    auto* packed = static_cast<PackedValues*>(extra_);
    packed->unpack(at - 1, entries_);
    extra_ = nullptr;
    reindex();
    // Readers that find it unpacked read the entries and the index without the lock.
    packed_at_.store(0, std::memory_order_release);
    packed->release();
}

bool DictionaryStorage::peek(std::string_view key, Value& out) const {
    if (!packed_at_.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(unpack_mutex());
    const std::uint32_t at = packed_at_.load(std::memory_order_acquire);
    return at && static_cast<PackedValues*>(extra_)->peek(at - 1, key, out);
}

Value* DictionaryStorage::find(std::string_view key) {
    unpack_if_packed();
    if (Index* index = this->index()) {
        auto it = index->find(key);
        return it == index->end() ? nullptr : &entries_[it->second].second;
    }
    for (auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

void DictionaryStorage::set(std::string_view key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    set(Key(key), std::move(v));
}

void DictionaryStorage::set(const Key& key, Value v) {
    unpack_if_packed();
    Index* index = this->index();
    if (!index) {
        for (auto& [k, existing] : entries_)
            if (k == key) {
                existing = std::move(v);
                return;
            }
    } else if (auto it = index->find(key.str()); it != index->end()) {
        entries_[it->second].second = std::move(v);
        return;
    }
    entries_.emplace_back(key, std::move(v));
    if (index)
        index->emplace(entries_.back().first.str(), entries_.size() - 1);
    else if (entries_.size() > kIndexThreshold)
        reindex();
}

bool DictionaryStorage::erase(std::string_view key) {
    unpack_if_packed();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            reindex();
            return true;
        }
    }
    return false;
}

void DictionaryStorage::assign(DictionaryEntries entries) {
    if (entries.size() <= kIndexThreshold) {
        entries_.reserve(entries.size());
        for (auto& [key, value] : entries) set(key, std::move(value));
        return;
    }
    entries_ = std::move(entries);
    auto* index = new Index;
    extra_ = index;
    index->reserve(entries_.size());
    // The places of the later ones of repeated keys, in order: their values are in the first's.
    std::vector<std::size_t> repeated;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto [first, fresh] = index->try_emplace(entries_[i].first.str(), i);
        if (fresh) continue;
        entries_[first->second].second = std::move(entries_[i].second);
        repeated.push_back(i);
    }
    if (repeated.empty()) return;
    std::size_t kept = 0, next = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (next < repeated.size() && repeated[next] == i) {
            ++next;
            continue;
        }
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    reindex();
}

void DictionaryStorage::reindex() {
    auto* index = static_cast<Index*>(extra_);
    if (entries_.size() <= kIndexThreshold) {
        delete index;
        extra_ = nullptr;
        return;
    }
    if (index)
        index->clear();
    else
        extra_ = index = new Index;
    index->reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index->emplace(entries_[i].first.str(), i);
}

// ---------------------------------------------------------------- Value

namespace {

void delete_list(ArrayStorage* list) noexcept { delete list; }

// Lists given up, with their room for items, for the next lists of the thread: most lists
// are short and live for one call (a frame written as a list of two pairs makes three).
using SpareLists = ThreadKept<ArrayStorage, 64, &delete_list>;
// Lists with more room than this go back to the allocator rather than sit there.
constexpr std::size_t kSpareListRoom = 8;

ArrayStorage* new_list() {
    if (ArrayStorage* list = SpareLists::take()) return list;
    return new ArrayStorage;
}

}  // namespace

void dispose_storage(ArrayStorage* storage) noexcept {
    if (storage->items.capacity() <= kSpareListRoom) {
        // Letting go of the items may give up lists they hold, which may fill the spares.
        storage->items.clear();
        if (SpareLists::keep(storage)) return;
    }
    delete storage;
}

void dispose_storage(DictionaryStorage* storage) noexcept { delete storage; }

Value Value::array() {
    Value v;
    v.v_ = StoragePtr<ArrayStorage>(new_list());
    return v;
}

Value Value::array(std::initializer_list<Value> items) {
    Value v = array();
    v.arr().items.assign(items.begin(), items.end());
    return v;
}

Value Value::dictionary() {
    Value v;
    v.v_ = StoragePtr<DictionaryStorage>(new DictionaryStorage);
    return v;
}

Value Value::dictionary(std::initializer_list<std::pair<std::string, Value>> items) {
    Value v = dictionary();
    for (const auto& [k, val] : items) v.dict().set(k, val);
    return v;
}

Value Value::dictionary(DictionaryEntries entries) {
    Value v = dictionary();
    v.dict().assign(std::move(entries));
    return v;
}

const char* Value::type_name() const {
    static const char* names[] = {"nil",    "boolean", "integer", "real",  "string",
                                  "date",   "data",    "array",   "dictionary", "symbol",
                                  "point",  "size",    "rect",    "object", "closure"};
    return names[v_.index()];
}

void Value::type_error(const char* wanted) const {
    throw TypeError(std::string("expected ") + wanted + ", got " + type_name());
}

bool Value::as_bool() const {
    if (!is_bool()) type_error("boolean");
    return std::get<bool>(v_);
}

std::int64_t Value::as_int() const {
    if (const auto* integer = std::get_if<IntegerBits>(&v_)) {
        if (integer->is_unsigned) throw TypeError("expected integer, got " + to_text() + ", beyond the signed 64-bit range");
        return static_cast<std::int64_t>(integer->bits);
    }
    if (is_real()) {
        double d = std::get<double>(v_);
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) type_error("integer");
        return static_cast<std::int64_t>(d);
    }
    type_error("integer");
}

std::uint64_t Value::as_uint() const {
    if (const auto* integer = std::get_if<IntegerBits>(&v_)) {
        if (!integer->is_unsigned && static_cast<std::int64_t>(integer->bits) < 0)
            throw TypeError("expected unsigned integer, got " + to_text());
        return integer->bits;
    }
    if (is_real()) {
        double d = std::get<double>(v_);
        // 2^64 itself is the first double beyond the range.
        if (!std::isfinite(d) || d < 0 || d >= 18446744073709551616.0) type_error("unsigned integer");
        return static_cast<std::uint64_t>(d);
    }
    type_error("unsigned integer");
}

double Value::as_real() const {
    if (is_real()) return std::get<double>(v_);
    if (const auto* integer = std::get_if<IntegerBits>(&v_))
        return integer->is_unsigned ? static_cast<double>(integer->bits)
                                    : static_cast<double>(static_cast<std::int64_t>(integer->bits));
    type_error("real");
}

std::string_view Value::as_string() const {
    if (!is_string()) type_error("string");
    return std::get<Text>(v_).view();
}

Date Value::as_date() const {
    if (!is_date()) type_error("date");
    return std::get<Date>(v_);
}

const Data& Value::as_data() const {
    if (!is_data()) type_error("data");
    return *std::get<std::shared_ptr<const Data>>(v_);
}

const Symbol& Value::as_symbol() const {
    if (!is_symbol()) type_error("symbol");
    return *std::get<std::shared_ptr<const Symbol>>(v_);
}

Point Value::as_point() const {
    if (type() != Type::Point) type_error("point");
    return std::get<Point>(v_);
}

Size Value::as_size() const {
    if (type() != Type::Size) type_error("size");
    return std::get<Size>(v_);
}

Rect Value::as_rect() const {
    if (type() != Type::Rect) type_error("rect");
    return *std::get<std::shared_ptr<const Rect>>(v_);
}

const ObjectRef& Value::as_object() const {
    if (!is_object()) type_error("object");
    return std::get<ObjectRef>(v_);
}

const Closure& Value::as_closure() const {
    if (!is_closure()) type_error("closure");
    return *std::get<std::shared_ptr<const Closure>>(v_);
}

std::string Value::string_or(std::string fallback) const {
    return is_string() ? std::string(std::get<Text>(v_).view()) : std::move(fallback);
}

std::optional<std::string> Value::string() const {
    if (is_string()) return std::string(std::get<Text>(v_).view());
    return std::nullopt;
}

std::string Value::to_text() const {
    switch (type()) {
        case Type::Nil: return "";
        case Type::Boolean: return std::get<bool>(v_) ? "true" : "false";
        case Type::Integer: {
            const auto& integer = std::get<IntegerBits>(v_);
            return integer.is_unsigned ? std::to_string(integer.bits)
                                       : std::to_string(static_cast<std::int64_t>(integer.bits));
        }
        case Type::Real: return format_real(std::get<double>(v_));
        case Type::String: return std::string(std::get<Text>(v_).view());
        case Type::Symbol: return as_symbol().name;
        case Type::Data: return as_data().as_string();
        default: return describe();
    }
}

std::string Value::describe() const {
    std::ostringstream out;
    // Counts without a locale's digit groups, whatever the program's global locale.
    out.imbue(std::locale::classic());
    switch (type()) {
        case Type::Nil: return "nil";
        case Type::String: return quote(std::get<Text>(v_).view());
        case Type::Symbol: return ":" + as_symbol().name;
        case Type::Date: {
            out << "#<Date " << format_real(std::get<Date>(v_).seconds) << ">";
            return out.str();
        }
        case Type::Data: {
            out << "<" << as_data().bytes.size() << " bytes>";
            return out.str();
        }
        case Type::Array: {
            out << "[";
            bool first = true;
            for (const auto& item : arr().items) {
                out << (first ? "" : ", ") << item.describe();
                first = false;
            }
            out << "]";
            return out.str();
        }
        case Type::Dictionary: {
            out << "{";
            bool first = true;
            for (const auto& [k, v] : dict().entries()) {
                out << (first ? "" : ", ") << quote(k) << " => " << v.describe();
                first = false;
            }
            out << "}";
            return out.str();
        }
        case Type::Point: {
            auto p = std::get<Point>(v_);
            out << "(" << format_real(p.x) << ", " << format_real(p.y) << ")";
            return out.str();
        }
        case Type::Size: {
            auto s = std::get<Size>(v_);
            out << "(" << format_real(s.width) << " x " << format_real(s.height) << ")";
            return out.str();
        }
        case Type::Rect: {
            auto r = as_rect();
            out << "(" << format_real(r.origin.x) << ", " << format_real(r.origin.y) << ", "
                << format_real(r.size.width) << " x " << format_real(r.size.height) << ")";
            return out.str();
        }
        case Type::Object: {
            const auto& o = std::get<ObjectRef>(v_);
            return o ? o->describe() : "nil";
        }
        case Type::Closure: return "#<Closure>";
        default: return to_text();
    }
}

DictionaryStorage& Value::dict() const {
    if (!is_dictionary()) type_error("dictionary");
    return *std::get<StoragePtr<DictionaryStorage>>(v_);
}

ArrayStorage& Value::arr() const {
    if (!is_array()) type_error("array");
    return *std::get<StoragePtr<ArrayStorage>>(v_);
}

const Value* Value::find(std::string_view key) const { return dict().find(key); }
Value* Value::find(std::string_view key) { return dict().find(key); }

Value Value::get(std::string_view key) const {
    DictionaryStorage& d = dict();
    if (Value peeked; d.peek(key, peeked)) return peeked;
    const Value* v = d.find(key);
    return v ? *v : Value();
}

bool Value::contains(std::string_view key) const { return dict().find(key) != nullptr; }
void Value::set(std::string_view key, Value v) const { dict().set(key, std::move(v)); }
void Value::set(const Key& key, Value v) const { dict().set(key, std::move(v)); }
bool Value::erase(std::string_view key) const { return dict().erase(key); }

std::vector<std::string> Value::keys() const {
    std::vector<std::string> out;
    out.reserve(dict().entries().size());
    for (const auto& [k, v] : dict().entries()) out.push_back(k);
    return out;
}

const DictionaryEntries& Value::entries() const& { return dict().entries(); }

SharedRange<DictionaryStorage, const DictionaryEntries> Value::entries() const&& {
    DictionaryStorage& d = dict();
    return {std::get<StoragePtr<DictionaryStorage>>(v_), d.entries()};
}

void Value::push(Value v) const { arr().items.push_back(std::move(v)); }

const Value& Value::at(std::size_t i) const {
    auto& items = arr().items;
    if (i >= items.size()) throw std::out_of_range("array index " + std::to_string(i) + " out of range");
    return items[i];
}

Value& Value::at(std::size_t i) {
    auto& items = arr().items;
    if (i >= items.size()) throw std::out_of_range("array index " + std::to_string(i) + " out of range");
    return items[i];
}

std::vector<Value>& Value::items() const& { return arr().items; }

SharedRange<ArrayStorage, std::vector<Value>> Value::items() const&& {
    ArrayStorage& a = arr();
    return {std::get<StoragePtr<ArrayStorage>>(v_), a.items};
}

std::size_t Value::size() const {
    if (is_array()) return arr().items.size();
    if (is_dictionary()) return dict().entries().size();
    return 0;
}

void Value::reserve(std::size_t n) const {
    if (is_array())
        arr().items.reserve(n);
    else if (is_dictionary())
        dict().reserve(n);
}

Value Value::copy() const {
    if (is_array()) {
        Value v = array();
        v.arr().items = arr().items;
        return v;
    }
    if (is_dictionary()) return dictionary(dict().entries());
    return *this;
}

Value Value::deep_copy() const {
    if (is_array()) {
        Value v = array();
        v.arr().items.reserve(arr().items.size());
        for (const auto& item : arr().items) v.arr().items.push_back(item.deep_copy());
        return v;
    }
    if (is_dictionary()) {
        DictionaryEntries entries;
        entries.reserve(dict().entries().size());
        for (const auto& [k, val] : dict().entries()) entries.emplace_back(k, val.deep_copy());
        return dictionary(std::move(entries));
    }
    return *this;
}

bool Value::identical(const Value& other) const {
    if (is_array() && other.is_array()) return &arr() == &other.arr();
    if (is_dictionary() && other.is_dictionary()) return &dict() == &other.dict();
    if (is_object() && other.is_object()) return as_object() == other.as_object();
    return *this == other;
}

bool Value::operator==(const Value& other) const {
    if (is_number() && other.is_number() && type() != other.type()) return as_real() == other.as_real();
    if (type() != other.type()) return false;
    switch (type()) {
        case Type::Nil: return true;
        case Type::Data: return as_data() == other.as_data();
        case Type::Array: {
            const auto& a = arr().items;
            const auto& b = other.arr().items;
            if (&a == &b) return true;
            return a == b;
        }
        case Type::Dictionary: {
            const auto& a = dict();
            auto& b = other.dict();
            if (&a == &b) return true;
            if (a.entries().size() != b.entries().size()) return false;
            for (const auto& [k, v] : a.entries()) {
                const Value* ov = b.find(k);
                if (!ov || !(*ov == v)) return false;
            }
            return true;
        }
        case Type::Closure:
            return std::get<std::shared_ptr<const Closure>>(v_) == std::get<std::shared_ptr<const Closure>>(other.v_);
        case Type::Symbol: return as_symbol() == other.as_symbol();
        case Type::Rect: return as_rect() == other.as_rect();
        default: return v_ == other.v_;
    }
}

// ---------------------------------------------------------------- test seams

struct ValueTestSeams {
    static std::size_t largest_index_bucket(const Value& dictionary) {
        DictionaryStorage& d = dictionary.dict();
        d.unpack_if_packed();
        const DictionaryStorage::Index* index = d.index();
        if (!index) return 0;
        std::size_t most = 0;
        for (std::size_t b = 0; b < index->bucket_count(); ++b) most = std::max(most, index->bucket_size(b));
        return most;
    }
};

namespace test_seams {

std::size_t key_table_probes(std::string_view text) {
    KeyTable& table = key_table();
    std::lock_guard lock(table.mutex);
    return table.probes(text, key_hash(text));
}

std::size_t largest_index_bucket(const Value& dictionary) { return ValueTestSeams::largest_index_bucket(dictionary); }

}  // namespace test_seams

}  // namespace platform
