#pragma once

// The script module "PythonWrap2D": the shape types as grammar code sees them.
//
//   Vector        x, y (read/write)
//   Box           position, dimension (Vector copies, read/write)
//   BasicShape2D  id, name
//   AtomicShape2D scope (Box copy), bs (BasicShape2D copy), tag, refTag
//   ShapeNode     info (AtomicShape2D copy), parent (ShapeNode view, None at the root), id,
//                 depth, width (sibling index), children (number of children); a view of the
//                 derivation reads only while its leaf binding stands (see bindLeaf)
//
// The module's initialisation entry is Python 3's PyInit_PythonWrap2D.

#include "grammar/atomic_shape2d.h"
#include "grammar/tree_node.h"

namespace lintra {

// Makes PythonWrap2D a built-in module of the interpreter (before or after start-up).
void registerPythonWrap2D();
// Registers PythonWrap2D and starts the interpreter when it is not running.
void startInterpreter();
// Binds the leaf about to be expanded: "lhs" (a copy of its shape) and "lhsNode" (a view of the
// node and, through "parent", of its ancestors). A view is readable until the next bindLeaf or
// unbindLeaf: one a script kept from an earlier binding raises RuntimeError instead of reading a
// tree that may be gone. Bind the next leaf, or unbind, before a bound tree is destroyed.
void bindLeaf(const TreeNode<AtomicShape2D>& node);
// Binds "lhs" and "lhsNode" to None: scripts run while no shape is being expanded (grammar
// loading, or after the bound tree is gone) see no shape rather than a dangling node.
void unbindLeaf();

}  // namespace lintra
