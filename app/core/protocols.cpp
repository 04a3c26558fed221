/*
 * Lists the protocol keys and maps each to its display text, matching exactly and with case.
 */
#include "core/protocols.h"

namespace velmora::protocol {

const QStringList &keys()
{
    static const QStringList all{Auto, Vless, Hysteria2, Trojan};
    return all;
}

std::optional<QString> label(const QString &key)
{
    if (key == Auto)
        return QStringLiteral("Auto · Hy2");
    if (key == Vless)
        return QStringLiteral("VLESS");
    if (key == Hysteria2)
        return QStringLiteral("Hysteria2");
    if (key == Trojan)
        return QStringLiteral("Trojan");
    return std::nullopt;
}

// An unknown key shows "Auto", whereas the real "auto" key shows "Auto · Hy2".
QString choiceLabel(const QString &key) { return label(key).value_or(QStringLiteral("Auto")); }

} // namespace velmora::protocol
