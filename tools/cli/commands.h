#pragma once

#include <QStringList>

namespace velmora::cli {

// Each subcommand takes the arguments after its name and returns the exit code.
int parseCommand(const QStringList &args);
int ruleCommand(const QStringList &args);
int connectCommand(const QStringList &args);
int configCommand(const QStringList &args);

} // namespace velmora::cli
