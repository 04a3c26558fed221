/*
 * Builds rule ids from random bytes, drawing again when a byte would favour some characters.
 */
#include "rules/ruleid.h"

#include <QRandomGenerator>

namespace velmora {

QString newRuleId(const std::function<quint8()> &nextByte)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Leaves out the terminating zero that `sizeof` counts, so the remainder below cannot pick it.
    static constexpr int symbols = sizeof alphabet - 1;
    static constexpr int usable = 256 / symbols * symbols; // 252

    QString id;
    id.reserve(16);
    while (id.size() < 16) {
        const quint8 byte = nextByte();
        if (byte < usable)
            id += QLatin1Char(alphabet[byte % symbols]);
    }
    return id;
}

QString newRuleId()
{
    return newRuleId([] { return quint8(QRandomGenerator::system()->generate() & 0xFF); });
}

} // namespace velmora
