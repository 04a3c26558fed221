#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::protocol {

// Keys of the per-location protocol choice. A location without a choice uses `Auto`.
inline const QString Auto = QStringLiteral("auto");
inline const QString Vless = QStringLiteral("vless");
inline const QString Hysteria2 = QStringLiteral("hysteria2");
inline const QString Trojan = QStringLiteral("trojan");

// The four keys in the order the protocol sheet lists them.
const QStringList &keys();

// "Auto · Hy2", "VLESS", "Hysteria2", "Trojan"; none for any other key.
std::optional<QString> label(const QString &key);

// What places that show the current choice display: the label, or "Auto" for an unknown key.
QString choiceLabel(const QString &key);

} // namespace velmora::protocol
