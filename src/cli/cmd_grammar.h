#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli grammar FILE: loads and expands a grammar as the program does and prints the
// reader's messages, both reports, the expanded rules and the terminal classes.
int runGrammar(const QStringList& args);

}  // namespace lintra::cli
