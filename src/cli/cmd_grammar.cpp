#include "cli/cmd_grammar.h"

#include <QCommandLineParser>
#include <iostream>

#include "cli/commands.h"
#include "view/kernel2d.h"

namespace lintra::cli {

int runGrammar(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Loads and expands a grammar as the program does: prints the reader's messages, the parser "
      "and grammar reports, the expanded rules (\"index : name\", the actions of the learner) and "
      "the terminal classes with their colours (R:G:B).");
  parser.addHelpOption();
  parser.addPositionalArgument("FILE", "Grammar file (XML).");
  if (!parser.parse(args)) {
    std::cerr << "lintra-cli grammar: " << parser.errorText().toStdString() << "\n";
    return kExitUsage;
  }
  if (parser.isSet("help")) {
    std::cout << parser.helpText().toStdString();
    return kExitOk;
  }
  if (parser.positionalArguments().size() != 1) {
    std::cerr << "lintra-cli grammar: expected one grammar FILE (see --help)\n";
    return kExitUsage;
  }
  const std::string path = parser.positionalArguments().front().toStdString();

  Kernel2D kernel;
  std::string failure;
  if (!kernel.setGrammar(path, &failure)) {
    std::cerr << "lintra-cli grammar: " << path << " " << failure << "\n";
    return kExitFailure;
  }
  const Grammar2D& grammar = kernel.grammar();
  std::cout << "Expanded rules (" << grammar.ruleCount() << "):\n";
  for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
    std::cout << i << " : " << grammar.rule(i).name() << "\n";
  }
  const BasicShapeSet terminals = grammar.terminalSymbols();
  std::cout << "\nTerminal classes (" << terminals.size() << "):\n";
  for (const BasicShape2D& symbol : terminals) {
    std::cout << symbol.name << " " << int(symbol.color.r) << ":" << int(symbol.color.g) << ":"
              << int(symbol.color.b) << (symbol.color.isDefault() ? " (no colour)" : "") << "\n";
  }
  std::cout << std::flush;
  return kExitOk;
}

}  // namespace lintra::cli
