#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

namespace {

QString readText(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
  return QString::fromUtf8(file.readAll());
}

const QString kSource = LINTRA_SOURCE_DIR;

// The Help action opens manual.html in the working directory (the repository root, or the
// installed share/lintra/ that mirrors it): its pictures and in-page links must resolve there.
TEST(Manual, PicturesAndLinksResolve) {
  const QString text = readText(kSource + "/manual.html");
  int pictures = 0;
  for (const auto& match : QRegularExpression("<img src=\"([^\"]+)\"").globalMatch(text)) {
    EXPECT_TRUE(QFileInfo::exists(kSource + "/" + match.captured(1)))
        << match.captured(1).toStdString();
    ++pictures;
  }
  EXPECT_GT(pictures, 0);
  for (const auto& match : QRegularExpression("href=\"#([^\"]+)\"").globalMatch(text)) {
    EXPECT_TRUE(text.contains("id=\"" + match.captured(1) + "\""))
        << match.captured(1).toStdString();
  }
}

}  // namespace
