#pragma once

#include "controller/appenvironment.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {
class AppController;
}

namespace velmora::cli {

// `--api URL[,URL...]` before the command: the account backend's addresses for this run.
void setApiOverride(std::optional<QString> baseUrls);

// The environment every command that works on the user's profile runs with: this computer's
// settings file, keyring and sing-box, and the account backend of `--api` when given.
AppEnvironment profileEnvironment();

// The profile as the window has it when its first screen shows: restored, and the account
// refresh restore starts for a signed-in user ended, so the account's locations are current
// and nothing is left running when the command ends.
QCoro::Task<> restoreProfile(AppController &controller);

// Runs `body` on a controller of the restored profile inside the event loop; its result is
// the exit code.
int runOnProfile(const std::function<QCoro::Task<int>(AppController &)> &body);

// One line of standard input without its line break, or none at the end of the input.
std::optional<QString> readInputLine();

} // namespace velmora::cli
