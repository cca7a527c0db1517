// NSWorkspace: opening web addresses and files with the desktop's handlers, through xdg-open.
//
// The work is done by a launcher behind an interface: the real one runs xdg-open (or a named
// program) with an argument vector, never a shell; tests install a RecordingLauncher, which
// only notes what it was asked to open and answers as told.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/runtime/object.h"

namespace platform::services {

class WorkspaceLauncher {
public:
    // Told, from any thread, once the handler has ended: whether it opened what it was given,
    // and when not, why not (for a person: "it does not exist").
    using Done = std::function<void(bool opened, const std::string& why_not)>;
    virtual ~WorkspaceLauncher() = default;
    // Opens a URL with the desktop's handler for it; true when a handler took it (or was
    // started to take it).
    virtual bool open_url(const std::string& url) = 0;
    // Opens a file or folder with the program `application` (an executable name or path), or
    // with the desktop's handler when `application` is empty; `done`, when given, is told of
    // the outcome.
    virtual bool open_file(const std::string& path, const std::string& application, Done done = {}) = 0;
};

// Runs xdg-open URL / xdg-open PATH / APPLICATION PATH without waiting for it: true when the
// handler was there to start. A handler that then fails says why in the system log.
class XdgLauncher final : public WorkspaceLauncher {
public:
    bool open_url(const std::string& url) override;
    bool open_file(const std::string& path, const std::string& application, Done done = {}) override;
};

// Records every request and answers `answer`, telling `done` at once (with `why_not` when
// the answer is no).
class RecordingLauncher final : public WorkspaceLauncher {
public:
    struct Request {
        std::string kind;  // "url" or "file"
        std::string target;
        std::string application;
    };
    bool answer = true;
    std::string why_not = "the test said no";

    bool open_url(const std::string& url) override;
    bool open_file(const std::string& path, const std::string& application, Done done = {}) override;
    std::vector<Request> requests() const;

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

class NSWorkspace : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    static std::shared_ptr<NSWorkspace> sharedWorkspace();

    // Replaces the shared workspace's launcher (nullptr: back to xdg-open); answers the one it
    // had. For tests.
    static std::shared_ptr<WorkspaceLauncher> set_launcher(std::shared_ptr<WorkspaceLauncher> launcher);

    // Opens an absolute URL; a URL without a scheme (or no URL) opens nothing and answers false.
    bool openURL(const platform::URLPtr& url);
    // Opens a file or folder with the application named. Applications named by the original
    // desktop's conventions ("Finder", the file browser) mean the desktop's own handler; a
    // name that is neither that nor an executable opens nothing, answers false and says why in
    // the system log. An empty name or nil means the desktop's handler.
    bool openFile_withApplication(const std::string& path, const std::string& application);
    // The same, telling `done` on the main queue, once, whether the file was opened and when
    // not why not: the program named is not there, or the handler could not open it.
    bool openFile_withApplication(const std::string& path, const std::string& application,
                                  std::function<void(bool opened, const std::string& why_not)> done);
    bool openFile(const std::string& path) { return openFile_withApplication(path, ""); }

    NSWorkspace() = default;

private:
    std::shared_ptr<WorkspaceLauncher> launcher() const;
};

}  // namespace platform::services
