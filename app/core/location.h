#pragma once

#include "core/endpoint.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// A server location the user can pick: the endpoints that share one server host.
// Replaced, never edited, when the catalogue changes; only `latencyMs` is written
// into the existing object by the latency measurement.
struct Location {
    QString id;          // the shared server host; empty for endpoints without one
    QString name;        // display name, without control characters (withoutControlCharacters)
    QString countryCode; // two upper-case letters, or empty
    QList<Endpoint> endpoints;
    bool preferred = false;
    std::optional<qint64> latencyMs; // none: not measured; -1: failed; else TCP connect ms

    Location(QString id, QString name, QString countryCode, QList<Endpoint> endpoints, bool preferred);

    QString flag() const { return flagForCountry(countryCode); }

    // Regional-indicator flag for a two-letter code, else the globe.
    static QString flagForCountry(const QString &countryCode);
};

// Lists share Location objects, so a latency written into one shows everywhere it is listed.
using LocationPtr = std::shared_ptr<Location>;
using LocationList = QList<LocationPtr>;

// The home screen's selection label: flag, a space and the name; "⚡ Smart Location" without one.
QString selectionLabel(const Location *selected);

} // namespace velmora
