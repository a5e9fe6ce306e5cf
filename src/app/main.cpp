#include <QApplication>
#include <cstdio>

#include "app/zentapp.h"
#include "framework/promptbox.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zent"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QStringList args = QApplication::arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(zent::ui::UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (args.contains(QStringLiteral("--version"))) {
        std::fputs(zent::ui::VersionText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (args.size() > 1 || (!args.isEmpty() && args.front().startsWith(QStringLiteral("--")))) {
        std::fputs(("zent: " + QStringLiteral("one FILE at most\n") + zent::ui::UsageText()).toLocal8Bit().constData(),
                   stderr);
        return 1;
    }
    zent::ui::InstallMessageBoxPrompt();
    zent::ui::CZentApp app;
    if (!app.InitInstance(args)) return app.ExitCode();
    const int rc = QApplication::exec();
    app.ExitInstance();
    return rc;
}
