#pragma once

#include "rules/normalize.h"
#include "rules/rule.h"

#include <QList>
#include <QObject>

namespace velmora {

// The user's routing rules as the tunnel uses them. The list is empty until the rules are
// kept and synchronised; the tunnel takes it at every connect.
class UserRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every rule, disabled and deleted ones included (the tunnel leaves those out).
    const QList<Rule> &rules() const { return m_rules; }
    // How many rules the tunnel leaves out because their values are not valid (a rule
    // synchronised from elsewhere or edited in the settings file), for the rules screen.
    int unusableCount() const { return unusableRuleCount(m_rules); }

Q_SIGNALS:
    void changed();

private:
    QList<Rule> m_rules;
};

} // namespace velmora
