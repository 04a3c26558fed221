#include "core/boundedjson.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Builds the tree of a JSON text like nlohmann's own parser does, but gives up (and so
// ends the parse) at the first container that would exceed the bounds above.
class BoundedTreeBuilder final : public nlohmann::json_sax<Json> {
public:
    BoundedTreeBuilder(Json &root, std::size_t maxDepth, std::size_t maxKeys)
        : m_root(root)
        , m_maxDepth(maxDepth)
        , m_maxKeys(maxKeys)
    {
    }

    QString error; // why the parse stopped

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t &) override { return put(value); }
    bool string(string_t &value) override { return put(std::move(value)); }
    bool binary(binary_t &) override { return false; } // JSON text has none

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool key(string_t &key) override
    {
        auto &object = m_open.back()->get_ref<Json::object_t &>();
        if (object.size() >= m_maxKeys) {
            error = QStringLiteral("an object has more than %1 keys").arg(m_maxKeys);
            return false;
        }
        m_member = &object[key]; // a repeated key keeps its place and takes the later value
        return true;
    }
    bool end_object() override { return close(); }

    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string &lastToken, const nlohmann::detail::exception &e) override
    {
        // The message says what is wrong; the place is added by the caller, which has the
        // text. nlohmann's own messages repeat the piece of input they stopped at ("last
        // read: '…'", "number overflow parsing '…'"), which may be a password: left out.
        errorPosition = position;
        if (e.id != 101) {
            error = QStringLiteral("a number is out of range");
            return false;
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error … -
        // invalid literal; last read: '…'; expected …" → what follows the place, without the piece.
        std::string text = e.what();
        if (const auto place = text.find(": "); place != std::string::npos)
            text.erase(0, place + 2);
        const std::string echoed = "; last read: '" + lastToken + "'";
        if (const auto at = text.find(echoed); at != std::string::npos)
            text.erase(at, echoed.size());
        if (const auto at = text.find("; last read: "); at != std::string::npos)
            text.erase(at); // not found whole above: everything after it may hold input
        error = QString::fromStdString(text);
        return false;
    }

    std::size_t errorPosition = 0; // bytes read when the parse stopped, the last one included

private:
    template <typename Value> bool put(Value &&value)
    {
        place(Json(std::forward<Value>(value)));
        return true;
    }

    bool open(Json::value_t type)
    {
        if (m_open.size() >= m_maxDepth) {
            error = QStringLiteral("it is nested more than %1 levels deep").arg(m_maxDepth);
            return false;
        }
        m_open.push_back(place(Json(type)));
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    // Stores a value where the parse stands: the root, the next array element or the
    // member whose key came last. Earlier siblings may move; open containers do not.
    Json *place(Json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json &parent = *m_open.back();
        if (parent.is_array()) {
            auto &array = parent.get_ref<Json::array_t &>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    Json &m_root;
    std::size_t m_maxDepth;
    std::size_t m_maxKeys;
    std::vector<Json *> m_open;
    Json *m_member = nullptr;
};

} // namespace

ParsedJson parseBoundedJson(std::string_view text, std::size_t maxDepth, std::size_t maxKeys)
{
    ParsedJson result;
    BoundedTreeBuilder builder(result.value, maxDepth, maxKeys);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
        result.error = builder.error.isEmpty() ? QStringLiteral("it is not valid JSON") : builder.error;
        if (builder.errorPosition > 0) {
            // The place as an editor shows it: line, and character (not byte) on that line.
            const std::string_view read = text.substr(0, std::min(builder.errorPosition, text.size()));
            const auto lineStart = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
            const auto line = std::count(read.begin(), read.end(), '\n') + 1;
            // At the end of the text, the place is just after its last character.
            const auto column = std::count_if(read.begin() + lineStart, read.end(), [](char c) { return (uchar(c) & 0xc0) != 0x80; })
                                + (builder.errorPosition > text.size() ? 1 : 0);
            result.error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(result.error);
        }
        result.value = Json();
    }
    return result;
}

} // namespace velmora
