// velmora-cli support: what the support actions send, for the stored state.
//   support report     the diagnostic report that goes with every support e-mail
//   support mail-url   the address "Email support" opens
//   support chat-url   the address "Live chat" opens

#include "commands.h"
#include "controller/appcontroller.h"
#include "output.h"
#include "profile.h"
#include "support/support.h"

namespace velmora::cli {

namespace {
const char kSupportUsage[] = "usage: velmora-cli support report|mail-url|chat-url";
}

int supportCommand(const QStringList &args)
{
    const QString what = args.value(0);
    if (args.size() != 1 || !QStringList{u"report"_qs, u"mail-url"_qs, u"chat-url"_qs}.contains(what))
        return fail(QString::fromLatin1(kSupportUsage), 2);
    return runOnProfile([what](AppController &controller) -> QCoro::Task<int> {
        const Support &support = *controller.support();
        if (what == u"report")
            out(support.buildDiagnosticReport());
        else if (what == u"mail-url")
            out(QString::fromUtf8(support.emailSupportUrl().toEncoded()));
        else
            out(QString::fromUtf8(support.liveChatUrl().toEncoded()));
        co_return 0;
    });
}

} // namespace velmora::cli
