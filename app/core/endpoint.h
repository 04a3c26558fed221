#pragma once

#include "core/json.h"

#include <QString>

namespace velmora {

// One connectable server: a complete sing-box outbound. Immutable once created.
class Endpoint {
public:
    // The outbound's "tag" key always equals `tag`; it is set when missing or different.
    Endpoint(QString tag, Json outbound);

    const QString &tag() const { return m_tag; }
    const Json &outbound() const { return m_outbound; }

    QString type() const;   // empty when the outbound has no string "type"
    QString server() const; // empty when the outbound has no string "server"
    int serverPort() const; // 443 when the outbound has no integer "server_port"

    friend bool operator==(const Endpoint &, const Endpoint &) = default;

private:
    QString m_tag;
    Json m_outbound;
};

} // namespace velmora
