/*
 * Turns a panel's settings into a request for the presenter, waits in an application dialog
 * session for the reply, and keeps the chosen paths only once they pass a check. Settings are read
 * when runModal starts, so they must be set before it. Each run clears the previous result first
 * and stores a new one only when it succeeds. URLs and URL are worked out from those stored paths
 * on each call.
 */
#include "platform/appkit/open_panel.h"

#include <algorithm>
#include <cctype>

#include "platform/appkit/application.h"
#include "platform/services/log.h"
#include "platform/foundation/files.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using namespace platform::services;

namespace {

// Folds case byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// the negative values a plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

const runtime::Class& NSOpenPanel::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<NSOpenPanel>("NSOpenPanel", runtime::Object::runtime_class())
            .class_method("openPanel", [](const runtime::Class&) { return openPanel(); })
            .property("canChooseFiles", &NSOpenPanel::canChooseFiles, &NSOpenPanel::setCanChooseFiles)
            .property("canChooseDirectories", &NSOpenPanel::canChooseDirectories, &NSOpenPanel::setCanChooseDirectories)
            .property("allowsMultipleSelection", &NSOpenPanel::allowsMultipleSelection,
                      &NSOpenPanel::setAllowsMultipleSelection)
            .property("allowedFileTypes", &NSOpenPanel::allowedFileTypes, &NSOpenPanel::setAllowedFileTypes)
            .method("runModal", &NSOpenPanel::runModal)
            .method("filenames", &NSOpenPanel::filenames)
            .method("URLs", [](NSOpenPanel& panel) {
                Value out = Value::array();
                for (const auto& url : panel.URLs()) out.push(Value(std::const_pointer_cast<platform::URL>(url)));
                return out;
            })
            .method("URL", [](NSOpenPanel& panel) {
                auto url = panel.URL();
                return url ? Value(std::const_pointer_cast<platform::URL>(url)) : Value();
            })
            .build();
    return cls;
}

std::shared_ptr<NSOpenPanel> NSOpenPanel::openPanel() { return std::make_shared<NSOpenPanel>(); }

void NSOpenPanel::setAllowedFileTypes(const std::optional<std::vector<std::string>>& types) {
    if (!types) {
        allowed_types_.reset();
        return;
    }
    std::vector<std::string> normal;
    for (std::string type : *types) {
        // One leading dot is dropped, so ".PNG" is stored as "png", while "" and "." leave nothing
        // and are skipped. If no entry survives, the list is set but empty, which misfit treats as
        // no filter.
        if (!type.empty() && type[0] == '.') type.erase(0, 1);
        if (!type.empty()) normal.push_back(lower(type));
    }
    allowed_types_ = std::move(normal);
}

// Tests the count before the single paths and stops at the first misfit, so one bad path rejects
// the whole answer.
std::string NSOpenPanel::misfit(const std::vector<std::string>& paths) const {
    if (paths.empty()) return "nothing was chosen";
    if (paths.size() > 1 && !allows_multiple_) return std::to_string(paths.size()) + " items were chosen where one is allowed";
    for (const auto& path : paths) {
        if (path.empty() || path[0] != '/') return "\"" + path + "\" is not an absolute path";
        if (!files::exists(path)) return "\"" + path + "\" does not exist";
        if (files::is_directory(path)) {
            if (!can_choose_directories_) return "\"" + path + "\" is a folder";
            continue;
        }
        if (!can_choose_files_) return "\"" + path + "\" is a file";
        if (allowed_types_ && !allowed_types_->empty()) {
            std::string type = lower(files::extension(path));
            if (std::find(allowed_types_->begin(), allowed_types_->end(), type) == allowed_types_->end())
                return "\"" + path + "\" is not of an allowed type";
        }
    }
    return "";
}

NSInteger NSOpenPanel::runModal() {
    filenames_.clear();
    OpenPanelRequest request;
    request.can_choose_files = can_choose_files_;
    request.can_choose_directories = can_choose_directories_;
    request.allows_multiple_selection = allows_multiple_;
    if (allowed_types_) request.allowed_file_types = *allowed_types_;
    request.window = NSWindow::keyWindow();
    // Shared with the callback instead of living on the stack, because a presenter may still
    // answer after the session ended another way and runModal has returned.
    auto chosen = std::make_shared<OpenPanelAnswer>();
    NSInteger code = NSApp()->run_dialog_session([&](DialogId id, std::function<void(NSInteger)> answer) {
        // The id is known only once the session hands it over, so it is filled in here, before the
        // presenter sees the request.
        request.id = id;
        presenter().show_open_panel(request, [chosen, answer](OpenPanelAnswer a) {
            *chosen = std::move(a);
            answer(chosen->ok ? NSModalResponseOK : NSModalResponseCancel);
        });
    });
    // Both tests are needed: a session ended from elsewhere with the OK code leaves chosen at its
    // default, where ok is false.
    if (code != NSModalResponseOK || !chosen->ok) return NSModalResponseCancel;
    if (std::string why = misfit(chosen->paths); !why.empty()) {
        NSLog("the open panel's answer does not fit it (" + why + "); taken as cancelled");
        return NSModalResponseCancel;
    }
    filenames_ = chosen->paths;
    return NSModalResponseOK;
}

std::vector<platform::URLPtr> NSOpenPanel::URLs() const {
    std::vector<platform::URLPtr> urls;
    for (const auto& path : filenames_)
        if (auto url = platform::URL::with_string("file://" + platform::percent_encode(path, "/-._~"))) urls.push_back(url);
    return urls;
}

platform::URLPtr NSOpenPanel::URL() const {
    auto urls = URLs();
    return urls.empty() ? nullptr : urls.front();
}

}  // namespace platform::appkit
