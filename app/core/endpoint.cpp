#include "core/endpoint.h"

namespace velmora {

namespace {
QString stringAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
}
} // namespace

Endpoint::Endpoint(QString tag, Json outbound)
    : m_tag(std::move(tag))
    , m_outbound(std::move(outbound))
{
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
    const auto port = it->get<long long>();
    return port >= 0 && port <= 65535 ? int(port) : 443;
}

} // namespace velmora
