#include "app/data_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace lintra {

QString dataFile(const QString& relative) {
  if (QFileInfo::exists(relative)) return relative;
  // An installed program is started from anywhere: its data lives in <prefix>/share/lintra.
  const QString installed =
      QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/lintra/" + relative);
  return QFileInfo::exists(installed) ? installed : relative;
}

}  // namespace lintra
