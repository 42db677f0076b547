#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <memory>

class QApplication;
class QSplashScreen;

// The program's start: display defaults, identity and theme, the splash with
// its loading messages, then the main window and the event loop.
class StartUp {
public:
    // Shown one after another on the splash, 0.35 s each.
    static const QStringList LOADING_MESSAGES;

    // Linux only, before the application object exists: an unset DISPLAY
    // becomes ":0" and an unset QT_QPA_PLATFORM "xcb" (so the program still
    // finds the desktop when started through sudo). Set values are kept.
    static void _fix_sudo_display();

    // The splash for the "splash.png" resource, or none when it cannot be
    // made (the reason goes to standard output and start-up continues).
    static std::unique_ptr<QSplashScreen> create_splash();
    // The splash picture: the file scaled into 800 x 600, or a plain dark
    // 800 x 600 when it is missing or unreadable, with the names painted on.
    static QPixmap _splash_pixmap(const QString &path);

    // Identity, theme, splash, main window, event loop; returns the loop's
    // code. Jobs still running when the window closes finish first.
    static int run(QApplication &app);
};
