#pragma once

#include "core/endpoint.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// How one latency measurement of a location ended: its milliseconds, or why there are none.
struct Latency {
    enum class Outcome {
        Answered,    // the server answered on its own transport: `ms` is the round trip
        Refused,     // the port is closed (TCP reset, or ICMP port unreachable for UDP)
        TimedOut,    // nothing came back within the limit
        Unreachable, // no route, host unreachable, the name not resolved, or no usable port
        NoAnswer,    // nothing came back from a server that keeps quiet to strangers by design
    };
    Outcome outcome = Outcome::TimedOut;
    qint64 ms = 0; // Answered only: name lookup included

    static Latency answered(qint64 ms) { return {Outcome::Answered, ms}; }
    static Latency failed(Outcome outcome) { return {outcome, 0}; }
    bool operator==(const Latency &) const = default;
};

// A server location the user can pick: the endpoints that share one server host.
// Replaced, never edited, when the catalogue changes; only `latency` is written
// into the existing object by the latency measurement.
struct Location {
    QString id;          // the shared server host; empty for endpoints without one
    QString name;        // display name, without control characters (withoutControlCharacters)
    QString countryCode; // two upper-case letters, or empty
    QList<Endpoint> endpoints;
    bool preferred = false;
    std::optional<Latency> latency; // none: not measured yet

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
