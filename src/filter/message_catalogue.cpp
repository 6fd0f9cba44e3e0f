#include "filter/message_catalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

void print_raw_message(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void install_message_catalogue(QCoreApplication&) {
    // Never destroyed: the catalogue serves until the process ends.
    auto* translator = new QTranslator();

    // Taken as it is: no trimming and no removal of a trailing separator.
    const QString installation = QString::fromLocal8Bit(std::getenv("MORVIKDIR"));
    if (installation.isEmpty()) {
        print_raw_message(
            QStringLiteral("Fatal Error: please setup MORVIKDIR environment variable.\n"));
        std::exit(1);
    }

    const QString locale_path = installation + QDir::separator() + QLatin1String("lib") +
                                QDir::separator() + QLatin1String("locale");
    const QFileInfo locale_directory(locale_path);
    if (!locale_directory.isDir()) {
        print_raw_message(QStringLiteral("Fatal Error: directory doesn't exist '%1'\n")
                              .arg(locale_directory.filePath()));
        std::exit(1);
    }

    const QString catalogue = QLatin1String("markmend_") + QLocale::system().name();
    if (translator->load(catalogue, locale_directory.filePath(), QString(), QString())) {
        QCoreApplication::installTranslator(translator);
    }
}
