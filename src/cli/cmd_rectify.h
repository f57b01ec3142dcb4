#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli rectify IMG --corners "x1,y1 x2,y2 x3,y3 x4,y4" --out P: writes
// P_rectification.png.
int runRectify(const QStringList& args);

}  // namespace lintra::cli
