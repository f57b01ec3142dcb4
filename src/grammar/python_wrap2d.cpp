#include "grammar/python_wrap2d.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

#include "grammar/basic_shape2d.h"
#include "grammar/scope2d.h"
#include "numeric/vector2d.h"
#include "script/interpreter.h"

namespace py = pybind11;

namespace lintra {

using Node = TreeNode<AtomicShape2D>;

namespace {

// Counts leaf bindings: a node handle from an earlier binding may point into a tree that is gone
// (a script can keep lhsNode in a global), so it refuses to be read.
std::atomic<unsigned> g_binding{0};

// A ShapeNode as scripts hold it: a view of a node of the derivation, valid while the binding
// it came from is the current one, or a node a script made (owned, always valid).
class NodeHandle {
 public:
  explicit NodeHandle(const AtomicShape2D& shape)
      : owned_(std::make_shared<const Node>(shape)), node_(owned_.get()) {}
  NodeHandle(const Node& node, unsigned binding) : node_(&node), binding_(binding) {}

  const Node& node() const {
    if (!owned_ && binding_ != g_binding.load()) {
      throw std::runtime_error(
          "this ShapeNode was bound for an earlier rule application and its tree may be gone; "
          "read lhsNode again");
    }
    return *node_;
  }
  std::optional<NodeHandle> parent() const {
    const Node* p = node().parent();
    if (p == nullptr) return std::nullopt;
    return NodeHandle(*p, binding_);
  }

 private:
  std::shared_ptr<const Node> owned_;
  const Node* node_;
  unsigned binding_ = 0;
};

}  // namespace

// Expands to extern "C" PyObject* PyInit_PythonWrap2D().
PYBIND11_MODULE(PythonWrap2D, m) {
  py::class_<Vector2D>(m, "Vector")
      .def(py::init<>())
      .def(py::init<double, double>())
      .def_property("x", &Vector2D::x, &Vector2D::setX)
      .def_property("y", &Vector2D::y, &Vector2D::setY);

  // Getters return by value: scripts get copies, never views into the program's boxes.
  py::class_<Scope2D>(m, "Box")
      .def(py::init<>())
      .def_property(
          "position", [](const Scope2D& s) { return s.position(); }, &Scope2D::setPosition)
      .def_property(
          "dimension", [](const Scope2D& s) { return s.dimension(); }, &Scope2D::setDimension);

  py::class_<BasicShape2D>(m, "BasicShape2D")
      .def(py::init<>())
      .def_property_readonly("id", [](const BasicShape2D& b) { return b.id; })
      .def_property_readonly("name", [](const BasicShape2D& b) { return b.name; });

  py::class_<AtomicShape2D>(m, "AtomicShape2D")
      .def(py::init<>())
      .def_property_readonly("scope", [](const AtomicShape2D& a) { return a.scope; })
      .def_property_readonly("bs", [](const AtomicShape2D& a) { return a.bs; })
      .def_property_readonly("tag", [](const AtomicShape2D& a) { return a.tag; })
      .def_property_readonly("refTag", [](const AtomicShape2D& a) { return a.refTag; });

  py::class_<NodeHandle>(m, "ShapeNode")
      .def(py::init<AtomicShape2D>())
      .def_property_readonly("info", [](const NodeHandle& n) { return n.node().data(); })
      .def_property_readonly("parent", &NodeHandle::parent)
      .def_property_readonly(
          "id", [](const NodeHandle& n) { return static_cast<unsigned>(n.node().id()); })
      .def_property_readonly(
          "depth", [](const NodeHandle& n) { return static_cast<unsigned>(n.node().depth()); })
      .def_property_readonly(
          "width",
          [](const NodeHandle& n) { return static_cast<unsigned>(n.node().siblingIndex()); })
      .def_property_readonly("children", [](const NodeHandle& n) {
        return static_cast<unsigned>(n.node().childCount());
      });
}

void registerPythonWrap2D() { Interpreter::registerModule("PythonWrap2D", &PyInit_PythonWrap2D); }

void startInterpreter() {
  registerPythonWrap2D();
  Interpreter::start();
}

void bindLeaf(const Node& node) {
  startInterpreter();
  ScriptLock lock;
  py::dict ns = Interpreter::mainNamespace();
  ns["lhs"] = py::cast(node.data());
  // A view, not a copy: scripts walk to the parents; they cannot write through it.
  ns["lhsNode"] = py::cast(NodeHandle(node, ++g_binding));
}

void unbindLeaf() {
  ++g_binding;
  if (!Interpreter::isRunning()) return;
  ScriptLock lock;
  py::dict ns = Interpreter::mainNamespace();
  ns["lhs"] = py::none();
  ns["lhsNode"] = py::none();
}

}  // namespace lintra
