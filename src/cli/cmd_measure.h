#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli measure P_elements.json [--out F]: the measures of a parse's elements (area per
// class, window-to-wall ratio, floors, windows per floor, window sizes and spacing, per floor)
// as JSON, printed or written to F.
int runMeasure(const QStringList& args);

}  // namespace lintra::cli
