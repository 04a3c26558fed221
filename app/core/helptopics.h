#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace velmora {

// One help sheet: its heading, paragraphs and an optional example line.
struct HelpTopic {
    QString key;
    QString title;
    QStringList paragraphs;
    QString example; // empty: no example box
};

// Every topic, in the order the help buttons of the screens name them.
const QList<HelpTopic> &helpTopics();
// The topic with this key; null for a key the table does not have.
const HelpTopic *findHelpTopic(QStringView key);
// The help button's tooltip: "Help: " and the topic's title, or the key itself when unknown.
QString helpTooltip(QStringView key);

} // namespace velmora
