// velmora-cli rule normalize TYPE VALUE: a rule value as Velmora stores it.

#include "commands.h"
#include "rules/normalize.h"
#include "output.h"
#include "rules/rule.h"

namespace velmora::cli {

int ruleCommand(const QStringList &args)
{
    if (args.size() != 3 || args[0] != u"normalize") {
        const QString what = args.isEmpty() || args[0] != u"normalize"
                                 ? QStringLiteral("the only subcommand is \"normalize\"")
                                 : QStringLiteral("normalize takes TYPE and VALUE, %1 given").arg(args.size() - 1);
        return fail(QStringLiteral("velmora-cli rule: %1\nusage: velmora-cli rule normalize TYPE VALUE\n"
                                   "TYPE: domain_suffix, domain, domain_keyword, ip_cidr, package")
                        .arg(what),
                    2);
    }
    const auto type = ruleTypeFromJsonName(args[1]);
    if (!type)
        return fail(QStringLiteral("Unknown rule type \"%1\": use domain_suffix, domain, domain_keyword, ip_cidr or package.")
                        .arg(args[1]),
                    2);
    const NormalizedValue normalized = normalizeRuleValue(*type, args[2]);
    if (!normalized.ok())
        return fail(normalized.error);
    out(normalized.value);
    return 0;
}

} // namespace velmora::cli
