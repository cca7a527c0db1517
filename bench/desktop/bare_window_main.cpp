// The baseline of the desktop benchmark: a bare Qt program that reads every company once and
// shows an empty window as large as the status window's client area.
#include <QApplication>
#include <QWidget>

#include "first_paint.h"
#include "models/companies.h"

using models::Companies;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bench::report_first_paint();
    const auto companies = Companies().all();
    if (companies.empty()) return 1;
    QWidget window;
    window.resize(691, 447);
    window.show();
    return QApplication::exec();
}
