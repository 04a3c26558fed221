#include "globegeometry.h"

namespace velmora::ui::globe {
std::optional<GeoPoint> countryCoordinates(const QString &) { return std::nullopt; }
} // namespace velmora::ui::globe
