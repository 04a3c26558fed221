#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <span>
#include <vector>

// The globe's arithmetic, free of any drawing: where a country is, how a point projects,
// which points are land, where a flight ends and where the label goes.
namespace velmora::ui::globe {

struct GeoPoint {
    double latitude = 0;  // degrees
    double longitude = 0; // degrees
    bool operator==(const GeoPoint &) const = default;
};

// The marker position of a known country code ("HK", "SG", "JP", "US", "FR"), else none.
std::optional<GeoPoint> countryCoordinates(const QString &code);
} // namespace velmora::ui::globe
