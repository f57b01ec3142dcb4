/*
 * Runs lintra-cli to its end as a child process and returns its exit code with both output
 * streams.
 */
#include "run_cli.h"

#include <QProcess>

namespace lintra::test {

CliResult runCli(const QStringList& args, int timeout_ms, const QString& working_dir) {
  return runCliPrepared(
      [&](QProcess& p) {
        if (!working_dir.isEmpty()) p.setWorkingDirectory(working_dir);
      },
      args,
      timeout_ms);
}

CliResult runCliPrepared(const std::function<void(QProcess&)>& prepare,
                         const QStringList& args,
                         int timeout_ms) {
  QProcess p;
  prepare(p);
  p.start(QStringLiteral(LINTRA_CLI_PATH), args);
  CliResult r;
  // When the start fails or time runs out, `status` keeps its initial -1.
  if (!p.waitForStarted() || !p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished();
    r.err = "lintra-cli did not finish";
    return r;
  }
  // A crash also gives -1, so it cannot pass for an ordinary exit code.
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

}  // namespace lintra::test
