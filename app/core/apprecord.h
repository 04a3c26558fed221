#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

} // namespace velmora
