#pragma once

#include "core/json.h"
#include "core/location.h"

#include <QStringList>

namespace velmora::cli {

// Each subcommand takes the arguments after its name and returns the exit code.
int parseCommand(const QStringList &args);
int ruleCommand(const QStringList &args);
int connectCommand(const QStringList &args);
int configCommand(const QStringList &args);
int accountCommand(const QStringList &args);
int locationsCommand(const QStringList &args);
int supportCommand(const QStringList &args);
int appsCommand(const QStringList &args);
int splitCommand(const QStringList &args);
int settingsCommand(const QStringList &args);
int importCommand(const QStringList &args);
int latencyCommand(const QStringList &args);

// The locations as `velmora-cli parse` prints them.
Json locationListJson(const LocationList &locations);

} // namespace velmora::cli
