// Starting a downloaded installer the platform's way, with a stand-in that records its arguments:
// on Windows through the command interpreter, on Linux directly, from a file that arrived
// without the execute bit, in a folder whose name has a blank.
#include "app/model/installer_start.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class InstallerStartTest : public QObject {
  Q_OBJECT

 private slots:
  void startsTheInstallerWithTheAppsArguments() {
    QTemporaryDir temp;
    QVERIFY(QDir(temp.path()).mkdir("veltrano 1"));
    const QString installer = temp.filePath("veltrano 1/veltrano-1.2.0.exe");
    QVERIFY(QFile::copy(QStringLiteral(STAND_IN_PATH), installer));
    QVERIFY(QFile::setPermissions(installer, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString argsFile = QDir::toNativeSeparators(temp.filePath("args"));
    qputenv("VELTRANO_STAND_IN_ARGS", argsFile.toLocal8Bit());

    QVERIFY(app::startInstaller(installer));
    QFile args(argsFile);
    QTRY_VERIFY_WITH_TIMEOUT(args.size() > 0, 20000);
    QVERIFY(args.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(args.readAll(), "/SILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n");
  }
};

QTEST_GUILESS_MAIN(InstallerStartTest)
#include "installer_start_test.moc"
