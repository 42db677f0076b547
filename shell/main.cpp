#include "start_up.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    StartUp::_fix_sudo_display();
    // No AA_EnableHighDpiScaling / AA_UseHighDpiPixmaps: Qt 6 always scales
    // for high DPI and keeps those attributes only as deprecated no-ops.
    QApplication app(argc, argv);
    return StartUp::run(app);
}
