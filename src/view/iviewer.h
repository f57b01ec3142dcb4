#pragma once

namespace lintra {

// Base of the objects that turn a derivation into pictures or files. Viewers are used through
// their own concrete operations; the base only lets owners hold them polymorphically.
class IViewer {
 public:
  virtual ~IViewer() = default;

 protected:
  IViewer() = default;
  IViewer(const IViewer&) = default;
  IViewer& operator=(const IViewer&) = default;
};

}  // namespace lintra
