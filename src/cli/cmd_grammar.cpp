#include "cli/cmd_grammar.h"

#include <QCommandLineParser>
#include <iostream>
#include <string>

#include "app/kernel2d.h"
#include "cli/cli_common.h"

namespace lintra::cli {

int runGrammar(const QStringList& args) {
  Subcommand cmd(
      "grammar",
      "Loads and expands a grammar as the program does: prints the reader's messages, the parser "
      "and grammar reports, the expanded rules (\"index : name\", the actions of the learner) and "
      "the terminal classes with their colours (R:G:B) and the image height the grammar says it is "
      "written for (a comment \"lintra:height N\"; parse other images with --height N).");
  QCommandLineParser& parser = cmd.parser();
  parser.addPositionalArgument("FILE", "Grammar file (XML).");
  addLenientOption(parser);
  if (const auto status = cmd.parse(args, /*allow_positionals=*/true)) return *status;
  if (parser.positionalArguments().size() != 1) {
    return cmd.usage("expected one grammar FILE (see --help)");
  }
  const std::string path = parser.positionalArguments().front().toStdString();

  Kernel2D kernel;
  try {
    kernel.setGrammar(path);
  } catch (const GrammarFileError& e) {
    return cmd.fail(e.what());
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
  const int height = grammar.writtenForHeight();
  std::cout << "\nWritten for images "
            << (height > 0 ? std::to_string(height) + " pixels high" : "of no stated height")
            << "\n"
            << std::flush;
  return kExitOk;
}

}  // namespace lintra::cli
