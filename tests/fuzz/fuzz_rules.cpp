// libFuzzer target: any bytes as a stored list of rules. Reading never crashes, hangs or
// leaks, and every rule read survives a write and a second read unchanged.

#include "rules/rule.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<velmora::Rule> rules = velmora::rulesFromJsonText(text, now);
    const QList<velmora::Rule> again = velmora::rulesFromJsonText(velmora::rulesToJsonText(rules), now);
    if (again.size() != rules.size())
        __builtin_trap();
    for (qsizetype i = 0; i < rules.size(); ++i)
        if (again[i].id != rules[i].id || again[i].value != rules[i].value || again[i].type != rules[i].type ||
            again[i].action != rules[i].action || again[i].enabled != rules[i].enabled || again[i].deleted != rules[i].deleted)
            __builtin_trap();
    return 0;
}
