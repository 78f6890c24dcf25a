#pragma once

#include <QFile>
#include <QList>
#include <QString>

// Homes that will not do for TARNWICK_HOME, made in root, each with the line
// the program and the run command refuse it with.
struct UnfitHome {
    const char* name;
    QString home;
    QString line;
};

inline QList<UnfitHome> unfitHomes(const QString& root)
{
    const QString file = root + QStringLiteral("/a file");
    QFile(file).open(QIODevice::WriteOnly);
    // Root reads every folder whatever its mode: a link that leads to itself
    // is what cannot be read for anyone.
    const QString loop = root + QStringLiteral("/loop");
    QFile::link(loop, loop);
    const QString missing = QStringLiteral("Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹不存在：%1\n");
    QList<UnfitHome> homes {
        {"not there", root + QStringLiteral("/no such home"), missing},
        {"below a file", file + QStringLiteral("/home"), missing},
        {"a file", file, QStringLiteral("Tarnwick 没有启动：TARNWICK_HOME 指向的不是文件夹：%1\n")},
        {"a link that leads to itself", loop,
         QStringLiteral("Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹无法读取：%1\n")},
    };
    for (UnfitHome& unfit : homes)
        unfit.line = unfit.line.arg(unfit.home);
    return homes;
}
