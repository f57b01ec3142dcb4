#include "grammar/python_wrap2d.h"

#include <pybind11/pybind11.h>

#include "grammar/basic_shape2d.h"
#include "grammar/scope2d.h"
#include "numeric/vector2d.h"
#include "script/interpreter.h"

namespace py = pybind11;

namespace lintra {

using Node = TreeNode<AtomicShape2D>;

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

  py::class_<Node>(m, "ShapeNode")
      .def(py::init<AtomicShape2D>())
      .def_property_readonly("info", [](const Node& n) { return n.data(); })
      .def_property_readonly(
          "parent", [](const Node& n) { return n.parent(); }, py::return_value_policy::reference)
      .def_property_readonly("id", [](const Node& n) { return static_cast<unsigned>(n.id()); })
      .def_property_readonly("depth",
                             [](const Node& n) { return static_cast<unsigned>(n.depth()); })
      .def_property_readonly("width",
                             [](const Node& n) { return static_cast<unsigned>(n.siblingIndex()); })
      .def_property_readonly("children",
                             [](const Node& n) { return static_cast<unsigned>(n.childCount()); });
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
  // pybind11 wraps the pointer without taking ownership; scripts cannot write through it.
  ns["lhsNode"] = py::cast(const_cast<Node*>(&node), py::return_value_policy::reference);
}

void unbindLeaf() {
  if (!Interpreter::isRunning()) return;
  ScriptLock lock;
  py::dict ns = Interpreter::mainNamespace();
  ns["lhs"] = py::none();
  ns["lhsNode"] = py::none();
}

}  // namespace lintra
