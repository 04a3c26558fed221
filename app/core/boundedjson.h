#pragma once

#include "core/json.h"

#include <QString>

#include <string_view>

namespace velmora {

// The result of reading JSON text: the value, or why there is none.
struct ParsedJson {
    Json value;
    QString error; // empty when the text was read

    bool ok() const { return error.isEmpty(); }
};

// Reads JSON text from outside (pasted, stored, received) with bounds no document of ours
// comes near: containers nested at most `maxDepth` deep and objects of at most `maxKeys`
// keys. Beyond them printing the tree would recurse too deep and key lookups in an
// ordered object would grow quadratic, so such text is refused as a whole.
ParsedJson parseBoundedJson(std::string_view text, std::size_t maxDepth = 512, std::size_t maxKeys = 256);

// JSON text of a value; never throws: bytes that are not UTF-8 (which no value of ours should
// hold) are written as U+FFFD instead of aborting whoever is saving or printing.
inline std::string jsonText(const Json &value, int indent = -1)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace velmora
