#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace velmora {

// Every JSON document Velmora reads or writes keeps its keys in the order they came.
using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString &s) { return s.toStdString(); }

} // namespace velmora
