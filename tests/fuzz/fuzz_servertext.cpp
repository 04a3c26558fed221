// libFuzzer target: any bytes as pasted server text. It may throw Failure (bad JSON), never
// crash, hang or leak; the tags it gives are unique and free of control characters, and
// every outbound can be written out as JSON.

#include "core/failure.h"
#include "catalogue/servertext.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const velmora::LocationList locations = velmora::parseServerText(text);
        QSet<QString> tags;
        for (const auto &location : locations) {
            if (velmora::withoutControlCharacters(location->name) != location->name)
                __builtin_trap();
            if (location->endpoints.isEmpty())
                __builtin_trap(); // every location has at least one endpoint
            for (const auto &endpoint : location->endpoints) {
                if (endpoint.outbound().value("tag", std::string()) != endpoint.tag().toStdString())
                    __builtin_trap(); // the outbound always carries its endpoint's tag
                try {
                    (void)endpoint.outbound().dump(); // strict: throws on text that is not UTF-8
                } catch (const velmora::Json::exception &) {
                    __builtin_trap(); // no configuration could be written with it
                }
                if (velmora::withoutControlCharacters(endpoint.tag()) != endpoint.tag())
                    __builtin_trap(); // a tag could forge a line of output
                if (tags.contains(endpoint.tag()))
                    __builtin_trap(); // sing-box refuses two outbounds of one tag
                tags.insert(endpoint.tag());
            }
        }
    } catch (const velmora::Failure &) {
    }
    return 0;
}
