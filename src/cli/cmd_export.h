#pragma once

#include <QStringList>

namespace lintra::cli {

// lintra-cli export P_elements.json --format obj|citygml|labelme [--width-m W] [--recess-m D]
// [--out F]: a parse's elements as a 3D model of the facade (Wavefront OBJ with its materials,
// or CityGML 2.0 at level of detail 3) or as a LabelMe annotation of the image parsed.
int runExport(const QStringList& args);

}  // namespace lintra::cli
