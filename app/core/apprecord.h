#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// One installed application, as the platform lists it for split tunnelling.
struct AppRecord {
    QString package;   // the identifier split tunnelling stores
    QString name;      // what the user reads
    QByteArray icon;   // an encoded image (PNG, SVG, …); empty when there is none
    bool system = false; // part of the operating system or desktop rather than an installed app

    friend bool operator==(const AppRecord &, const AppRecord &) = default;
};

using AppRecords = QList<AppRecord>;

// What the tunnel can recognise of one application chosen for split tunnelling: the programs
// its connections come from. Empty when the identifier names no application, or none whose
// program can be found.
struct AppExecutables {
    QString id;        // the identifier split tunnelling stores
    // Absolute paths of the program as the system reports a running process's executable
    // (links resolved), and the path it was found under when that differs.
    QStringList paths;
    // Program file names, where the program started is a wrapper that runs another one and
    // only its name can be told (a script, a shell command, a sandbox launcher).
    QStringList names;

    bool resolved() const { return !paths.isEmpty() || !names.isEmpty(); }
    friend bool operator==(const AppExecutables &, const AppExecutables &) = default;
};

} // namespace velmora
