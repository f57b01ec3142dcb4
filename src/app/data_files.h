#pragma once

#include <QString>

namespace lintra {

// The grammar both programs start with, relative to the repository or the installed data folder.
inline constexpr const char* kDefaultGrammar = "grammars/four_color.xml";

// `relative` when it exists from the working directory, else the installed data file of that name
// (<prefix>/share/lintra/, beside the program's bin/) when there is one, else `relative`
// unchanged. Needs a QCoreApplication for the program's folder.
QString dataFile(const QString& relative);

}  // namespace lintra
