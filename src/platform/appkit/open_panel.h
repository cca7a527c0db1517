// The open panel: a file chooser run as an application-modal session and shown by the
// presenter (presenter.h). What comes back is checked against the panel's settings, so a
// caller never receives a folder where it asked for files, a file of a type it did not allow,
// several paths where it allowed one, or a path that does not exist.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/foundation/url.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSOpenPanel : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSOpenPanel() = default;
    // A new panel each time.
    static std::shared_ptr<NSOpenPanel> openPanel();

    bool canChooseFiles() const { return can_choose_files_; }
    void setCanChooseFiles(bool can) { can_choose_files_ = can; }
    bool canChooseDirectories() const { return can_choose_directories_; }
    void setCanChooseDirectories(bool can) { can_choose_directories_ = can; }
    bool allowsMultipleSelection() const { return allows_multiple_; }
    void setAllowsMultipleSelection(bool allows) { allows_multiple_ = allows; }
    // File name extensions (with or without the dot, in any case); nil means every type.
    // Folders are not filtered by type.
    std::optional<std::vector<std::string>> allowedFileTypes() const { return allowed_types_; }
    void setAllowedFileTypes(const std::optional<std::vector<std::string>>& types);

    // Shows the panel and waits in a modal session: NSModalResponseOK (1) when something was
    // chosen, NSModalResponseCancel (0) otherwise, also for an answer that breaks the panel's
    // settings (logged) and for a session ended another way.
    NSInteger runModal();
    // What the last run chose, as paths and as file URLs; empty unless it answered OK.
    const std::vector<std::string>& filenames() const { return filenames_; }
    std::vector<platform::URLPtr> URLs() const;
    // The first of URLs; null when there is none.
    platform::URLPtr URL() const;

private:
    bool can_choose_files_ = true;
    bool can_choose_directories_ = false;
    bool allows_multiple_ = false;
    std::optional<std::vector<std::string>> allowed_types_;
    std::vector<std::string> filenames_;

    // Why the answer does not fit the panel; empty when it does.
    std::string misfit(const std::vector<std::string>& paths) const;
};

}  // namespace platform::appkit
