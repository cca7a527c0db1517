#include "platform/logging/logging.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/system_log.h"

namespace platform::logging {

std::string_view severity_word(std::uint32_t flag) {
    switch (flag) {
        case kFlagError: return "ERROR";
        case kFlagWarn: return "WARN";
        case kFlagInfo: return "INFO";
        case kFlagDebug: return "DEBUG";
        default: return "LOG";
    }
}

namespace {

// Past this many queued messages (or bytes of text) the caller writes the queue itself.
constexpr std::size_t kMaxQueuedMessages = 65536;
constexpr std::size_t kMaxQueuedBytes = 64u << 20;

// A queued message: the record without its text, which lives in the batch's text buffer.
struct Entry {
    std::chrono::system_clock::time_point time;
    std::uint32_t level;
    std::uint32_t flag;
    int context;
    const char* file;
    const char* function;
    unsigned line;
    int tag;
    std::size_t offset;
    std::size_t size;
};

// Messages in hand-over order. Batches are swapped between the queue and the writer and
// cleared, never freed, so a steady stream of messages costs no allocation per message.
struct Batch {
    std::vector<Entry> entries;
    std::string text;

    bool empty() const { return entries.empty(); }
    void clear() {
        entries.clear();
        text.clear();
    }
    void swap(Batch& other) {
        entries.swap(other.entries);
        text.swap(other.text);
    }
};

class State {
public:
    // Lock order: queue_mutex_ before write_mutex_. Whoever writes a batch takes the write lock
    // before it lets go of the queue lock, so batches reach the loggers in queue order.
    std::mutex queue_mutex_;
    std::condition_variable wake_;
    Batch pending_;
    bool writer_waiting_ = false;
    bool writer_started_ = false;
    bool writer_failed_ = false;

    std::mutex write_mutex_;
    std::vector<std::shared_ptr<Logger>> loggers_;
    std::atomic<std::size_t> logger_count_{0};

    void log(bool async, const Entry& head, std::string_view message);
    void drain(const Entry* own, std::string_view own_message);

    void add(std::shared_ptr<Logger> logger) {
        std::lock_guard w(write_mutex_);
        loggers_.push_back(std::move(logger));
        logger_count_.store(loggers_.size(), std::memory_order_release);
    }
    void remove(const std::shared_ptr<Logger>& logger) {
        drain(nullptr, {});
        std::lock_guard w(write_mutex_);
        loggers_.erase(std::remove(loggers_.begin(), loggers_.end(), logger), loggers_.end());
        logger_count_.store(loggers_.size(), std::memory_order_release);
    }
    void remove_all() {
        drain(nullptr, {});
        std::lock_guard w(write_mutex_);
        loggers_.clear();
        logger_count_.store(0, std::memory_order_release);
    }
    std::vector<std::shared_ptr<Logger>> all() {
        std::lock_guard w(write_mutex_);
        return loggers_;
    }

private:
    void start_writer();  // queue lock held
    void writer_loop();
    // Write lock held.
    void write_batch(const Batch& batch);
    void write_one(const Entry& e, std::string_view message);
    void flush_loggers();
};

// Never destroyed: the writer thread and loggers may still be in use while static objects are
// torn down at exit.
State& state() {
    static State* s = [] {
        auto* created = new State;
        std::atexit([] { state().drain(nullptr, {}); });
        return created;
    }();
    return *s;
}

// Called from a logger's failure, which may be the want of memory: a report that cannot be made
// is dropped, never thrown at the caller or out of the writer's thread.
void report(const char* what, const std::exception* e) noexcept {
    try {
        std::string text = std::string("logging: a logger failed to ") + what;
        if (e) text += std::string(": ") + e->what();
        platform::system_log(text);
    } catch (...) {
    }
}

void State::write_one(const Entry& e, std::string_view message) {
    Record r{e.time, e.level, e.flag, e.context, e.file, e.function, e.line, e.tag, message};
    for (const auto& logger : loggers_) {
        try {
            logger->write(r);
        } catch (const std::exception& ex) {
            report("write", &ex);
        } catch (...) {
            report("write", nullptr);
        }
    }
}

void State::write_batch(const Batch& batch) {
    for (const Entry& e : batch.entries)
        write_one(e, std::string_view(batch.text).substr(e.offset, e.size));
}

void State::flush_loggers() {
    for (const auto& logger : loggers_) {
        try {
            logger->flush();
        } catch (const std::exception& ex) {
            report("flush", &ex);
        } catch (...) {
            report("flush", nullptr);
        }
    }
}

void State::drain(const Entry* own, std::string_view own_message) {
    std::unique_lock q(queue_mutex_);
    Batch batch;
    if (!pending_.empty()) batch.swap(pending_);
    std::unique_lock w(write_mutex_);
    q.unlock();
    write_batch(batch);
    if (own) write_one(*own, own_message);
    flush_loggers();
}

void State::log(bool async, const Entry& head, std::string_view message) {
    if (!async) {
        drain(&head, message);
        return;
    }
    std::unique_lock q(queue_mutex_);
    if (!writer_started_) start_writer();
    if (writer_failed_) {
        q.unlock();
        drain(&head, message);
        return;
    }
    Entry e = head;
    e.offset = pending_.text.size();
    e.size = message.size();
    pending_.text.append(message);
    pending_.entries.push_back(e);
    if (pending_.entries.size() >= kMaxQueuedMessages || pending_.text.size() >= kMaxQueuedBytes) {
        q.unlock();
        drain(nullptr, {});
        return;
    }
    bool wake = writer_waiting_;
    writer_waiting_ = false;
    q.unlock();
    if (wake) wake_.notify_one();
}

void State::start_writer() {
    writer_started_ = true;
    try {
        std::thread([this] { writer_loop(); }).detach();
    } catch (const std::exception& ex) {
        // Without a writer every message is written on its caller's thread.
        writer_failed_ = true;
        platform::system_log(std::string("logging: cannot start the writer thread: ") + ex.what());
    }
}

void State::writer_loop() {
    Batch batch;
    std::unique_lock q(queue_mutex_);
    for (;;) {
        while (pending_.empty()) {
            writer_waiting_ = true;
            wake_.wait(q);
        }
        batch.swap(pending_);
        std::unique_lock w(write_mutex_);
        q.unlock();
        write_batch(batch);
        flush_loggers();
        w.unlock();
        batch.clear();
        q.lock();
    }
}

}  // namespace

void Logging::add_logger(std::shared_ptr<Logger> logger) {
    if (logger) state().add(std::move(logger));
}

void Logging::remove_logger(const std::shared_ptr<Logger>& logger) { state().remove(logger); }

void Logging::remove_all_loggers() { state().remove_all(); }

std::vector<std::shared_ptr<Logger>> Logging::all_loggers() { return state().all(); }

void Logging::log(bool async, std::uint32_t level, std::uint32_t flag, int context, const char* file,
                  const char* function, unsigned line, int tag, std::string_view message) {
    if ((level & flag) == 0) return;
    State& s = state();
    if (s.logger_count_.load(std::memory_order_acquire) == 0) return;
    Entry head{std::chrono::system_clock::now(), level, flag, context, file ? file : "",
               function ? function : "", line, tag, 0, 0};
    if (message.size() <= kMaxMessageBytes) {
        s.log(async, head, message);
        return;
    }
    std::size_t cut = kMaxMessageBytes;
    // Not inside a character: its bytes on either side of the cut would each show as an escape.
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    std::string shortened(message.substr(0, cut));
    shortened += "\xE2\x80\xA6 (cut here: the message is " + std::to_string(message.size()) + " bytes long)";
    s.log(async, head, shortened);
}

void Logging::flush() { state().drain(nullptr, {}); }

}  // namespace platform::logging
