#include "start_up.h"

#include "app_identity.h"
#include "dark_style.h"
#include "main_window.h"
#include "resource_path.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QSplashScreen>
#include <QThread>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {
const QSize SPLASH_SIZE(800, 600);
const QColor SPLASH_BACKGROUND(20, 20, 20);
const QColor SPLASH_MESSAGE_COLOUR(200, 200, 200);
constexpr int LOADING_MESSAGE_MS = 350;

QPixmap plain_splash()
{
    QPixmap pixmap(SPLASH_SIZE);
    pixmap.fill(SPLASH_BACKGROUND);
    return pixmap;
}
} // namespace

const QStringList StartUp::LOADING_MESSAGES = {
    QStringLiteral("Initializing steganography engine…"),
    QStringLiteral("Loading cryptographic routines…"),
    QStringLiteral("Preparing pixel manipulation…"),
    QStringLiteral("Checking audio codecs…"),
    QStringLiteral("Almost ready…"),
};

void StartUp::_fix_sudo_display()
{
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("DISPLAY", ":0");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
#endif
}

QPixmap StartUp::_splash_pixmap(const QString &path)
{
    QPixmap pixmap;
    if (QFileInfo::exists(path)) {
        pixmap.load(path);
        if (pixmap.isNull())
            pixmap = plain_splash();
        else if (pixmap.size() != SPLASH_SIZE)
            pixmap = pixmap.scaled(SPLASH_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        pixmap = plain_splash();
    }

    QPainter painter;
    if (!painter.begin(&pixmap))
        throw std::runtime_error("cannot paint on the splash picture");
    const int w = pixmap.width();
    const int h = pixmap.height();
    painter.setPen(QColor(255, 255, 255));
    painter.setFont(QFont(QStringLiteral("Courier"), 38, QFont::Bold));
    painter.drawText(QRect(QPoint(0, 40), QPoint(w - 1, 100)), Qt::AlignCenter, APP_NAME);
    painter.setFont(QFont(QStringLiteral("Courier"), 14, QFont::Bold));
    painter.drawText(QRect(QPoint(0, h - 100), QPoint(w - 1, h - 50)), Qt::AlignCenter, ORG_NAME);
    painter.end();
    return pixmap;
}

std::unique_ptr<QSplashScreen> StartUp::create_splash()
{
    try {
        const QPixmap pixmap = _splash_pixmap(ResourcePath::_resource_path(QStringLiteral("splash.png")));
        return std::make_unique<QSplashScreen>(pixmap, Qt::WindowStaysOnTopHint);
    } catch (const std::exception &e) {
        std::printf("Splash error: %s\n", e.what());
        std::fflush(stdout);
    }
    return nullptr;
}

int StartUp::run(QApplication &app)
{
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    app.setStyleSheet(DARK_STYLE);
    const QString icon = ResourcePath::_resource_path(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));

    std::unique_ptr<QSplashScreen> splash = create_splash();
    if (splash) {
        splash->show();
        QApplication::processEvents();
    }
    for (const QString &message : LOADING_MESSAGES) {
        if (splash) {
            splash->showMessage(QString(10, u'\n') + message, Qt::AlignBottom | Qt::AlignHCenter,
                                SPLASH_MESSAGE_COLOUR);
            QApplication::processEvents();
        }
        QThread::msleep(LOADING_MESSAGE_MS);
    }

    // Declared after the splash so it is destroyed first; its tabs wait for
    // their running jobs, so no output is left half-written at exit.
    MainWindow window;
    window.show();
    if (splash)
        splash->finish(&window);
    return app.exec();
}
