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

// The Help action opens manual.html in the working directory (the repository root), so that
// copy must not drift from docs/manual.html; only its picture paths differ.
TEST(Manual, RootCopyMatchesTheDocsManual) {
  QString docs = readText(kSource + "/docs/manual.html");
  const QString root = readText(kSource + "/manual.html");
  ASSERT_FALSE(docs.isEmpty());
  docs.replace("src=\"screenshots/", "src=\"docs/screenshots/");
  EXPECT_TRUE(docs == root) << "regenerate manual.html from docs/manual.html";
}

TEST(Manual, PicturesAndLinksResolve) {
  const QString text = readText(kSource + "/docs/manual.html");
  int pictures = 0;
  for (const auto& match : QRegularExpression("<img src=\"([^\"]+)\"").globalMatch(text)) {
    EXPECT_TRUE(QFileInfo::exists(kSource + "/docs/" + match.captured(1)))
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
