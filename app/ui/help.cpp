/*
 * Looks up help texts by key for the QML screens and repacks a found topic's three fields as a map
 * with fixed keys.
 */
#include "ui/help.h"

#include "core/helptopics.h"

namespace velmora::ui {

QVariantMap Help::topic(const QString &key) const
{
    const HelpTopic *found = findHelpTopic(key);
    if (!found)
        return {};
    return {{QStringLiteral("title"), found->title},
            {QStringLiteral("paragraphs"), found->paragraphs},
            {QStringLiteral("example"), found->example}};
}

QString Help::tooltip(const QString &key) const { return helpTooltip(key); }

} // namespace velmora::ui
