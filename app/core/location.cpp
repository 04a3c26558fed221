/*
 * Builds location entries, cleaning their display names on the way in, and turns country codes
 * into the flags shown in labels.
 */
#include "core/location.h"

namespace velmora {

Location::Location(QString id_, QString name_, QString countryCode_, QList<Endpoint> endpoints_, bool preferred_)
    : id(std::move(id_))
    , name(withoutControlCharacters(std::move(name_)))
    , countryCode(std::move(countryCode_))
    , endpoints(std::move(endpoints_))
    , preferred(preferred_)
{
}

QString Location::flagForCountry(const QString &countryCode)
{
    if (countryCode.size() != 2)
        return QStringLiteral("🌐");
    QString flag;
    for (const QChar c : countryCode) {
        // Maps 'A' (65) to U+1F1E6, so "CN" becomes U+1F1E8 U+1F1F3. Only length is checked above;
        // letters must already be upper-case.
        const char32_t symbol = char32_t(c.unicode()) + 127397;
        flag += QString::fromUcs4(&symbol, 1);
    }
    return flag;
}

QString selectionLabel(const Location *selected)
{
    if (!selected)
        return QStringLiteral("⚡ Smart Location");
    return selected->flag() + QLatin1Char(' ') + selected->name;
}

} // namespace velmora
