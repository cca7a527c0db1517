#include "platform/dispatch/directory_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/directory_watch_faults.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/system_log.h"

namespace platform::dispatch {

struct DirectoryWatch::State : std::enable_shared_from_this<DirectoryWatch::State> {
    QueuePtr queue;
    std::mutex m;
    Handler handler;
    DirectoryWatch::NameFilter counts;  // set before the watch starts, never changed
    bool cancelled = false;
    // The kernel's watches of its folders, under the hub's lock; one leaves when the kernel
    // drops it (its folder went away).
    std::vector<int> wds;

    void deliver() {
        Handler h;
        {
            std::lock_guard lock(m);
            if (cancelled) return;
            h = handler;
        }
        run_guarded("directory watch handler", h);
    }
};

namespace {

// Entries appear, vanish, are renamed or written; the folder itself goes away.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

std::mutex& descriptor_folder_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& descriptor_folder_slot() {
    static auto* folder = new std::string;
    return *folder;
}
std::string descriptor_folder() {
    std::lock_guard lock(descriptor_folder_mutex());
    return descriptor_folder_slot().empty() ? "/proc/self/fd" : descriptor_folder_slot();
}

// The kernel's watch of `path` in the inotify descriptor `inotify`; -1 (errno set) when it
// cannot be watched. Inside the support folder a member may swap any name for a link at any
// moment: the folder is reached as every access there reaches it, from the support folder down
// without following a link, and the watch is put on what was reached, through the descriptor's
// name in /proc. Without /proc there is no such name, and the path would follow a link above
// its last name: no watch then (ENOSYS).
int add_watch(int inotify, const std::string& path) {
    if (!files::in_support_folder(path)) return ::inotify_add_watch(inotify, path.c_str(), kMask);
    const int fd = files::open_safely(path, O_PATH);
    if (fd < 0) return -1;
    const std::string descriptors = descriptor_folder();
    int wd = ::inotify_add_watch(inotify, (descriptors + "/" + std::to_string(fd)).c_str(), kMask);
    int error = errno;
    if (wd < 0 && error == ENOENT && !files::is_directory(descriptors)) error = ENOSYS;
    ::close(fd);
    errno = error;
    return wd;
}

// The one inotify descriptor of the process, served by the main run loop. Never destroyed.
class Hub {
public:
    static Hub& instance() {
        static Hub* hub = new Hub;
        return *hub;
    }

    // Makes room for `folders` more folders of the watch.
    void reserve(DirectoryWatch::State& st, std::size_t folders) {
        std::lock_guard lock(m_);
        by_wd_.reserve(by_wd_.size() + folders);
        st.wds.reserve(st.wds.size() + folders);
    }

    std::error_code add(const std::string& path, DirectoryWatch::State& st) {
        std::lock_guard lock(m_);
        if (fd_ < 0) {
            fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd_ < 0) return {errno, std::generic_category()};
            RunLoop::main().add_fd(fd_, POLLIN, [this](short) { on_readable(); });
        }
        int wd = add_watch(fd_, path);
        if (wd < 0) return {errno, std::generic_category()};
        // The kernel mostly hands out rising numbers: the place is mostly the end.
        const auto [first, last] = watchers_of(wd);
        // A folder given twice to one watch is one folder of it.
        if (std::none_of(first, last, [&](const Watcher& w) { return w.state == &st; })) {
            st.wds.push_back(wd);
            by_wd_.insert(last, Watcher{wd, &st});
        }
        return {};
    }

    void remove(DirectoryWatch::State& st) {
        std::lock_guard lock(m_);
        std::erase_if(by_wd_, [&](const Watcher& w) { return w.state == &st; });
        for (int wd : st.wds) {
            // Several watches of one folder share its descriptor; the last one removes it.
            const auto [first, last] = watchers_of(wd);
            if (first == last) ::inotify_rm_watch(fd_, wd);
        }
        st.wds.clear();
    }

private:
    void on_readable() {
        // The names each watch descriptor reported ("" for the folder itself), each once.
        std::unordered_map<int, std::set<std::string>> changed;
        std::set<int> gone;
        bool overflow = false;
        alignas(inotify_event) char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if (ev->mask & IN_Q_OVERFLOW) overflow = true;
                else if (ev->mask & kMask) changed[ev->wd].insert(ev->len ? std::string(ev->name) : std::string());
                if (ev->mask & IN_IGNORED) gone.insert(ev->wd);
                p += sizeof(inotify_event) + ev->len;
            }
        }
        std::vector<std::pair<std::shared_ptr<DirectoryWatch::State>, const std::set<std::string>*>> candidates;
        {
            std::lock_guard lock(m_);
            if (overflow) {
                std::set<const DirectoryWatch::State*> all;
                for (const Watcher& w : by_wd_)
                    if (all.insert(w.state).second) candidates.emplace_back(w.state->shared_from_this(), nullptr);
            } else {
                for (auto& [wd, names] : changed) {
                    const auto [first, last] = watchers_of(wd);
                    for (auto w = first; w != last; ++w) candidates.emplace_back(w->state->shared_from_this(), &names);
                }
            }
            for (int wd : gone) {
                const auto [first, last] = watchers_of(wd);
                for (auto w = first; w != last; ++w) std::erase(w->state->wds, wd);
                by_wd_.erase(first, last);
            }
        }
        // A watch of many folders is told once, however many of them changed.
        std::vector<std::shared_ptr<DirectoryWatch::State>> notify;
        std::unordered_set<const DirectoryWatch::State*> told;
        for (auto& [st, names] : candidates) {
            if (told.count(st.get())) continue;
            bool counts = !names || !st->counts;
            if (!counts)
                for (const std::string& name : *names)
                    if (name.empty() || st->counts(name)) {
                        counts = true;
                        break;
                    }
            if (counts) {
                told.insert(st.get());
                notify.push_back(st);
            }
        }
        for (auto& st : notify) st->queue->async([st] { st->deliver(); });
    }

    // A watch of one folder, by the kernel's number for the folder.
    struct Watcher {
        int wd;
        DirectoryWatch::State* state;  // in by_wd_ from its first folder added until it is removed
    };
    // The watches of the folder, next to each other in by_wd_, in the order they came.
    std::pair<std::vector<Watcher>::iterator, std::vector<Watcher>::iterator> watchers_of(int wd) {
        const auto first = std::lower_bound(by_wd_.begin(), by_wd_.end(), wd,
                                            [](const Watcher& w, int n) { return w.wd < n; });
        auto last = first;
        while (last != by_wd_.end() && last->wd == wd) ++last;
        return {first, last};
    }

    std::mutex m_;
    int fd_ = -1;
    // In order of folder. One watch may cover thousands of folders: a flat list
    // costs a few bytes a folder where a map of lists cost a hundred.
    std::vector<Watcher> by_wd_;
};

}  // namespace

void set_descriptor_folder_for_tests(std::string folder) {
    std::lock_guard lock(descriptor_folder_mutex());
    descriptor_folder_slot() = std::move(folder);
}

std::unique_ptr<DirectoryWatch> DirectoryWatch::watch(const std::string& path, QueuePtr queue,
                                                      Handler handler, std::error_code* error, NameFilter counts) {
    return watch(std::vector<std::string>{path}, std::move(queue), std::move(handler), error, std::move(counts));
}

std::unique_ptr<DirectoryWatch> DirectoryWatch::watch(const std::vector<std::string>& paths, QueuePtr queue,
                                                      Handler handler, std::error_code* error, NameFilter counts) {
    auto st = std::make_shared<State>();
    st->queue = queue ? std::move(queue) : main_queue();
    st->handler = std::move(handler);
    st->counts = std::move(counts);
    std::error_code first;
    const std::string* watched = nullptr;
    std::size_t folders = 0;
    if (paths.size() > 1) Hub::instance().reserve(*st, paths.size());
    for (const std::string& path : paths) {
        std::error_code ec = path.empty() ? std::make_error_code(std::errc::no_such_file_or_directory)
                                          : Hub::instance().add(path, *st);
        if (ec) {
            if (!first) first = ec;
            continue;
        }
        if (!watched) watched = &path;
        ++folders;
    }
    if (!watched && !first) first = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) *error = watched ? std::error_code() : first;
    if (!watched) return nullptr;
    return std::unique_ptr<DirectoryWatch>(new DirectoryWatch(*watched, folders, std::move(st)));
}

DirectoryWatch::~DirectoryWatch() { cancel(); }

void DirectoryWatch::cancel() {
    Handler dropped;
    {
        std::lock_guard lock(state_->m);
        if (state_->cancelled) return;
        state_->cancelled = true;
        dropped = std::move(state_->handler);
    }
    Hub::instance().remove(*state_);
}

bool DirectoryWatch::is_cancelled() const {
    std::lock_guard lock(state_->m);
    return state_->cancelled;
}

}  // namespace platform::dispatch
