/*
 * Builds an Endpoint from a tag and a JSON outbound, and reads typed values back out of that JSON
 * on demand. The constructor establishes what the accessors depend on: the outbound is an object
 * and its tag matches the cleaned one. Fields that are absent or of the wrong type yield a default
 * instead of an exception.
 */
#include "core/endpoint.h"

#include <algorithm>

namespace velmora {

namespace {
QString stringAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
}
// Checking single UTF-16 units is enough: these characters each fit in one unit, and surrogate
// halves lie outside the ranges.
bool isUnsafe(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) // C0, DEL and C1 controls
           || c == 0x2028 || c == 0x2029           // line and paragraph separators
           || (c >= 0x202a && c <= 0x202e)         // bidi embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069);        // bidi isolates
}
} // namespace

QString withoutControlCharacters(QString text)
{
    // Most text is clean: it is returned as it came, without a copy.
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return isUnsafe(c.unicode()); });
    if (first == text.cend())
        return text;
    // Starts at the first hit, as everything before it has been checked. Replacement is one for
    // one, so length and positions stay the same.
    for (qsizetype i = first - text.cbegin(); i < text.size(); ++i)
        if (isUnsafe(text[i].unicode()))
            text[i] = QChar::ReplacementCharacter;
    return text;
}

Endpoint::Endpoint(QString tag, Json outbound)
    : m_tag(withoutControlCharacters(std::move(tag)))
    , m_outbound(std::move(outbound))
{
    // Must come before the tag is written: indexing an array or a string by key would throw.
    if (!m_outbound.is_object())
        m_outbound = Json::object();
    const std::string tagText = toStd(m_tag);
    const auto it = m_outbound.find("tag");
    if (it == m_outbound.end() || *it != tagText)
        m_outbound["tag"] = tagText;
}

QString Endpoint::type() const { return stringAt(m_outbound, "type"); }

QString Endpoint::server() const { return stringAt(m_outbound, "server"); }

int Endpoint::serverPort() const
{
    const auto it = m_outbound.find("server_port");
    if (it == m_outbound.end() || !it->is_number_integer())
        return 443;
    // Read wide and checked before narrowing, so 70000 gives 443 instead of a wrapped port; 0 is
    // kept.
    const auto port = it->get<long long>();
    return port >= 0 && port <= 65535 ? int(port) : 443;
}

} // namespace velmora
