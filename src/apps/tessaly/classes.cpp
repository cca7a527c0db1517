/*
 * Calls the runtime_class() of the application's classes for its side effect alone: the first call
 * builds the class in a function-local static, so a later call only returns it. The editor, its
 * layout and its text fields come in through register_editor_classes().
 */
#include "tessaly/classes.h"

#include "tessaly/app_delegate.h"
#include "tessaly/controllers/edit_controller.h"
#include "tessaly/controllers/window_controller.h"
#include "tessaly/layouts/window_layout.h"
#include "tessaly/platform/folder_watcher.h"
#include "tessaly/transformers/boolean_value_transformer.h"
#include "tessaly/transformers/date_value_transformer.h"
#include "tessaly/unholy/flipped_ns_view.h"

namespace tessaly {

void register_classes() {
    // Each runtime_class() defines its class once.
    FlippedNSView::runtime_class();
    WindowLayout::runtime_class();
    WindowController::runtime_class();
    register_editor_classes();
    AppDelegate::runtime_class();
    FolderWatcher::runtime_class();
    DateValueTransformer::runtime_class();
    BooleanValueTransformer::runtime_class();
}

}  // namespace tessaly
