#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli replay SEQFILE --out P: derives the parse a replay file describes (image path,
// grammar path, rule indexes) and writes it as `derive` does.
int runReplay(const QStringList& args);

}  // namespace lintra::cli
