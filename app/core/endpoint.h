#pragma once

#include "core/json.h"

#include <QString>

namespace velmora {

// One connectable server: a complete sing-box outbound. Immutable once created.
class Endpoint {
public:
    // The outbound's "tag" key always equals `tag`; it is set when missing or different.
    // The tag is kept without control characters (see withoutControlCharacters).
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

// `text` with every control character (line breaks and tabs included), every line or
// paragraph separator and every bidirectional embedding, override or isolate replaced by
// U+FFFD. Names and tags come from links anyone can write and end up in lines of output and
// on screen, where such characters could forge a line or reorder what the user reads.
QString withoutControlCharacters(QString text);

} // namespace velmora
