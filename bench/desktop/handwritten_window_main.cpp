// The fair baseline of the desktop benchmark: the status window as a programmer would write it
// by hand with Qt Widgets and no layers of ours. The same 691 x 428 content under the same menu
// bar, the notes with their two links, a table of the three columns filled from the same
// records read with libplist's C API, the date column formatted by ICU in the user's locale,
// and the "+", "-", padlock and "Update Now" controls.
#include <dirent.h>
#include <plist/plist.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "first_paint.h"

namespace {

// One table row, ready for display: last_success is already formatted text, so it can't serve to
// order rows by time.
struct Company {
    QString apple_id, sold_to, last_success;
};

// Gives an empty string for a null dictionary, a missing key or a node of another type, so callers
// can pass the result of a lookup without testing it.
std::string string_at(plist_t dict, const char* key) {
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING) return "";
    char* value = nullptr;
    // libplist allocates this copy for the caller, which is why it is freed below once the
    // std::string has its own.
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    std::free(value);
    return out;
}

// "2026-12-12 23:00:00 +0100" -> the medium date and time of the user's locale.
QString format_stamp(UDateFormat* format, const std::string& stamp) {
    std::tm tm{};
    const char* end = strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S %z", &tm);
    // A stamp that doesn't parse, such as the empty string of a record without one, leaves the
    // cell blank.
    if (!end) return {};
    // Read before timegm, which normalizes tm and may overwrite the offset. In the example above
    // timegm takes the fields as 23:00 UTC; subtracting the 3600 seconds of +0100 gives the true
    // instant, 22:00 UTC. ICU counts in milliseconds, hence the factor.
    const long offset = tm.tm_gmtoff;
    const double millis = (static_cast<double>(timegm(&tm)) - offset) * 1000.0;
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = udat_format(format, millis, buffer, 128, nullptr, &status);
    // A text longer than the buffer is reported as a failure too, so a cut-off date is never
    // shown.
    if (U_FAILURE(status)) return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

std::vector<Company> read_companies() {
    const char* root = std::getenv("TESSALY_ROOT");
    // Without TESSALY_ROOT the prefix is empty and the path starts at the file system's root.
    const std::string folder = std::string(root ? root : "") + "/Library/Application Support/Tessaly/companies";
    UErrorCode status = U_ZERO_ERROR;
    // One formatter serves all records, since opening one loads locale data. The null locale and
    // null time zone select the defaults of the process. If opening fails, the rows are still
    // read, with an empty date column.
    UDateFormat* format = udat_open(UDAT_MEDIUM, UDAT_MEDIUM, nullptr, nullptr, -1, nullptr, -1, &status);
    std::vector<Company> out;
    // A folder that can't be opened gives an empty list, and the window then shows an empty table.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // Skips "." and ".." along with hidden entries.
            if (entry->d_name[0] == '.') continue;
            const std::string name = entry->d_name;
            // The folder's name is also the file's: an entry abc is read from abc/abc.plist.
            std::ifstream file(folder + "/" + name + "/" + name + ".plist", std::ios::binary);
            const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            plist_t record = nullptr;
            plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &record);
            // record starts as null and stays so when the file is missing or can't be parsed; such
            // an entry is left out of the table.
            if (!record) continue;
            // Borrowed from record, so it isn't freed by itself and must not be used after
            // plist_free(record). It is null when the key is absent, which string_at accepts.
            plist_t diagnostics = plist_dict_get_item(record, "Diagnostics");
            out.push_back({QString::fromStdString(string_at(record, "AppleID")),
                           QString::fromStdString(string_at(record, "SoldTo")),
                           U_SUCCESS(status) ? format_stamp(format, string_at(diagnostics, "LastSuccess")) : QString()});
            plist_free(record);
        }
        closedir(dir);
    }
    if (U_SUCCESS(status)) udat_close(format);
    // readdir promises no order, so the rows are sorted here. The comparison is by text, not by
    // number: "10" comes before "9".
    std::sort(out.begin(), out.end(), [](const Company& a, const Company& b) { return a.sold_to < b.sold_to; });
    return out;
}

// A flat, read-only table over rows that are fixed at construction; as they never change, the
// model has no change signals to send.
class CompanyModel final : public QAbstractTableModel {
public:
    explicit CompanyModel(std::vector<Company> rows) : rows_(std::move(rows)) {}
    // Only the invisible root has children. A valid parent is a cell, and answering 0 for it keeps
    // the table from looking like a tree.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        // An empty variant for the other roles leaves fonts, colours and alignment to the view's
        // defaults.
        if (role != Qt::DisplayRole) return {};
        const Company& c = rows_[static_cast<std::size_t>(index.row())];
        // The order of the columns here must match titles in headerData and the count of 3 in
        // columnCount.
        return index.column() == 0 ? c.apple_id : index.column() == 1 ? c.sold_to : c.last_success;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* titles[] = {"GSX Apple ID", "Sold-To", "Last Successful Run"};
        return QString(titles[section]);
    }

private:
    std::vector<Company> rows_;
};

// Takes pairs of title and shortcut. An empty title stands for a separator and an empty shortcut
// for none, so {"", ""} draws a line and {"Zoom", ""} a plain item.
void add_items(QMenu* menu, std::initializer_list<std::pair<const char*, const char*>> items) {
    for (const auto& [title, key] : items) {
        if (!*title) {
            menu->addSeparator();
            continue;
        }
        // The titles carry their ellipsis as UTF-8 bytes, hence fromUtf8.
        QAction* action = menu->addAction(QString::fromUtf8(title));
        if (*key) action->setShortcut(QKeySequence(QString::fromUtf8(key)));
    }
}

// The actions are connected to nothing; the menus are there for the cost of building and painting
// them.
void build_menus(QMenuBar* bar) {
    add_items(bar->addMenu("Tessaly"), {{"About Tessaly", ""}, {"", ""}, {"Preferences", "Ctrl+,"},
                                        {"Check for updates\xE2\x80\xA6", ""}, {"", ""}, {"Uninstall\xE2\x80\xA6", ""},
                                        {"Services", ""}, {"", ""}, {"Hide Tessaly", "Ctrl+H"},
                                        {"Hide Others", "Ctrl+Alt+H"}, {"Show All", ""}, {"", ""},
                                        {"Quit Tessaly", "Ctrl+Q"}});
    add_items(bar->addMenu("File"), {{"New", "Ctrl+N"}, {"Open\xE2\x80\xA6", "Ctrl+O"}, {"", ""}, {"Close", "Ctrl+W"},
                                     {"Save\xE2\x80\xA6", "Ctrl+S"}, {"Revert to Saved", ""}});
    // Kept in a variable because the three submenus below are added to it.
    QMenu* edit = bar->addMenu("Edit");
    add_items(edit, {{"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Shift+Z"}, {"", ""}, {"Cut", "Ctrl+X"}, {"Copy", "Ctrl+C"},
                     {"Paste", "Ctrl+V"}, {"Paste and Match Style", "Ctrl+Alt+V"}, {"Delete", ""},
                     {"Select All", "Ctrl+A"}, {"", ""}});
    add_items(edit->addMenu("Find"), {{"Find...", "Ctrl+F"}, {"Find Next", "Ctrl+G"}, {"Find Previous", "Ctrl+Shift+G"},
                                      {"Use Selection for Find", "Ctrl+E"}, {"Jump to Selection", "Ctrl+J"}});
    add_items(edit->addMenu("Spelling and Grammar"),
              {{"Show Spelling and Grammar", "Ctrl+:"}, {"Check Document Now", "Ctrl+;"}, {"", ""},
               {"Check Spelling While Typing", ""}, {"Check Grammar With Spelling", ""},
               {"Correct Spelling Automatically", ""}});
    add_items(edit->addMenu("Speech"), {{"Start Speaking", ""}, {"Stop Speaking", ""}});
    add_items(bar->addMenu("View"), {{"Show Toolbar", "Ctrl+Alt+T"}, {"Customize Toolbar\xE2\x80\xA6", ""}});
    add_items(bar->addMenu("Window"), {{"Minimize", "Ctrl+M"}, {"Zoom", ""}, {"", ""}, {"View Logs", "Ctrl+L"},
                                       {"", ""}, {"Bring All To Front", ""}});
    add_items(bar->addMenu("Help"), {{"Tessaly Help", "Ctrl+?"}});
}

const char* kNotes =
    "<p>Track AppleCare Warranty Expirations with Korvane Monitoring.</p>"
    "<p>The Tessaly sends updated information to your Korvane Monitoring dashboard.</p>"
    "<p>&nbsp;&bull; This tool will run hourly in the background. This applicaton may be quit once configured.<br>"
    "&nbsp;&bull; Setup instructions at <a href=\"https://www.korvanemonitoring.com/tessaly-tool/\">"
    "https://www.korvanemonitoring.com/tessaly-tool/</a>.<br>"
    "&nbsp;&bull; Test GSX white listing by clicking: <a href=\"https://gsxapi.apple.com/\">https://gsxapi.apple.com/</a><br>"
    "&nbsp;&nbsp;&nbsp;&nbsp;If the web browser times out, the IP address many not be whitelisted.</p>";

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Needs app, and comes before the window is shown so that its first paint can't be missed.
    bench::report_first_paint();

    QMainWindow window;
    window.setWindowTitle("Tessaly Tool");
    build_menus(window.menuBar());
    auto* content = new QWidget;
    // The window takes ownership of content, and the widgets created with content as parent are
    // deleted with it; that is why they are made with new and not deleted here.
    window.setCentralWidget(content);
    content->setFixedSize(691, 428);

    auto* notes = new QTextBrowser(content);
    notes->setGeometry(20, 20, 651, 140);
    notes->setFrameShape(QFrame::NoFrame);
    // Lets the window's background show through behind the text.
    notes->viewport()->setAutoFillBackground(false);
    // A clicked link opens in the user's browser; otherwise the widget would try to load the
    // address itself.
    notes->setOpenExternalLinks(true);
    notes->setHtml(kNotes);

    auto* table = new QTableView(content);
    table->setGeometry(20, 160, 650, 185);
    // The records are read, formatted and sorted here, before the window is shown, so this work is
    // part of the time to the first paint.
    table->setModel(new CompanyModel(read_companies()));
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
    table->setColumnWidth(0, 260);
    table->setColumnWidth(1, 90);
    // The first two columns take 260 + 90 = 350 of the table's 650 pixels, and the date column
    // fills what is left.
    table->horizontalHeader()->setStretchLastSection(true);

    (new QPushButton("+", content))->setGeometry(20, 350, 22, 22);
    auto* remove = new QPushButton("-", content);
    remove->setGeometry(45, 350, 22, 22);
    remove->setEnabled(false);
    auto* padlock = new QToolButton(content);
    padlock->setGeometry(10, 383, 300, 35);
    padlock->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    padlock->setIcon(app.style()->standardIcon(QStyle::SP_DialogNoButton));
    padlock->setText("Click the lock to make changes.");
    padlock->setAutoRaise(true);
    (new QPushButton("Update Now", content))->setGeometry(571, 393, 110, 25);

    // Painting happens once exec runs the event loop; the filter installed above then ends the
    // process from inside it.
    window.show();
    return QApplication::exec();
}
