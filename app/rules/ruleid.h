#pragma once

#include <QString>

#include <functional>

namespace velmora {

// A new rule id: 16 characters from a-z and 0-9, from the system's secure random source.
QString newRuleId();

// The same from the bytes `nextByte` gives. Bytes 252-255 are drawn again, so each of the
// 36 characters is equally likely (252 is 7 × 36).
QString newRuleId(const std::function<quint8()> &nextByte);

} // namespace velmora
